/*
 * serial_calls.h - the serial-port calls the probe makes, as a table.
 *
 * Each slot has the shape of the Win32 call of the same name, with the
 * table's ctx in front, so the probe reads like Win32 code on every
 * platform. The DLL fills the table with the real Win32 calls
 * (detect/win32/), the native build with a termios layer (detect/posix/),
 * and the tests with a recording fake or a wrapper that fails chosen calls.
 */
#ifndef MORBEL_SERIAL_CALLS_H
#define MORBEL_SERIAL_CALLS_H

// The types the slots are written in: the system's own in the DLL build,
// the same names and layout natively.
#ifdef _WIN32
#include "detect/win32/serial_types_win32.h"
#else
#include "detect/posix/serial_types_posix.h"
#endif

namespace morbel {

struct SerialCalls {
    void *ctx;  // handed to every slot as its first argument

    HANDLE (*CreateFileA)(void *ctx, LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
    BOOL (*GetCommState)(void *ctx, HANDLE hFile, DCB *lpDCB);
    BOOL (*SetCommState)(void *ctx, HANDLE hFile, DCB *lpDCB);
    BOOL (*GetCommTimeouts)(void *ctx, HANDLE hFile, COMMTIMEOUTS *lpCommTimeouts);
    BOOL (*SetCommTimeouts)(void *ctx, HANDLE hFile, COMMTIMEOUTS *lpCommTimeouts);
    BOOL (*PurgeComm)(void *ctx, HANDLE hFile, DWORD dwFlags);
    BOOL (*WriteFile)(void *ctx, HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped);
    BOOL (*ReadFile)(void *ctx, HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                     LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped);
    BOOL (*CloseHandle)(void *ctx, HANDLE hObject);
};

// Every slot of SerialCalls, once, in the struct's order: its member, the
// name a call log uses, and whether the call has a failure to report. The
// tests' fakes and fault wrappers are made from this list, and their build
// stops when it drifts from the struct (tests/support/seam.h).
#define MORBEL_SERIAL_SLOTS(X)                  \
    X(CreateFileA, "CreateFileA", true)         \
    X(GetCommState, "GetCommState", true)       \
    X(SetCommState, "SetCommState", true)       \
    X(GetCommTimeouts, "GetCommTimeouts", true) \
    X(SetCommTimeouts, "SetCommTimeouts", true) \
    X(PurgeComm, "PurgeComm", true)             \
    X(WriteFile, "WriteFile", true)             \
    X(ReadFile, "ReadFile", true)               \
    X(CloseHandle, "CloseHandle", true)

// The table bound to this platform's serial ports (detect/<platform>/serial_port.cpp).
const SerialCalls &SystemSerialCalls();

}  // namespace morbel

#endif
