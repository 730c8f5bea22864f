/*
 * probe.cpp - the port probe: open COMn, try the kind 1 reader's frame at its
 * line settings, then the kind 2 reader's, judge the answer, close.
 *
 * Every serial call goes through the SerialCalls table, so this file is the
 * same in the DLL and in the native build, and a test table can fail any
 * call.
 *
 *   ProbePort      check the port number, open the port, probe it, close it
 *   ProbeOpenPort  probe A, then probe B, on the open port
 *   SetLine        one probe's line settings, as a read-modify-write of the DCB
 */
#include "detect/probe.h"

#include <cstddef>
#include <cstring>

#include "include/morbel.h"

namespace morbel {
namespace {

constexpr unsigned char kFirstPort = 1;
constexpr unsigned char kLastPort = 16;

// "\\.\COM" - the device namespace prefix, the same for one and two digits.
constexpr char kDevicePathPrefix[] = "\\\\.\\COM";

// Probe A: eight zero bytes; a kind 1 reader answers with exactly nine.
constexpr DWORD kProbeALength = 8;
constexpr DWORD kProbeAAnswerLength = 9;

// Probe B: DLE STX 96 00*7 96 DLE ETX; a kind 2 reader answers with thirteen
// bytes framed DLE STX ... DLE ETX.
constexpr unsigned char kDLE = 0x10;
constexpr unsigned char kSTX = 0x02;
constexpr unsigned char kETX = 0x03;
constexpr unsigned char kProbeBMark = 0x96;
constexpr DWORD kProbeBLength = 13;
constexpr DWORD kProbeBAnswerLength = 13;
constexpr std::size_t kProbeBZeroedLength = 11;  // offsets 0..10 cleared, then the marks set

// One buffer serves for the path, each frame and each answer.
constexpr std::size_t kBufferLength = 13;
static_assert(sizeof(kDevicePathPrefix) + 2 <= kBufferLength, "path fits the buffer");
static_assert(kProbeBLength <= kBufferLength && kProbeBAnswerLength <= kBufferLength, "frames fit");

// The DCB fields that differ between the probes; ApplyLineSettings sets the
// rest of the line the same for both, and every other field keeps what
// GetCommState gave.
struct LineSettings {
    DWORD baudRate;
    BOOL parityCheck;  // fParity
    BYTE parity;
};
constexpr LineSettings kProbeASettings = {9600, TRUE, EVENPARITY};
constexpr LineSettings kProbeBSettings = {38400, FALSE, NOPARITY};

// Set once before probe A and left in force for probe B.
constexpr DWORD kReadIntervalTimeout = 50;
constexpr DWORD kReadTotalTimeoutMultiplier = 10;
constexpr DWORD kReadTotalTimeoutConstant = 500;
constexpr DWORD kWriteTotalTimeoutMultiplier = 10;
constexpr DWORD kWriteTotalTimeoutConstant = 500;

// Discard what waits in both driver buffers, aborting nothing.
constexpr DWORD kPurgeFlags = PURGE_TXCLEAR | PURGE_RXCLEAR;

// "\\.\COM" and the port number in decimal, no sign or leading zero.
void BuildDevicePath(char *path, unsigned char port) {
    char digits[4];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + port % 10);
        port = static_cast<unsigned char>(port / 10);
    } while (port != 0);
    std::memcpy(path, kDevicePathPrefix, sizeof(kDevicePathPrefix) - 1);
    char *out = path + sizeof(kDevicePathPrefix) - 1;
    while (count != 0) {
        *out++ = digits[--count];
    }
    *out = '\0';
}

// Eight data bits, one stop bit, binary mode, CTS/RTS handshake, DTR low,
// no DSR and no null stripping; the baud rate and parity are the probe's.
void ApplyLineSettings(DCB &dcb, const LineSettings &settings) {
    dcb.BaudRate = settings.baudRate;
    dcb.ByteSize = 8;
    dcb.fBinary = TRUE;
    dcb.fOutxCtsFlow = TRUE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fNull = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fParity = settings.parityCheck;
    dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    dcb.Parity = settings.parity;
    dcb.StopBits = ONESTOPBIT;
}

bool SetLine(const SerialCalls &calls, HANDLE port, const LineSettings &settings) {
    DCB dcb;
    std::memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    if (!calls.GetCommState(calls.ctx, port, &dcb)) {
        return false;
    }
    ApplyLineSettings(dcb, settings);
    return calls.SetCommState(calls.ctx, port, &dcb) != FALSE;
}

