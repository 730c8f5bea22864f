/*
 * serial_port.cpp (native) - the serial-call table over termios, with the
 * behaviour of a Win32 COM port where the probe depends on it.
 *
 * Sections: device paths; the port behind a HANDLE; line-setting helpers;
 * time-outs; the calls (CreateFileA .. CloseHandle) and their table; last,
 * the DCB <-> termios mapping and the path mapping that tests reach too.
 *
 * What a Win32 port does and a tty does not, emulated here:
 *  - one owner at a time: a second open fails (flock, since TIOCEXCL alone
 *    does not stop root);
 *  - the DCB is a whole block: fields termios cannot hold are kept with the
 *    handle, so a read-modify-write of the block keeps them;
 *  - COMMTIMEOUTS: ReadFile and WriteFile end by count, by the gap between
 *    two bytes and by the total time, as on Windows;
 *  - a file that is no terminal opens, and every comm call on it fails.
 * Lines without modem signals (a pty) are accepted: DTR and RTS are then
 * simply not there.
 */
#include "detect/posix/serial_posix.h"
#include "detect/serial_calls.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace morbel {
namespace {

using Clock = std::chrono::steady_clock;

// ---- device paths ----

constexpr char kComPrefix[] = "\\\\.\\COM";

// n of "\\.\COMn" (1..255, decimal, no leading zero), or 0 for any other path.
unsigned ComNumber(const char *path) {
    const std::size_t prefixLength = sizeof(kComPrefix) - 1;
    if (strncasecmp(path, kComPrefix, prefixLength) != 0) {
        return 0;
    }
    const char *digits = path + prefixLength;
    unsigned n = 0;
    std::size_t count = 0;
    for (; digits[count] >= '0' && digits[count] <= '9'; ++count) {
        if (count == 3) {
            return 0;
        }
        n = n * 10 + static_cast<unsigned>(digits[count] - '0');
    }
    if (count == 0 || digits[count] != '\0' || digits[0] == '0' || n > 255) {
        return 0;
    }
    return n;
}

// ---- the port behind a HANDLE ----

struct PosixPort {
    int fd;
    bool isSerial;  // false for a file that is no terminal: every comm call fails
    bool isPty;
    DCB dcb;                // the block as last set; what termios cannot hold lives only here
    COMMTIMEOUTS timeouts;  // applied by ReadFile and WriteFile
};

PosixPort *PortOf(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    return static_cast<PosixPort *>(handle);
}

// The port for a comm call (line settings, time-outs, purge): none for a
// file that is no terminal, so the call fails as it does on Windows.
PosixPort *SerialPortOf(HANDLE handle) {
    PosixPort *port = PortOf(handle);
    return port != nullptr && port->isSerial ? port : nullptr;
}

// A pty has no UART behind it: the driver clears PARENB, refuses a change
// of parity alone with EINVAL and has no modem lines. Unix98 pty slaves
// have majors 136..143, the old BSD ones major 3.
bool IsPtySlave(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
        return false;
    }
    const unsigned devMajor = major(st.st_rdev);
    return (devMajor >= 136 && devMajor <= 143) || devMajor == 3;
}

// ---- DCB <-> termios ----

struct BaudEntry {
    DWORD rate;
    speed_t speed;
};
constexpr BaudEntry kBaudRates[] = {
    {110, B110},     {300, B300},     {600, B600},       {1200, B1200},
    {2400, B2400},   {4800, B4800},   {9600, B9600},     {19200, B19200},
    {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
};

bool SpeedOf(DWORD rate, speed_t *speed) {
    for (const BaudEntry &entry : kBaudRates) {
        if (entry.rate == rate) {
            *speed = entry.speed;
            return true;
        }
    }
    return false;
}

DWORD RateOf(speed_t speed) {
    for (const BaudEntry &entry : kBaudRates) {
        if (entry.speed == speed) {
            return entry.rate;
        }
    }
    return 0;
}

constexpr tcflag_t kParityBits = PARENB | PARODD | CMSPAR;

// A COM port is a plain byte pipe: no line editing, echo, signals or
// character translation. Baud, size, parity, stop bits and flow control
// are left to SetCommState.
void MakeRaw(termios &t) {
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | IXANY);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag |= CREAD | CLOCAL;  // no carrier to wait for, as on Windows
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

bool SameExceptParity(const termios &a, const termios &b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
           (a.c_cflag & ~kParityBits) == (b.c_cflag & ~kParityBits) &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b) &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Did the line take what was asked? tcsetattr succeeds when any part did.
bool LineMatches(const termios &want, const termios &got, bool isPty) {
    constexpr tcflag_t kHeld = CSIZE | CSTOPB | CRTSCTS;
    if (cfgetospeed(&want) != cfgetospeed(&got) || cfgetispeed(&want) != cfgetispeed(&got)) {
        return false;
    }
    if ((want.c_cflag & kHeld) != (got.c_cflag & kHeld)) {
        return false;
    }
    if ((want.c_iflag & INPCK) != (got.c_iflag & INPCK)) {
        return false;
    }
    return isPty || (want.c_cflag & kParityBits) == (got.c_cflag & kParityBits);
}

// Raise or drop DTR or RTS. A line without modem signals (a pty) refuses
// the ioctl with ENOTTY or EINVAL: that is no failure, there is no line to
// set.
bool SetModemLine(int fd, int line, bool on) {
    if (ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line) == 0) {
        return true;
    }
    return errno == ENOTTY || errno == EINVAL;
}

