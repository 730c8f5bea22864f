/*
 * dc-sim - a simulated data centre for the upload, on 127.0.0.1 only.
 *
 *   dc-sim [--port P] [--port-file PATH] [--once | --sessions N]
 *          [--expect-file PATH] [--pubkey PEM] [--refuse] [--file-rate BYTES]
 *
 * Per connection: one header frame (checked, its signature verified with
 * the public TEST key), the answer "00OK" or a refusal, then one file frame
 * (length and SHA-256 logged, compared with --expect-file) and the record
 * reply. Frames both ways: 4-byte little-endian length, then the bytes.
 * Log lines go to stdout, one per event, flushed at once. --port 0 takes a
 * free port; the first line says which, and --port-file PATH, once the port
 * listens, holds its number (what a starter waits for). --file-rate takes
 * the file frame at most BYTES a second, as a slow line would, with a small
 * receive buffer, so that the sender is still sending. SIGTERM or SIGINT
 * end it cleanly.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "sim/dc-sim/dc_crypto.h"
#include "sim/dc-sim/dc_protocol.h"
#include "sim/ready_file.h"

namespace {

// Set once by the signal handler and not cleared afterwards, so every later WaitReadable returns
// false at once and the accept loop in main ends. volatile sig_atomic_t is the kind of object a
// handler may write.
volatile sig_atomic_t g_stop = 0;
// main fills this before the first WaitReadable: it is the mask the process started with, minus
// SIGTERM and SIGINT.
sigset_t g_waitMask;  // the mask ppoll waits with: stop signals let through

// Outside ppoll both signals are blocked, so this runs during that wait, which then fails with
// EINTR and lets WaitReadable see the flag.
void OnStopSignal(int) { g_stop = 1; }

constexpr int kIdleTimeoutMs = 120000;
// With --file-rate: the file is taken in steps of this long, and the
// receive buffer is this small.
constexpr int kRateStepMs = 100;
constexpr int kRateReceiveBuffer = 64 * 1024;

// The test key beside the program itself, as in the build's bin/ and the
// kit's linux/: no path of the build machine is compiled in.
std::string DefaultPubkey() {
    char self[4096];
    // readlink adds no terminating zero, so the string is built from the returned length. If it
    // fails, "." holds no slash and the key is looked for in the working directory. For
    // /opt/sim/bin/dc-sim the result is /opt/sim/bin/test-reader-key.pub.pem; for a program
    // directly in / the directory part is empty, which still gives a path under /.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string(".");
    const size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
    return dir + "/test-reader-key.pub.pem";
}

struct Options {
    uint16_t port = 10200;
    std::string portFile;
    long sessions = -1;  // -1: until stopped
    std::string expectFile;
    std::string pubkey = DefaultPubkey();
    bool refuse = false;
    long fileRate = 0;  // bytes a second; 0: as fast as they come
};

// NOLINTNEXTLINE(cert-dcl50-cpp): a printf-style log line, as the C library's own.
void Log(const char *format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::printf("dc-sim: %s\n", line);
    std::fflush(stdout);
}

[[noreturn]] void Usage(const char *why) {
    std::fprintf(stderr, "dc-sim: %s\n", why);
    std::fprintf(
        stderr,
        "usage: dc-sim [--port P] [--port-file PATH] [--once | --sessions N] [--expect-file PATH]\n"
        "              [--pubkey PEM] [--refuse] [--file-rate BYTES]\n");
    std::exit(2);
}

Options ParseOptions(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                Usage(("missing value after " + a).c_str());
            }
            return argv[++i];
        };
        if (a == "--port") {
            std::string v = value();
            char *end = nullptr;
            long p = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end || p < 0 || p > 65535) {
                Usage("--port takes 0..65535");
            }
            o.port = static_cast<uint16_t>(p);
        } else if (a == "--port-file") {
            o.portFile = value();
        } else if (a == "--once") {
            o.sessions = 1;
        } else if (a == "--sessions") {
            std::string v = value();
            char *end = nullptr;
            long n = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end || n < 1) {
                Usage("--sessions takes a count of 1 or more");
            }
            o.sessions = n;
        } else if (a == "--expect-file") {
            o.expectFile = value();
        } else if (a == "--pubkey") {
            o.pubkey = value();
        } else if (a == "--refuse") {
            o.refuse = true;
        } else if (a == "--file-rate") {
            std::string v = value();
            char *end = nullptr;
            long n = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end || n < 1000 / kRateStepMs) {
                Usage("--file-rate takes bytes a second, 10 or more");
            }
            o.fileRate = n;
        } else {
            Usage(("unknown option " + a).c_str());
        }
    }
    return o;
}

// Sleeps ms, or less when a stop signal comes.
void Pause(int ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    (void)ppoll(nullptr, 0, &ts, &g_waitMask);
}

// Waits until fd is readable. False on time-out, error or a stop signal.
bool WaitReadable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    // ppoll takes seconds and nanoseconds apart: 1500 ms becomes 1 s and 500000000 ns.
    timespec ts{timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
    for (;;) {
        if (g_stop) {
            return false;
        }
        // ppoll changes the mask and starts waiting in one step. After an interruption that did
        // not set g_stop, the loop waits again for the full time, not for the rest of it.
        int rc = ppoll(&p, 1, &ts, &g_waitMask);
        // A hang-up or socket error also counts as ready here; the recv or accept4 that follows
        // tells what it was.
        if (rc > 0) {
            return true;
        }
        if (rc == 0) {
            return false;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

// kClosed is kept apart from kFailed so that Serve can log a link that ended between frames
// differently from one that broke inside a frame.
enum class RecvResult { kOk, kClosed, kFailed };

// Exactly length bytes. kClosed when the peer closed before the first byte.
RecvResult RecvExact(int fd, void *buffer, size_t length) {
    char *at = static_cast<char *>(buffer);
    size_t got = 0;
    while (got < length) {
        if (!WaitReadable(fd, kIdleTimeoutMs)) {
            return RecvResult::kFailed;
        }
        ssize_t n = recv(fd, at + got, length - got, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // An end of stream counts as a close only before the first byte. With 2 of 4 prefix bytes
        // read it falls through to the next test and is a failure. A length of 0 never gets here:
        // the loop is skipped and the result is kOk.
        if (n == 0 && got == 0) {
            return RecvResult::kClosed;
        }
        if (n <= 0) {
            return RecvResult::kFailed;
        }
        got += static_cast<size_t>(n);
    }
    return RecvResult::kOk;
}

// Reads the little-endian prefix, so bytes 00 01 00 00 mean 256. *length is written only on kOk;
// on any other result it keeps its old value.
RecvResult RecvLength(int fd, uint32_t *length) {
    uint8_t h[4];
    RecvResult r = RecvExact(fd, h, sizeof h);
    if (r == RecvResult::kOk) {
        *length = h[0] | h[1] << 8 | h[2] << 16 | static_cast<uint32_t>(h[3]) << 24;
    }
    return r;
}

// Prefix and payload are joined and sent from one buffer, and the loop goes on after a partial
// send. "00OK" goes out as 04 00 00 00 and the four characters, 8 bytes in all.
bool SendFrame(int fd, const std::string &payload) {
    uint32_t n = static_cast<uint32_t>(payload.size());
    std::string all = {char(n), char(n >> 8), char(n >> 16), char(n >> 24)};
    all += payload;
    size_t sent = 0;
    while (sent < all.size()) {
        // With MSG_NOSIGNAL a peer that has gone shows up as an error return, which Serve logs,
        // and not as SIGPIPE.
        ssize_t k = send(fd, all.data() + sent, all.size() - sent, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR) {
            continue;
        }
        if (k <= 0) {
            return false;
        }
        sent += static_cast<size_t>(k);
    }
    return true;
}

// Gives 14 digits, year to second, in local time. tm_year counts from 1900 and tm_mon from 0,
// hence the two additions: a tm_mon of 2 prints as 03.
std::string LocalStamp() {
    time_t now = time(nullptr);
    tm t{};
    localtime_r(&now, &t);
    char s[32];
    std::snprintf(s, sizeof s, "%04d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return s;
}

// Compares the arriving file with --expect-file chunk by chunk, so neither
// needs to be held whole.
class ExpectedFile {
public:
    explicit ExpectedFile(const std::string &path) : path_(path) {
        // A failed open is not reported here. Compare then reads nothing and marks a difference,
        // but Verdict tests is_open first and says that the file cannot be opened.
        if (!path.empty()) {
            in_.open(path, std::ios::binary);
        }
    }
    bool active() const { return !path_.empty(); }
    void Compare(const char *bytes, size_t n) {
        // Once a difference is found the remaining chunks are skipped, so firstDifference_ stays
        // at the lowest offset.
        if (!active() || differs_) {
            return;
        }
        buffer_.resize(n);
        in_.read(buffer_.data(), static_cast<std::streamsize>(n));
        size_t have = static_cast<size_t>(in_.gcount());
        for (size_t i = 0; i < n; ++i) {
            // The test against have covers an expected file that is too short: with 10 bytes
            // expected and 12 arriving, i reaches 10 and the difference is put at byte 10.
            if (i >= have || buffer_[i] != bytes[i]) {
                differs_ = true;
                firstDifference_ = offset_ + i;
                return;
            }
        }
        offset_ += n;
    }
    std::string Verdict() {
        if (!in_.is_open()) {
            return "cannot open " + path_;
        }
        // Bytes still unread mean that the expected file is longer. After 10 matching bytes of an
        // expected 12, the difference starts at offset 10. Call this only when the whole file has
        // been compared, or the unread rest counts as a difference.
        if (!differs_ && in_.peek() != std::char_traits<char>::eof()) {
            differs_ = true;
            firstDifference_ = offset_;
        }
        if (!differs_) {
            return "identical to " + path_;
        }
        return "DIFFERS from " + path_ + " from byte " + std::to_string(firstDifference_);
    }

private:
    std::string path_;
    std::ifstream in_;
    std::vector<char> buffer_;
    bool differs_ = false;
    uint64_t offset_ = 0, firstDifference_ = 0;
};

// One connection, header to reply.
void Serve(int fd, uint32_t session, const Options &o, const dcsim::PublicKey &key) {
    uint32_t length = 0;
    RecvResult r = RecvLength(fd, &length);
    if (r == RecvResult::kClosed) {
        Log("session %u: link closed before the header", session);
        return;
    }
    if (r != RecvResult::kOk) {
        Log("session %u: no header frame (%s)", session,
            g_stop ? "stopping" : "broken or idle link");
        return;
    }
    if (length > dcsim::kHeaderFrameMax) {
        Log("session %u: header refused: frame of %u bytes is too long", session, length);
        SendFrame(fd, dcsim::RefusalReply("header too long"));
        return;
    }
    std::vector<uint8_t> header(length);
    if (length && RecvExact(fd, header.data(), length) != RecvResult::kOk) {
        Log("session %u: header frame cut short", session);
        return;
    }

    dcsim::UploadHeaderFields f;
    std::string why = dcsim::ParseUploadHeader(header.data(), header.size(), &f);
    if (!why.empty()) {
        Log("session %u: header refused: malformed (%s), %u bytes", session, why.c_str(), length);
        SendFrame(fd, dcsim::RefusalReply("malformed header"));
        return;
    }
    uint8_t digest[20];
    std::string input = dcsim::DigestInput(f);
    dcsim::Sha1(input.data(), input.size(), digest);
    std::array<uint8_t, 128> block = dcsim::SignBlock(digest);
    bool verified = key.Verifies(block.data(), f.signature.data());
    Log("session %u: header: hp=%s sd=%s dt=%s rs=%s sz=%s signature %s", session, f.hp.c_str(),
        f.sd.c_str(), f.dt.c_str(), f.rs.c_str(), f.sz.c_str(), verified ? "OK" : "BAD");
    if (!verified) {
        Log("session %u: header refused: signature does not verify", session);
        SendFrame(fd, dcsim::RefusalReply("bad signature"));
        return;
    }
    if (o.refuse) {
        Log("session %u: header refused: --refuse", session);
        SendFrame(fd, dcsim::RefusalReply("refused"));
        return;
    }
    if (!SendFrame(fd, dcsim::AcceptReply())) {
        Log("session %u: could not answer the header", session);
        return;
    }
    Log("session %u: header accepted", session);

    r = RecvLength(fd, &length);
    if (r == RecvResult::kClosed) {
        Log("session %u: link closed before the file", session);
        return;
    }
    if (r != RecvResult::kOk) {
        Log("session %u: no file frame", session);
        return;
    }
    dcsim::Sha256Stream sha;
    ExpectedFile expected(o.expectFile);
    std::vector<char> chunk(1 << 20);
    const size_t rateStep = static_cast<size_t>(o.fileRate) * kRateStepMs / 1000;
    const size_t step = o.fileRate > 0 && rateStep < chunk.size() ? rateStep : chunk.size();
    uint64_t left = length;
    while (left > 0) {
        size_t n = left < step ? static_cast<size_t>(left) : step;
        if (o.fileRate > 0 && left < length) {
            Pause(kRateStepMs);
        }
        if (RecvExact(fd, chunk.data(), n) != RecvResult::kOk) {
            Log("session %u: file cut short after %llu of %u bytes", session,
                static_cast<unsigned long long>(length - left), length);
            return;
        }
        sha.Update(chunk.data(), n);
        expected.Compare(chunk.data(), n);
        left -= n;
    }
    std::string receiveTime = LocalStamp();
    std::string verdict = expected.active() ? ", " + expected.Verdict() : "";
    Log("session %u: file: %u bytes sha256=%s%s", session, length, sha.HexDigest().c_str(),
        verdict.c_str());

    std::string reply = dcsim::FileReply(f, length, receiveTime, session);
    if (!SendFrame(fd, reply)) {
        Log("session %u: could not send the reply", session);
        return;
    }
    Log("session %u: reply: %s", session, reply.c_str());

    // The client closes the link next; anything else is worth a line.
    char extra;
    if (WaitReadable(fd, kIdleTimeoutMs) && recv(fd, &extra, 1, 0) > 0) {
        Log("session %u: unexpected bytes after the reply", session);
    }
}

}  // namespace

int main(int argc, char **argv) {
    Options o = ParseOptions(argc, argv);
    dcsim::PublicKey key(o.pubkey);
    if (!key.ok()) {
        std::fprintf(stderr, "dc-sim: %s is not an RSA-1024 public key in PEM\n", o.pubkey.c_str());
        return 2;
    }

    // Stop signals stay blocked except inside ppoll, so none is lost
    // between a check of g_stop and the wait.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigprocmask(SIG_BLOCK, &stopSignals, &g_waitMask);
    sigdelset(&g_waitMask, SIGTERM);
    sigdelset(&g_waitMask, SIGINT);
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (o.fileRate > 0) {
        // Before listen, so that the accepted links' windows are small too.
        setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &kRateReceiveBuffer, sizeof kRateReceiveBuffer);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(o.port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(listener, 8) != 0) {
        std::fprintf(stderr, "dc-sim: cannot listen on 127.0.0.1:%u: %s\n", o.port,
                     std::strerror(errno));
        if (listener >= 0) {
            close(listener);
        }
        return 2;
    }
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len);
    Log("listening on 127.0.0.1:%u", ntohs(addr.sin_port));
    if (!o.portFile.empty() &&
        !sim::WriteReadyFile(o.portFile, std::to_string(ntohs(addr.sin_port)))) {
        std::fprintf(stderr, "dc-sim: cannot write %s: %s\n", o.portFile.c_str(),
                     std::strerror(errno));
        close(listener);
        return 2;
    }

    uint32_t session = 0;
    while (!g_stop && (o.sessions < 0 || session < static_cast<uint64_t>(o.sessions))) {
        if (!WaitReadable(listener, 3600 * 1000)) {
            continue;
        }
        sockaddr_in peer{};
        socklen_t peerLen = sizeof peer;
        int fd = accept4(listener, reinterpret_cast<sockaddr *>(&peer), &peerLen, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        ++session;
        char ip[INET_ADDRSTRLEN] = "?";
        inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
        Log("session %u: connection from %s:%u", session, ip, ntohs(peer.sin_port));
        Serve(fd, session, o, key);
        close(fd);
        Log("session %u: closed", session);
    }
    close(listener);
    Log("stopped%s after %u session(s)", g_stop ? " by signal" : "", session);
    return 0;
}
