/*
 * reader-sim - a device on the master side of a pty, for probing COM ports.
 *
 *   reader-sim MODE [--link PATH] [--pty-file PATH] [--answer-len N] [--late-ms N]
 *
 *   kind1   answers probe A (eight zero bytes at 9600 baud) with N bytes (9)
 *   kind2   ignores probe A; answers probe B (DLE STX 96 00*7 96 DLE ETX at
 *           38400 baud) with N bytes (13) framed DLE STX .. DLE ETX
 *   short   answers probe A with 5 bytes at once and 3 more after --late-ms
 *           (150); probe B gets no answer
 *   late    a kind 1 reader that answers probe A only after --late-ms (300):
 *           past the read's interval, within its total time-out
 *   stale   answers nothing, but nine bytes wait in the port's input before
 *           it is first opened: only a purge keeps them from probe A's read
 *   silent  answers nothing
 *
 * The first line on stdout is "pty <slave path>"; with --link the slave is
 * also reachable through a symbolic link at PATH (removed on exit), e.g.
 * a Wine prefix's dosdevices/comN. --pty-file PATH, once the device is up
 * (and linked), holds the slave path: what a starter waits for. Then one
 * line per frame received, with
 * the line settings the slave had at that moment (the master side reads the
 * slave's baud, size, stop bits and CRTSCTS; a pty never shows parity), and
 * one line per answer sent:
 *
 *   frame baud=9600 data=8 parity=none stop=1 crtscts=on: 00 00 00 00 00 00 00 00
 *   answer: 01 02 03 04 05 06 07 08 09
 *
 * Runs until SIGTERM or SIGINT.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sim/ready_file.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<unsigned char>;

enum class Mode { kKind1, kKind2, kShort, kLate, kStale, kSilent };

struct Options {
    Mode mode = Mode::kSilent;
    std::string link;
    std::string ptyFile;
    int answerLength = -1; /* -1: the kind's own length */
    int lateMs = -1;       /* -1: the mode's own delay */
};

constexpr std::size_t kProbeALength = 8;
// NOLINTNEXTLINE(cert-err58-cpp): made before main; a failed allocation then ends the run.
const Bytes kProbeB = {0x10, 0x02, 0x96, 0, 0, 0, 0, 0, 0, 0, 0x96, 0x10, 0x03};
/* Bytes that stop coming for this long end a frame that matched nothing. */
constexpr auto kFrameGap = std::chrono::milliseconds(20);

volatile sig_atomic_t gStop = 0;
void OnSignal(int) { gStop = 1; }

[[noreturn]] void Usage() {
    std::fprintf(
        stderr,
        "usage: reader-sim kind1|kind2|short|late|stale|silent [--link PATH] [--pty-file PATH] "
        "[--answer-len N] [--late-ms N]\n");
    std::exit(2);
}

// A whole decimal number of an option, or the usage.
int NumberOf(const char *text) {
    char *end = nullptr;
    errno = 0;
    const long n = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || n < INT_MIN || n > INT_MAX) {
        Usage();
    }
    return static_cast<int>(n);
}

Options ParseOptions(int argc, char **argv) {
    if (argc < 2) {
        Usage();
    }
    Options options;
    const std::string mode = argv[1];
    if (mode == "kind1") {
        options.mode = Mode::kKind1;
    } else if (mode == "kind2") {
        options.mode = Mode::kKind2;
    } else if (mode == "short") {
        options.mode = Mode::kShort;
    } else if (mode == "late") {
        options.mode = Mode::kLate;
    } else if (mode == "stale") {
        options.mode = Mode::kStale;
    } else if (mode == "silent") {
        options.mode = Mode::kSilent;
    } else {
        Usage();
    }
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) {
            Usage();
        }
        if (arg == "--link") {
            options.link = argv[++i];
        } else if (arg == "--pty-file") {
            options.ptyFile = argv[++i];
        } else if (arg == "--answer-len") {
            options.answerLength = NumberOf(argv[++i]);
        } else if (arg == "--late-ms") {
            options.lateMs = NumberOf(argv[++i]);
        } else {
            Usage();
        }
    }
    if (options.answerLength < -1 || options.answerLength > 64) {
        Usage();
    }
    if (options.lateMs < 0) {
        options.lateMs = options.mode == Mode::kLate ? 300 : 150;
    }
    return options;
}