// ---- time-outs ----

// The end of a total time-out of multiplier x count + constant ms, if any.
struct Deadline {
    bool set;
    Clock::time_point at;
};

Deadline TotalDeadline(DWORD multiplier, DWORD constant, DWORD count) {
    const std::uint64_t ms = static_cast<std::uint64_t>(multiplier) * count + constant;
    if (ms == 0) {
        return {false, {}};
    }
    return {true, Clock::now() + std::chrono::milliseconds(ms)};
}

// Milliseconds until `at`, rounded up, and 0 once it has passed.
int MsUntil(Clock::time_point at) {
    const auto left = at - Clock::now();
    if (left <= Clock::duration::zero()) {
        return 0;
    }
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > 1000000 ? 1000000 : static_cast<int>(ms);
}

// ---- the calls ----

HANDLE PosixCreateFileA(void *, LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD,
                        LPSECURITY_ATTRIBUTES, DWORD dwCreationDisposition, DWORD, HANDLE) {
    if (lpFileName == nullptr || dwCreationDisposition != OPEN_EXISTING) {
        return INVALID_HANDLE_VALUE;
    }
    int access = O_RDWR;
    if ((dwDesiredAccess & (GENERIC_READ | GENERIC_WRITE)) == GENERIC_READ) {
        access = O_RDONLY;
    }
    if ((dwDesiredAccess & (GENERIC_READ | GENERIC_WRITE)) == GENERIC_WRITE) {
        access = O_WRONLY;
    }

    // No exception may leave fnMorbel: a path that cannot be built is a port
    // that cannot be opened.
    std::string device;
    try {
        device = MapDevicePath(lpFileName);
    } catch (...) {
        return INVALID_HANDLE_VALUE;
    }
    const int fd = open(device.c_str(), access | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return INVALID_HANDLE_VALUE;
    }

    // A name that is no serial port (a FIFO, a regular file, /dev/null)
    // opens on Windows too, and the first comm call on it fails: the probe
    // then ends in DETECT_ERR_SETUP, and here likewise.
    if (!isatty(fd)) {
        PosixPort *file = new (std::nothrow) PosixPort;
        if (file == nullptr) {
            close(fd);
            return INVALID_HANDLE_VALUE;
        }
        std::memset(file, 0, sizeof *file);
        file->fd = fd;
        file->isSerial = false;
        return file;
    }

    termios t;
    // One owner at a time, as Windows gives a COM port. TIOCEXCL keeps out
    // other users; root passes it, so the lock is what holds.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || tcgetattr(fd, &t) != 0) {
        close(fd);
        return INVALID_HANDLE_VALUE;
    }
    ioctl(fd, TIOCEXCL);
    MakeRaw(t);
    if (tcsetattr(fd, TCSANOW, &t) != 0 || tcgetattr(fd, &t) != 0) {
        ioctl(fd, TIOCNXCL);
        close(fd);
        return INVALID_HANDLE_VALUE;
    }

    // Nothing may throw here either, and the descriptor must not outlive a
    // failed open.
    PosixPort *port = new (std::nothrow) PosixPort;
    if (port == nullptr) {
        ioctl(fd, TIOCNXCL);
        close(fd);
        return INVALID_HANDLE_VALUE;
    }
    port->fd = fd;
    port->isSerial = true;
    port->isPty = IsPtySlave(fd);
    DcbFromTermios(t, port->dcb);
    std::memset(&port->timeouts, 0, sizeof port->timeouts);
    return port;
}