bool SetTimeouts(const SerialCalls &calls, HANDLE port) {
    COMMTIMEOUTS timeouts;
    std::memset(&timeouts, 0, sizeof timeouts);
    if (!calls.GetCommTimeouts(calls.ctx, port, &timeouts)) {
        return false;
    }
    timeouts.ReadIntervalTimeout = kReadIntervalTimeout;
    timeouts.ReadTotalTimeoutMultiplier = kReadTotalTimeoutMultiplier;
    timeouts.ReadTotalTimeoutConstant = kReadTotalTimeoutConstant;
    timeouts.WriteTotalTimeoutMultiplier = kWriteTotalTimeoutMultiplier;
    timeouts.WriteTotalTimeoutConstant = kWriteTotalTimeoutConstant;
    return calls.SetCommTimeouts(calls.ctx, port, &timeouts) != FALSE;
}

bool Purge(const SerialCalls &calls, HANDLE port) {
    return calls.PurgeComm(calls.ctx, port, kPurgeFlags) != FALSE;
}

bool WriteFrame(const SerialCalls &calls, HANDLE port, const unsigned char *frame, DWORD length) {
    DWORD written = 0;  // how many went out is not examined
    return calls.WriteFile(calls.ctx, port, frame, length, &written, nullptr) != FALSE;
}

// True when the read succeeded with exactly `length` bytes.
bool ReadAnswer(const SerialCalls &calls, HANDLE port, unsigned char *answer, DWORD length) {
    DWORD received = 0;
    return calls.ReadFile(calls.ctx, port, answer, length, &received, nullptr) != FALSE &&
           received == length;
}

void BuildProbeB(unsigned char *frame) {
    std::memset(frame, 0x00, kProbeBZeroedLength);
    frame[0] = kDLE;
    frame[1] = kSTX;
    frame[2] = kProbeBMark;
    frame[10] = kProbeBMark;
    frame[11] = kDLE;
    frame[12] = kETX;
}

// The nine bytes between the framing pairs are not examined.
bool IsKind2Framing(const unsigned char *answer) {
    return answer[0] == kDLE && answer[1] == kSTX && answer[11] == kDLE && answer[12] == kETX;
}

// Both probes on the open port. A failed set-up call gives DETECT_ERR_SETUP
// and a failed write DETECT_ERR_WRITE at once; a read that fails or comes
// up short is only no answer.
unsigned char ProbeOpenPort(const SerialCalls &calls, HANDLE port, unsigned char *buffer) {
    // Probe A: its line settings, the time-outs for both probes, then eight
    // zero bytes into emptied buffers; nine bytes back are a kind 1 reader.
    if (!SetLine(calls, port, kProbeASettings) || !SetTimeouts(calls, port)) {
        return DETECT_ERR_SETUP;
    }
    std::memset(buffer, 0x00, kProbeALength);
    if (!Purge(calls, port)) {
        return DETECT_ERR_SETUP;
    }
    if (!WriteFrame(calls, port, buffer, kProbeALength)) {
        return DETECT_ERR_WRITE;
    }
    if (ReadAnswer(calls, port, buffer, kProbeAAnswerLength)) {
        return DETECT_READER_KIND1;
    }

    // Probe B: its line settings, the frame built whole over whatever probe
    // A's read left in the buffer, and the late bytes of probe A purged.
    if (!SetLine(calls, port, kProbeBSettings)) {
        return DETECT_ERR_SETUP;
    }
    BuildProbeB(buffer);
    if (!Purge(calls, port)) {
        return DETECT_ERR_SETUP;
    }
    if (!WriteFrame(calls, port, buffer, kProbeBLength)) {
        return DETECT_ERR_WRITE;
    }
    if (ReadAnswer(calls, port, buffer, kProbeBAnswerLength) && IsKind2Framing(buffer)) {
        return DETECT_READER_KIND2;
    }
    return DETECT_NO_READER;
}

}  // namespace

unsigned char ProbePort(const unsigned char *pPort, const SerialCalls &calls) {
    // A null pointer is outside the contract; refuse it rather than crash.
    if (pPort == nullptr) {
        return DETECT_ERR_PORT;
    }
    const unsigned char port = *pPort;  // read once
    if (port < kFirstPort || port > kLastPort) {
        return DETECT_ERR_PORT;
    }

    unsigned char buffer[kBufferLength];
    char *path = reinterpret_cast<char *>(buffer);
    BuildDevicePath(path, port);
    HANDLE handle = calls.CreateFileA(calls.ctx, path, GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return DETECT_ERR_PORT;
    }

    const unsigned char result = ProbeOpenPort(calls, handle, buffer);
    // Whatever the probe found; a failed close does not change the result.
    calls.CloseHandle(calls.ctx, handle);
    return result;
}

}  // namespace morbel
