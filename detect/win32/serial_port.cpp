/*
 * serial_port.cpp (Windows) - the serial-call table bound to the Win32 API.
 * Each slot drops the table's ctx and makes the real call unchanged.
 */
#include "detect/serial_calls.h"

namespace morbel {
namespace {

// Adapts the Win32 serial functions to the slot signatures, which carry a leading context argument
// the system calls lack. The probe gets the table from SystemSerialCalls, opens a port through it
// and passes that handle to the other slots until CloseHandle. Results come back untouched, so the
// caller judges each failure.
HANDLE Win32CreateFileA(void *, LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                        LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                        DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
    // Failure is INVALID_HANDLE_VALUE, not null, which is why ProbePort compares against that
    // value.
    return ::CreateFileA(lpFileName, dwDesiredAccess, dwShareMode, lpSecurityAttributes,
                         dwCreationDisposition, dwFlagsAndAttributes, hTemplateFile);
}
BOOL Win32GetCommState(void *, HANDLE hFile, DCB *lpDCB) { return ::GetCommState(hFile, lpDCB); }
BOOL Win32SetCommState(void *, HANDLE hFile, DCB *lpDCB) { return ::SetCommState(hFile, lpDCB); }
BOOL Win32GetCommTimeouts(void *, HANDLE hFile, COMMTIMEOUTS *lpCommTimeouts) {
    return ::GetCommTimeouts(hFile, lpCommTimeouts);
}
BOOL Win32SetCommTimeouts(void *, HANDLE hFile, COMMTIMEOUTS *lpCommTimeouts) {
    // The settings stay with the port for later transfers; with the probe's values a 9-byte read
    // waits at most 9 * 10 + 500 = 590 ms.
    return ::SetCommTimeouts(hFile, lpCommTimeouts);
}
BOOL Win32PurgeComm(void *, HANDLE hFile, DWORD dwFlags) { return ::PurgeComm(hFile, dwFlags); }
BOOL Win32WriteFile(void *, HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                    LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
    return ::WriteFile(hFile, lpBuffer, nNumberOfBytesToWrite, lpNumberOfBytesWritten,
                       lpOverlapped);
}
BOOL Win32ReadFile(void *, HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                   LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped) {
    // A timed-out read still returns TRUE with a short count, so ReadAnswer must also compare the
    // count.
    return ::ReadFile(hFile, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead, lpOverlapped);
}
BOOL Win32CloseHandle(void *, HANDLE hObject) { return ::CloseHandle(hObject); }

// Constant data, filled at compile time: the library keeps no state.
constexpr SerialCalls kWin32SerialCalls = {
    nullptr,           Win32CreateFileA,     Win32GetCommState,
    Win32SetCommState, Win32GetCommTimeouts, Win32SetCommTimeouts,
    Win32PurgeComm,    Win32WriteFile,       Win32ReadFile,
    Win32CloseHandle,
};

}  // namespace

// The table is filled by position, and the GetCommState and SetCommState slots share one type, so
// swapping them would still compile.
const SerialCalls &SystemSerialCalls() { return kWin32SerialCalls; }

}  // namespace morbel