BOOL PosixGetCommState(void *, HANDLE hFile, DCB *lpDCB) {
    PosixPort *port = SerialPortOf(hFile);
    if (port == nullptr || lpDCB == nullptr) {
        return FALSE;
    }
    *lpDCB = port->dcb;
    return TRUE;
}

BOOL PosixSetCommState(void *, HANDLE hFile, DCB *lpDCB) {
    PosixPort *port = SerialPortOf(hFile);
    if (port == nullptr || lpDCB == nullptr) {
        return FALSE;
    }
    termios current;
    if (tcgetattr(port->fd, &current) != 0) {
        return FALSE;
    }
    termios wanted = current;
    if (!TermiosFromDcb(*lpDCB, wanted)) {
        return FALSE;
    }

    if (tcsetattr(port->fd, TCSANOW, &wanted) != 0) {
        // A pty refuses a change of parity alone (it has none to change); any
        // other refusal, and any refusal on a real port, is a failure.
        const bool parityOnlyOnPty =
            port->isPty && errno == EINVAL && SameExceptParity(current, wanted);
        if (!parityOnlyOnPty) {
            return FALSE;
        }
    }
    termios got;
    if (tcgetattr(port->fd, &got) != 0 || !LineMatches(wanted, got, port->isPty)) {
        return FALSE;
    }

    // DTR is dropped only for DTR_CONTROL_DISABLE; with RTS handshaking the
    // driver drives RTS itself (CRTSCTS).
    if (!SetModemLine(port->fd, TIOCM_DTR, lpDCB->fDtrControl != DTR_CONTROL_DISABLE)) {
        return FALSE;
    }
    if (lpDCB->fRtsControl != RTS_CONTROL_HANDSHAKE &&
        !SetModemLine(port->fd, TIOCM_RTS, lpDCB->fRtsControl != RTS_CONTROL_DISABLE)) {
        return FALSE;
    }
    port->dcb = *lpDCB;
    port->dcb.DCBlength = sizeof(DCB);
    return TRUE;
}

BOOL PosixGetCommTimeouts(void *, HANDLE hFile, COMMTIMEOUTS *lpCommTimeouts) {
    PosixPort *port = SerialPortOf(hFile);
    if (port == nullptr || lpCommTimeouts == nullptr) {
        return FALSE;
    }
    *lpCommTimeouts = port->timeouts;
    return TRUE;
}

BOOL PosixSetCommTimeouts(void *, HANDLE hFile, COMMTIMEOUTS *lpCommTimeouts) {
    PosixPort *port = SerialPortOf(hFile);
    if (port == nullptr || lpCommTimeouts == nullptr) {
        return FALSE;
    }
    port->timeouts = *lpCommTimeouts;
    return TRUE;
}

BOOL PosixPurgeComm(void *, HANDLE hFile, DWORD dwFlags) {
    PosixPort *port = SerialPortOf(hFile);
    constexpr DWORD kKnown = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
    if (port == nullptr || (dwFlags & ~kKnown) != 0) {
        return FALSE;
    }
    // The ABORT flags have nothing to stop: all I/O here is synchronous.
    const bool tx = (dwFlags & PURGE_TXCLEAR) != 0;
    const bool rx = (dwFlags & PURGE_RXCLEAR) != 0;
    if (!tx && !rx) {
        return TRUE;
    }
    const int queue = tx && rx ? TCIOFLUSH : (tx ? TCOFLUSH : TCIFLUSH);
    return tcflush(port->fd, queue) == 0 ? TRUE : FALSE;
}

// Wait up to `ms` (-1: no limit) for `events`; false on time-out.
bool WaitFor(int fd, short events, int ms, short *revents) {
    pollfd p = {fd, events, 0};
    for (;;) {
        const int n = poll(&p, 1, ms);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        *revents = n > 0 ? p.revents : short{0};
        return n > 0;
    }
}

