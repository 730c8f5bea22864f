/*
 * morbel-scan - which serial ports have a reader behind them.
 *
 *   morbel-scan [PORT...]     (default: 1 to 16)
 *
 * Probes every port at once, one thread per port, so a scan takes about as
 * long as the slowest single probe (about 1.2 s for a silent port), and
 * prints a line per port as its answer comes in:
 *
 *   COM3   kind 1 reader   (0x01)      2 ms
 *
 * Natively COMn is /dev/ttyS(n-1), or the device in MORBEL_COM<n>.
 * Exit status 0 when every probe ran (whatever it found), 2 on bad usage.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "include/morbel.h"
#include "tools/morbel-scan/run_threads.h"

namespace {

/* Every port number 0..255 once; a longer list is a usage error. The scan
 * holds its list in a fixed array and uses no C++ library code, so the
 * Windows build links no GCC-built libstdc++ (which Control Flow Guard's
 * call-target table could not describe). */
constexpr std::size_t kMaxPorts = 256;

const char *Describe(unsigned char result) {
    switch (result) {
    case DETECT_NO_READER:
        return "no reader";
    case DETECT_READER_KIND1:
        return "kind 1 reader";
    case DETECT_READER_KIND2:
        return "kind 2 reader";
    case DETECT_ERR_WRITE:
        return "write failed";
    case DETECT_ERR_SETUP:
        return "setup failed";
    case DETECT_ERR_PORT:
        return "no such port";
    default:
        return "unknown result";
    }
}

struct Scan {
    unsigned char ports[kMaxPorts];
    std::size_t count;
};

void ProbeOne(std::size_t index, void *arg) {
    Scan &scan = *static_cast<Scan *>(arg);
    const unsigned char port = scan.ports[index];
    const long long begin = MonotonicMs();
    const unsigned char result = fnMorbel(&port);
    const long ms = static_cast<long>(MonotonicMs() - begin);
    char line[96];
    char name[8];
    std::snprintf(name, sizeof name, "COM%u", static_cast<unsigned>(port));
    std::snprintf(line, sizeof line, "%-6s %-15s (0x%02X) %6ld ms\n", name, Describe(result),
                  static_cast<unsigned>(result), ms);
    /* One call per line: stdio locks the stream, so lines never interleave. */
    std::fputs(line, stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
    Scan scan{};
    for (int i = 1; i < argc; ++i) {
        char *end = nullptr;
        const long n = std::strtol(argv[i], &end, 10);
        if (end == argv[i] || *end != '\0' || n < 0 || n > 255 || scan.count == kMaxPorts) {
            std::fprintf(
                stderr,
                "usage: morbel-scan [PORT...]   (PORT 0..255, at most %u of them; default 1..16)\n",
                static_cast<unsigned>(kMaxPorts));
            return 2;
        }
        scan.ports[scan.count++] = static_cast<unsigned char>(n);
    }
    if (scan.count == 0) {
        for (unsigned char p = 1; p <= 16; ++p) {
            scan.ports[scan.count++] = p;
        }
    }

    std::printf("%-6s %-15s %-6s %9s\n", "port", "result", "code", "time");
    std::fflush(stdout);
    const long long start = MonotonicMs();
    const bool started = RunConcurrently(scan.count, ProbeOne, &scan);
    const long total = static_cast<long>(MonotonicMs() - start);
    std::printf("%u ports in %ld ms\n", static_cast<unsigned>(scan.count), total);
    if (!started) {
        std::fprintf(stderr, "morbel-scan: could not start a thread for every port\n");
        return 1;
    }
    return 0;
}