std::string Hex(const Bytes &bytes) {
    std::string out;
    char cell[4];
    for (unsigned char b : bytes) {
        std::snprintf(cell, sizeof cell, out.empty() ? "%02x" : " %02x", b);
        out += cell;
    }
    return out;
}

unsigned BaudOf(speed_t speed) {
    switch (speed) {
    case B1200:
        return 1200;
    case B2400:
        return 2400;
    case B4800:
        return 4800;
    case B9600:
        return 9600;
    case B19200:
        return 19200;
    case B38400:
        return 38400;
    case B57600:
        return 57600;
    case B115200:
        return 115200;
    default:
        return 0;
    }
}

struct LineView {
    unsigned baud;
    std::string text;
};

LineView ReadLine(int master) {
    termios t;
    if (tcgetattr(master, &t) != 0) {
        return {0, "baud=? data=? parity=? stop=? crtscts=?"};
    }
    const unsigned baud = BaudOf(cfgetospeed(&t));
    const int data = (t.c_cflag & CSIZE) == CS5   ? 5
                     : (t.c_cflag & CSIZE) == CS6 ? 6
                     : (t.c_cflag & CSIZE) == CS7 ? 7
                                                  : 8;
    const char *parity = !(t.c_cflag & PARENB) ? "none" : (t.c_cflag & PARODD) ? "odd" : "even";
    char text[128];
    std::snprintf(text, sizeof text, "baud=%u data=%d parity=%s stop=%d crtscts=%s", baud, data,
                  parity, (t.c_cflag & CSTOPB) ? 2 : 1, (t.c_cflag & CRTSCTS) ? "on" : "off");
    return {baud, text};
}

void Send(int master, const char *label, const Bytes &bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(master, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            usleep(1000);
        } else if (!(n < 0 && errno == EINTR)) {
            break;
        }
    }
    std::printf("%s: %s\n", label, Hex(bytes).c_str());
    std::fflush(stdout);
}

Bytes Counting(std::size_t length, unsigned char first) {
    Bytes out(length);
    for (std::size_t i = 0; i < length; ++i) {
        out[i] = static_cast<unsigned char>(first + i);
    }
    return out;
}

/* DLE STX, filler, DLE ETX, cut or padded to `length`. */
Bytes Kind2Answer(std::size_t length) {
    if (length < 4) {
        return Counting(length, 0x41);
    }
    Bytes out = Counting(length, 0x20);
    out[0] = 0x10;
    out[1] = 0x02;
    out[length - 2] = 0x10;
    out[length - 1] = 0x03;
    return out;
}

bool IsProbeA(const Bytes &frame) {
    if (frame.size() != kProbeALength) {
        return false;
    }
    for (unsigned char b : frame) {
        if (b != 0) {
            return false;
        }
    }
    return true;
}

struct Device {
    Options options;
    int master;
    termios rawLine; /* the slave's settings before the first probe */
    bool latePending = false;
    Clock::time_point lateAt;
    Bytes lateBytes;

    void SendLater(const Bytes &bytes) {
        latePending = true;
        lateAt = Clock::now() + std::chrono::milliseconds(options.lateMs);
        lateBytes = bytes;
    }

    /* Puts the slave back as it was before any probe. A pty refuses a change
     * of parity alone, and Wine sets parity in a call of its own: left at
     * probe A's settings, the next probe A would change nothing but parity,
     * and its SetCommState would fail. Set through the master, which reaches
     * the slave's settings, as soon as a frame has come and before it is
     * answered: the prober is then waiting for the answer, so this can never
     * land on the settings of its next probe. */
    void RestoreLine() { tcsetattr(master, TCSANOW, &rawLine); }