// Write within WriteTotalTimeoutMultiplier x count + constant ms: hand the
// bytes to the driver, then wait for its output queue to empty. On time-out
// the call still succeeds with what went out, as on Windows.
BOOL PosixWriteFile(void *, HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                    LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
    PosixPort *port = PortOf(hFile);
    if (port == nullptr || lpOverlapped != nullptr ||
        (lpBuffer == nullptr && nNumberOfBytesToWrite != 0)) {
        return FALSE;
    }
    const auto *bytes = static_cast<const unsigned char *>(lpBuffer);
    const Deadline deadline =
        TotalDeadline(port->timeouts.WriteTotalTimeoutMultiplier,
                      port->timeouts.WriteTotalTimeoutConstant, nNumberOfBytesToWrite);
    DWORD done = 0;
    BOOL ok = TRUE;
    bool timedOut = false;
    while (done < nNumberOfBytesToWrite) {
        const ssize_t n = write(port->fd, bytes + done, nNumberOfBytesToWrite - done);
        if (n > 0) {
            done += static_cast<DWORD>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN) {
            ok = FALSE;
            break;
        }
        short revents;
        const int wait = deadline.set ? MsUntil(deadline.at) : -1;
        if (wait == 0 || !WaitFor(port->fd, POLLOUT, wait, &revents)) {
            timedOut = true;
            break;
        }
        if (revents & (POLLERR | POLLNVAL)) {
            ok = FALSE;
            break;
        }
    }
    // Drain by polling the output queue, so the wait stays within the total
    // (tcdrain could block for good with CTS held low).
    while (ok && !timedOut) {
        int queued = 0;
        if (ioctl(port->fd, TIOCOUTQ, &queued) != 0 || queued == 0) {
            break;
        }
        if (deadline.set && MsUntil(deadline.at) == 0) {
            break;
        }
        usleep(1000);
    }
    if (lpNumberOfBytesWritten != nullptr) {
        *lpNumberOfBytesWritten = done;
    }
    return ok;
}

// Read until the count has come, until more than ReadIntervalTimeout ms
// pass between two bytes once the first has come, or until
// ReadTotalTimeoutMultiplier x count + constant ms have passed. Zero
// disables either limit; MAXDWORD with both totals zero returns at once
// with what is there. A time-out is success with fewer bytes.
BOOL PosixReadFile(void *, HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                   LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped) {
    PosixPort *port = PortOf(hFile);
    if (port == nullptr || lpOverlapped != nullptr ||
        (lpBuffer == nullptr && nNumberOfBytesToRead != 0)) {
        return FALSE;
    }
    const COMMTIMEOUTS &to = port->timeouts;
    auto *bytes = static_cast<unsigned char *>(lpBuffer);
    const bool immediate = to.ReadIntervalTimeout == MAXDWORD &&
                           to.ReadTotalTimeoutMultiplier == 0 && to.ReadTotalTimeoutConstant == 0;
    const bool useInterval = to.ReadIntervalTimeout != 0 && to.ReadIntervalTimeout != MAXDWORD;
    const Deadline total = TotalDeadline(to.ReadTotalTimeoutMultiplier, to.ReadTotalTimeoutConstant,
                                         nNumberOfBytesToRead);

    DWORD got = 0;
    BOOL ok = TRUE;
    Clock::time_point lastByte{};
    while (got < nNumberOfBytesToRead) {
        const ssize_t n = read(port->fd, bytes + got, nNumberOfBytesToRead - got);
        if (n > 0) {
            got += static_cast<DWORD>(n);
            lastByte = Clock::now();
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n == 0) {  // hung up: nothing more will come
            break;
        }
        if (errno != EAGAIN) {
            ok = FALSE;
            break;
        }
        if (immediate) {
            break;
        }
        int wait = total.set ? MsUntil(total.at) : -1;
        if (useInterval && got > 0) {
            // "More than" the interval: allow one extra millisecond of rounding.
            const int gap =
                MsUntil(lastByte + std::chrono::milliseconds(to.ReadIntervalTimeout + 1));
            wait = wait < 0 ? gap : (gap < wait ? gap : wait);
        }
        short revents;
        if (wait == 0 || !WaitFor(port->fd, POLLIN, wait, &revents)) {
            break;
        }
        if (revents & (POLLERR | POLLNVAL)) {
            ok = FALSE;
            break;
        }
        if ((revents & POLLHUP) && !(revents & POLLIN)) {
            break;
        }
    }
    if (lpNumberOfBytesRead != nullptr) {
        *lpNumberOfBytesRead = got;
    }
    return ok;
}

