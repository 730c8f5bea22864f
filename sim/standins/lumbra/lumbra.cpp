/*
 * lumbra.cpp - stand-in for the data-centre link library.
 *
 * The link is one TCP connection to 127.0.0.1, whatever address the caller
 * names: the address text is logged and never used. Each st1 sends one frame
 * (4-byte little-endian length, then the bytes) and waits for one frame back.
 * Sections: environment and log, the exports Tarvex binds, the extras.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "outside/lumbra.h"
#include "sim/standins/lumbra/link_socket.h"
#include "sim/standins/lumbra/lumbra_standin.h"
#include "sim/standins/standin_log.h"

#if defined(_WIN32)
#define LUMBRA_EXPORT  // exported through Lumbra.def
#else
#define LUMBRA_EXPORT __attribute__((visibility("default")))
#endif

namespace {

using lumbra_standin::kNoSocket;
using lumbra_standin::Socket;

constexpr uint32_t kDefaultTimeoutMs = 120000;

// The one link; Lumbra names it by no handle.
Socket g_link = kNoSocket;

int32_t g_connects = 0;
int32_t g_disconnects = 0;
int32_t g_verifies = 0;
int32_t g_exchanges = 0;  // st1 calls since the last kyConnectDC

// --- environment and log --------------------------------------------------

// A whole decimal number (optional sign) in the variable, or false.
bool EnvNumber(const char *name, long long *value, bool *orLater = nullptr) {
    const char *text = std::getenv(name);
    if (!text || !*text) {
        return false;
    }
    char *end = nullptr;
    errno = 0;
    long long v = std::strtoll(text, &end, 0);
    if (errno != 0 || end == text) {
        return false;
    }
    bool later = false;
    if (*end == '+') {
        later = true;
        ++end;
    }
    if (*end != '\0' || (later && !orLater)) {
        return false;
    }
    if (orLater) {
        *orLater = later;
    }
    *value = v;
    return true;
}

template <typename... Args>
void Log(const char *format, Args... args) {
    if (!standin::EnvFlag("LUMBRA_SIM_QUIET")) {
        standin::LogLine("lumbra", format, args...);
    }
}

// "10200" -> 10200; anything but 1..65535 in plain digits is no port.
bool ParsePort(const char *text, uint16_t *port) {
    if (!text || !*text) {
        return false;
    }
    unsigned long v = 0;
    for (const char *p = text; *p; ++p) {
        if (*p < '0' || *p > '9') {
            return false;
        }
        v = v * 10 + static_cast<unsigned long>(*p - '0');
        if (v > 65535) {
            return false;
        }
    }
    if (v == 0) {
        return false;
    }
    *port = static_cast<uint16_t>(v);
    return true;
}

uint32_t TimeoutMs() {
    long long v = 0;
    if (EnvNumber("LUMBRA_SIM_TIMEOUT_MS", &v) && v > 0 && v <= 0x7FFFFFFF) {
        return static_cast<uint32_t>(v);
    }
    return kDefaultTimeoutMs;
}

void CloseLink() {
    lumbra_standin::NetClose(g_link);
    g_link = kNoSocket;
    lumbra_standin::NetCleanup();
}

// True when LUMBRA_SIM_FAIL_EXCHANGE asks the exchange numbered n to fail.
bool ExchangeShouldFail(int32_t n) {
    long long k = 0;
    bool later = false;
    if (!EnvNumber("LUMBRA_SIM_FAIL_EXCHANGE", &k, &later)) {
        return false;
    }
    return later ? n >= k : n == k;
}

void PutLe32(uint8_t out[4], uint32_t v) {
    out[0] = static_cast<uint8_t>(v);
    out[1] = static_cast<uint8_t>(v >> 8);
    out[2] = static_cast<uint8_t>(v >> 16);
    out[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t GetLe32(const uint8_t in[4]) {
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
           static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

// Reads and drops length bytes, so the next frame starts where it should.
bool Discard(uint32_t length) {
    char sink[4096];
    while (length > 0) {
        uint32_t chunk = length < sizeof sink ? length : static_cast<uint32_t>(sizeof sink);
        if (!lumbra_standin::NetRecvExact(g_link, sink, chunk)) {
            return false;
        }
        length -= chunk;
    }
    return true;
}

// Appends what kyConnectDC was given to the file LUMBRA_SIM_RECORD names,
// one line per call, so a test can check the texts exactly: the link itself
// goes to loopback whatever they say. Quiet or not, forced result or not.
void RecordConnect(const char *pszAddress, const char *pszPort) {
    const char *path = std::getenv("LUMBRA_SIM_RECORD");
    if (!path || !*path) {
        return;
    }
    std::FILE *f = std::fopen(path, "ab");
    if (!f) {
        Log("kyConnectDC: cannot append to LUMBRA_SIM_RECORD %s", path);
        return;
    }
    std::fprintf(f, "address=%s%s%s port=%s%s%s\n", pszAddress ? "\"" : "",
                 pszAddress ? pszAddress : "(null)", pszAddress ? "\"" : "", pszPort ? "\"" : "",
                 pszPort ? pszPort : "(null)", pszPort ? "\"" : "");
    std::fclose(f);
}

}  // namespace

// --- the exports Tarvex binds ---------------------------------------------

extern "C" LUMBRA_EXPORT int32_t OUTSIDE_CDECL kyConnectDC(const char *pszAddress,
                                                           const char *pszPort) {
    ++g_connects;
    g_exchanges = 0;
    const char *address = pszAddress ? pszAddress : "(null)";
    const char *portText = pszPort ? pszPort : "(null)";
    RecordConnect(pszAddress, pszPort);

    long long forced = 0;
    if (EnvNumber("LUMBRA_SIM_CONNECT_RESULT", &forced)) {
        Log("kyConnectDC(\"%s\", \"%s\"): returning %lld as asked, no link", address, portText,
            forced);
        return static_cast<int32_t>(forced);
    }
    if (g_link != kNoSocket) {
        Log("kyConnectDC: a link was still open; closing it first");
        CloseLink();
    }

    uint16_t port = 0;
    const char *override = std::getenv("LUMBRA_SIM_PORT");
    bool havePort = override && *override ? ParsePort(override, &port) : ParsePort(pszPort, &port);
    if (!havePort) {
        Log("kyConnectDC(\"%s\", \"%s\"): no usable port", address, portText);
        return 0;
    }
    if (!lumbra_standin::NetStartup()) {
        Log("kyConnectDC: network start-up failed");
        return 0;
    }
    g_link = lumbra_standin::NetConnectLoopback(port, TimeoutMs());
    if (g_link == kNoSocket) {
        lumbra_standin::NetCleanup();
        Log("kyConnectDC(\"%s\", \"%s\"): 127.0.0.1:%u refused", address, portText, port);
        return 0;
    }
    Log("kyConnectDC(\"%s\", \"%s\"): linked to 127.0.0.1:%u", address, portText, port);
    return 1;
}

extern "C" LUMBRA_EXPORT unsigned char OUTSIDE_CDECL st1(int32_t nCount, const void *pBytes,
                                                         char *pReply, int32_t *pOut) {
    int32_t n = ++g_exchanges;
    if (ExchangeShouldFail(n)) {
        Log("st1 #%d: failing as asked", n);
        return 0;
    }
    if (g_link == kNoSocket || nCount < 0 || (nCount > 0 && !pBytes) || !pReply) {
        Log("st1 #%d: %s", n, g_link == kNoSocket ? "no link" : "bad arguments");
        return 0;
    }

    uint8_t head[4];
    PutLe32(head, static_cast<uint32_t>(nCount));
    if (!lumbra_standin::NetSendTwo(g_link, head, sizeof head, pBytes,
                                    static_cast<size_t>(nCount))) {
        Log("st1 #%d: send of %d bytes failed", n, nCount);
        return 0;
    }
    if (!lumbra_standin::NetRecvExact(g_link, head, sizeof head)) {
        Log("st1 #%d: no reply", n);
        return 0;
    }
    uint32_t length = GetLe32(head);
    uint32_t kept = length < LUMBRA_REPLY_AREA ? length : LUMBRA_REPLY_AREA;
    if (!lumbra_standin::NetRecvExact(g_link, pReply, kept) || !Discard(length - kept)) {
        Log("st1 #%d: reply cut short", n);
        return 0;
    }
    if (kept < LUMBRA_REPLY_AREA) {
        pReply[kept] = '\0';
    }
    if (pOut) {
        *pOut = length > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(length);
    }
    Log("st1 #%d: sent %d bytes, reply of %u bytes%s", n, nCount, length,
        length > kept ? " (cut to the reply area)" : "");
    return 1;
}

extern "C" LUMBRA_EXPORT void OUTSIDE_CDECL kyDisconnectDC(void) {
    ++g_disconnects;
    if (g_link == kNoSocket) {
        Log("kyDisconnectDC: no link");
        return;
    }
    CloseLink();
    Log("kyDisconnectDC: link closed");
}

// --- the extras -----------------------------------------------------------

extern "C" LUMBRA_EXPORT int32_t OUTSIDE_CDECL kyVerifySAMDC(const char *pszSamId,
                                                             int32_t nChallenge,
                                                             unsigned char *pResponse) {
    ++g_verifies;
    size_t len = pszSamId ? std::strlen(pszSamId) : 0;
    if (pResponse) {
        for (uint32_t i = 0; i < 8; ++i) {
            pResponse[i] =
                len ? static_cast<unsigned char>(static_cast<unsigned char>(pszSamId[i % len]) ^
                                                 (static_cast<uint32_t>(nChallenge) + i))
                    : 0;
        }
    }
    return static_cast<int32_t>(static_cast<uint32_t>(nChallenge) ^ 0x5A5A0000u ^
                                static_cast<uint32_t>(len));
}

extern "C" LUMBRA_EXPORT void OUTSIDE_CDECL LumbraStandinCounters(int32_t *pConnects,
                                                                  int32_t *pDisconnects,
                                                                  int32_t *pVerifies) {
    if (pConnects) {
        *pConnects = g_connects;
    }
    if (pDisconnects) {
        *pDisconnects = g_disconnects;
    }
    if (pVerifies) {
        *pVerifies = g_verifies;
    }
}