    void OnFrame(const Bytes &frame) {
        const LineView line = ReadLine(master);
        RestoreLine();
        std::printf("frame %s: %s\n", line.text.c_str(), Hex(frame).c_str());
        std::fflush(stdout);
        switch (options.mode) {
        case Mode::kKind1:
            if (IsProbeA(frame) && line.baud == 9600) {
                Send(master, "answer",
                     Counting(options.answerLength < 0 ? 9 : options.answerLength, 1));
            }
            break;
        case Mode::kKind2:
            if (frame == kProbeB && line.baud == 38400) {
                Send(master, "answer",
                     Kind2Answer(options.answerLength < 0 ? 13 : options.answerLength));
            }
            break;
        case Mode::kShort:
            if (IsProbeA(frame)) {
                Send(master, "answer", Counting(5, 1));
                SendLater(Counting(3, 0xA0));
            }
            break;
        case Mode::kLate:
            if (IsProbeA(frame) && line.baud == 9600) {
                SendLater(Counting(options.answerLength < 0 ? 9 : options.answerLength, 1));
            }
            break;
        case Mode::kStale:
        case Mode::kSilent:
            break;
        }
    }

    /* A frame is complete when it is one of the probes, or when the line has
     * gone quiet after something that is not. */
    static bool Complete(const Bytes &pending) {
        return IsProbeA(pending) || pending.size() >= kProbeB.size();
    }

    void Run() {
        Bytes pending;
        Clock::time_point lastByte;
        while (!gStop) {
            int wait = 100;
            if (!pending.empty()) {
                wait = 5;
            }
            if (latePending) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(lateAt - Clock::now());
                wait = left.count() < 0
                           ? 0
                           : (left.count() < wait ? static_cast<int>(left.count()) : wait);
            }
            pollfd p = {master, POLLIN, 0};
            const int n = poll(&p, 1, wait);
            if (n > 0 && (p.revents & POLLIN)) {
                unsigned char chunk[64];
                const ssize_t got = read(master, chunk, sizeof chunk);
                if (got > 0) {
                    pending.insert(pending.end(), chunk, chunk + got);
                    lastByte = Clock::now();
                    while (Complete(pending)) {
                        const std::size_t length =
                            IsProbeA(pending) ? kProbeALength : kProbeB.size();
                        const auto end = pending.begin() + static_cast<std::ptrdiff_t>(length);
                        OnFrame(Bytes(pending.begin(), end));
                        pending.erase(pending.begin(), end);
                    }
                }
            } else if (n > 0 && (p.revents & POLLHUP)) {
                /* No one has the slave open: wait for the next probe. */
                usleep(2000);
            }
            if (!pending.empty() && Clock::now() - lastByte >= kFrameGap) {
                OnFrame(pending);
                pending.clear();
            }
            if (latePending && Clock::now() >= lateAt) {
                latePending = false;
                Send(master, "late", lateBytes);
            }
        }
    }
};

}  // namespace

int main(int argc, char **argv) {
    const Options options = ParseOptions(argc, argv);

    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::perror("reader-sim: posix_openpt");
        return 1;
    }
    const std::string slave = ptsname(master);

    /* Raw from the start, so nothing is echoed back before a probe sets the
     * line up. */
    termios rawLine;
    const int fd = open(slave.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0 || tcgetattr(fd, &rawLine) != 0) {
        std::perror("reader-sim: the slave's settings");
        return 1;
    }
    cfmakeraw(&rawLine);
    tcsetattr(fd, TCSANOW, &rawLine);
    tcgetattr(fd, &rawLine);
    close(fd);

    if (!options.link.empty()) {
        struct stat st;
        if (lstat(options.link.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            unlink(options.link.c_str());
        }
        if (symlink(slave.c_str(), options.link.c_str()) != 0) {
            std::perror("reader-sim: symlink");
            return 1;
        }
    }
    /* Queued before anyone can open the slave, so they are there at the open. */
    const Bytes stale = Counting(9, 0x30);
    if (options.mode == Mode::kStale && write(master, stale.data(), stale.size()) != 9) {
        std::perror("reader-sim: write");
        return 1;
    }
    std::printf("pty %s\n", slave.c_str());
    if (options.mode == Mode::kStale) {
        std::printf("stale: %s\n", Hex(stale).c_str());
    }
    std::fflush(stdout);
    if (!options.ptyFile.empty() && !sim::WriteReadyFile(options.ptyFile, slave)) {
        std::perror("reader-sim: --pty-file");
        if (!options.link.empty()) {
            unlink(options.link.c_str());
        }
        return 1;
    }

    Device device{options, master, rawLine, false, {}, {}};
    device.Run();

    if (!options.link.empty()) {
        unlink(options.link.c_str());
    }
    close(master);
    return 0;
}