BOOL PosixCloseHandle(void *, HANDLE hObject) {
    PosixPort *port = PortOf(hObject);
    if (port == nullptr) {
        return FALSE;
    }
    ioctl(port->fd, TIOCNXCL);
    close(port->fd);  // releases the flock too
    delete port;
    return TRUE;
}

constexpr SerialCalls kPosixSerialCalls = {
    nullptr,           PosixCreateFileA,     PosixGetCommState,
    PosixSetCommState, PosixGetCommTimeouts, PosixSetCommTimeouts,
    PosixPurgeComm,    PosixWriteFile,       PosixReadFile,
    PosixCloseHandle,
};

}  // namespace

void DcbFromTermios(const termios &t, DCB &dcb) {
    std::memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = RateOf(cfgetospeed(&t));
    dcb.fBinary = TRUE;
    dcb.fParity = (t.c_iflag & INPCK) ? TRUE : FALSE;
    const bool hardwareFlow = (t.c_cflag & CRTSCTS) != 0;
    dcb.fOutxCtsFlow = hardwareFlow ? TRUE : FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = hardwareFlow ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    dcb.XonLim = 2048;
    dcb.XoffLim = 512;
    switch (t.c_cflag & CSIZE) {
    case CS5:
        dcb.ByteSize = 5;
        break;
    case CS6:
        dcb.ByteSize = 6;
        break;
    case CS7:
        dcb.ByteSize = 7;
        break;
    default:
        dcb.ByteSize = 8;
        break;
    }
    if (!(t.c_cflag & PARENB)) {
        dcb.Parity = NOPARITY;
    } else if (t.c_cflag & CMSPAR) {
        dcb.Parity = (t.c_cflag & PARODD) ? MARKPARITY : SPACEPARITY;
    } else {
        dcb.Parity = (t.c_cflag & PARODD) ? ODDPARITY : EVENPARITY;
    }
    dcb.StopBits = (t.c_cflag & CSTOPB) ? TWOSTOPBITS : ONESTOPBIT;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
}

bool TermiosFromDcb(const DCB &dcb, termios &t) {
    speed_t speed;
    if (!SpeedOf(dcb.BaudRate, &speed)) {
        return false;
    }
    if (cfsetispeed(&t, speed) != 0 || cfsetospeed(&t, speed) != 0) {
        return false;
    }

    tcflag_t size;
    switch (dcb.ByteSize) {
    case 5:
        size = CS5;
        break;
    case 6:
        size = CS6;
        break;
    case 7:
        size = CS7;
        break;
    case 8:
        size = CS8;
        break;
    default:
        return false;
    }
    t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | size;

    tcflag_t parity;
    switch (dcb.Parity) {
    case NOPARITY:
        parity = 0;
        break;
    case ODDPARITY:
        parity = PARENB | PARODD;
        break;
    case EVENPARITY:
        parity = PARENB;
        break;
    case MARKPARITY:
        parity = PARENB | CMSPAR | PARODD;
        break;
    case SPACEPARITY:
        parity = PARENB | CMSPAR;
        break;
    default:
        return false;
    }
    t.c_cflag = (t.c_cflag & ~kParityBits) | parity;
    if (dcb.fParity) {
        t.c_iflag |= INPCK;
    } else {
        t.c_iflag &= ~static_cast<tcflag_t>(INPCK);
    }

    switch (dcb.StopBits) {
    case ONESTOPBIT:
        t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
        break;
    case ONE5STOPBITS:  // a tty has 1.5 only as "2" with 5 data bits
    case TWOSTOPBITS:
        t.c_cflag |= CSTOPB;
        break;
    default:
        return false;
    }

    // Linux has one switch for both directions of hardware flow control.
    if (dcb.fOutxCtsFlow || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE) {
        t.c_cflag |= CRTSCTS;
    } else {
        t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    }
    return true;
}

std::string MapDevicePath(const char *path) {
    const unsigned n = ComNumber(path);
    if (n == 0) {
        return path;
    }
    const std::string variable = "MORBEL_COM" + std::to_string(n);
    const char *mapped = std::getenv(variable.c_str());
    if (mapped != nullptr && *mapped != '\0') {
        return mapped;
    }
    return "/dev/ttyS" + std::to_string(n - 1);
}

const SerialCalls &SystemSerialCalls() { return kPosixSerialCalls; }

}  // namespace morbel
