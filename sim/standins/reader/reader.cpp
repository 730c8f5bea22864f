/*
 * reader.cpp - stand-in for the card reader library: two identifiers, a BCD
 * clock and a security module that signs a 128-byte block in place.
 *
 * Windows exports these by ordinal only (outside/Reader.def: 1, 2, 12, 18,
 * stdcall); natively they are plain ELF names. Sections: environment and
 * trace, failure injection, the four calls.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "outside/reader.h"
#include "sim/standins/reader/reader_platform.h"
#include "sim/standins/reader/reader_standin.h"
#include "sim/standins/standin_log.h"

#if defined(_WIN32)
#define READER_EXPORT  // exported by ordinal through Reader.def
#else
#define READER_EXPORT __attribute__((visibility("default")))
#endif

namespace {

constexpr int32_t kHpLength = 10;
constexpr int32_t kSdLength = 12;

// --- environment and trace ------------------------------------------------

template <typename... Args>
void Trace(const char *format, Args... args) {
    if (standin::EnvFlag("READER_SIM_TRACE")) {
        standin::LogLine("reader", format, args...);
    }
}

// --- failure injection ----------------------------------------------------

// READER_SIM_FAIL=<ordinal>[:status],...: whether this ordinal is listed,
// and with which status.
bool InjectedStatus(int ordinal, uint32_t *status) {
    const char *text = std::getenv("READER_SIM_FAIL");
    if (!text) {
        return false;
    }
    const char *p = text;
    while (*p) {
        char *end = nullptr;
        long listed = std::strtol(p, &end, 10);
        if (end == p) {
            return false;  // not a list we can read: inject nothing
        }
        uint32_t value = READER_SIM_STATUS_INJECTED;
        p = end;
        if (*p == ':') {
            ++p;
            errno = 0;
            unsigned long v = std::strtoul(p, &end, 0);
            if (end == p || errno != 0) {
                return false;
            }
            value = static_cast<uint32_t>(v);
            p = end;
        }
        if (listed == ordinal) {
            *status = value;
            return true;
        }
        if (*p == ',') {
            ++p;
        } else if (*p) {
            return false;
        }
    }
    return false;
}

// Either an injected failure (true, *status set: return it at once) or the
// call goes on; *status then holds what to return after the work is done.
bool FailsHere(int ordinal, uint32_t *status) {
    *status = READER_SIM_STATUS_OK;
    uint32_t injected;
    if (!InjectedStatus(ordinal, &injected)) {
        return false;
    }
    *status = injected;
    return (injected & 0xFF) != 0;
}

// --- the four calls ---------------------------------------------------------

// The identifier of ordinal 1 or 2: the variable's text, or the fallback,
// padded with zeros to width.
uint32_t ReadIdentifier(int ordinal, const char *variable, const char *fallback, int32_t width,
                        int32_t *pLength, unsigned char *pOut) {
    uint32_t status;
    if (FailsHere(ordinal, &status)) {
        return status;
    }
    if (!pLength || !pOut || *pLength < width) {
        return READER_SIM_STATUS_ARGUMENTS;
    }
    const char *id = std::getenv(variable);
    if (!id) {
        id = fallback;
    }
    size_t have = std::strlen(id);
    for (int32_t i = 0; i < width; ++i) {
        pOut[i] = static_cast<size_t>(i) < have ? static_cast<unsigned char>(id[i]) : 0;
    }
    *pLength = width;
    return status;
}

// The arguments of ordinals 1 and 2 that the identifier does not depend on;
// they are traced, so a test sees what the caller passed.
struct OtherArguments {
    int32_t a1, a2, a3, a4, a5, a7;
};

// Ordinal 1 or 2 as its export is called, traced.
uint32_t IdentifierCall(int ordinal, const char *variable, const char *fallback, int32_t width,
                        const OtherArguments &other, int32_t *pLength, unsigned char *pOut) {
    int32_t asked = pLength ? *pLength : -1;
    uint32_t status = ReadIdentifier(ordinal, variable, fallback, width, pLength, pOut);
    Trace("ordinal %d (%d, %d, %d, %d, %d, len=%d, %d) -> 0x%02x", ordinal, other.a1, other.a2,
          other.a3, other.a4, other.a5, asked, other.a7, status);
    return status;
}

unsigned char Bcd(int value) {
    return static_cast<unsigned char>((value / 10 % 10) << 4 | value % 10);
}

// "YYYYMMDDhhmmss" in 14 digits, or false.
bool ParseClock(const char *text, reader_standin::LocalTime *t) {
    if (std::strlen(text) != 14) {
        return false;
    }
    int d[14];
    for (int i = 0; i < 14; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        d[i] = text[i] - '0';
    }
    t->year = d[0] * 1000 + d[1] * 100 + d[2] * 10 + d[3];
    t->month = d[4] * 10 + d[5];
    t->day = d[6] * 10 + d[7];
    t->hour = d[8] * 10 + d[9];
    t->minute = d[10] * 10 + d[11];
    t->second = d[12] * 10 + d[13];
    return true;
}

}  // namespace

extern "C" READER_EXPORT uint32_t OUTSIDE_STDCALL ReaderReadHpId(int32_t a1, int32_t a2, int32_t a3,
                                                                 int32_t a4, int32_t a5,
                                                                 int32_t *pLength, int32_t a7,
                                                                 unsigned char *pOut) {
    return IdentifierCall(1, "READER_SIM_HP", READER_SIM_DEFAULT_HP, kHpLength,
                          {a1, a2, a3, a4, a5, a7}, pLength, pOut);
}

extern "C" READER_EXPORT uint32_t OUTSIDE_STDCALL ReaderReadSdId(int32_t a1, int32_t a2, int32_t a3,
                                                                 int32_t a4, int32_t a5,
                                                                 int32_t *pLength, int32_t a7,
                                                                 unsigned char *pOut) {
    return IdentifierCall(2, "READER_SIM_SD", READER_SIM_DEFAULT_SD, kSdLength,
                          {a1, a2, a3, a4, a5, a7}, pLength, pOut);
}

extern "C" READER_EXPORT uint32_t OUTSIDE_STDCALL ReaderReadClock(int32_t a1,
                                                                  unsigned char *pClock) {
    uint32_t status;
    if (!FailsHere(12, &status)) {
        reader_standin::LocalTime t = reader_standin::NowLocal();
        const char *fixed = std::getenv("READER_SIM_CLOCK");
        if (!pClock) {
            status = READER_SIM_STATUS_ARGUMENTS;
        } else if (fixed && *fixed && !ParseClock(fixed, &t)) {
            status = READER_SIM_STATUS_CLOCK;
        } else {
            pClock[0] = Bcd(t.second);
            pClock[1] = Bcd(t.minute);
            pClock[2] = Bcd(t.hour);
            pClock[3] = Bcd(t.day);
            pClock[4] = Bcd(t.month);
            pClock[5] = Bcd(t.year % 100);
            pClock[6] = 0;
            pClock[7] = 0;
        }
    }
    Trace("ordinal 12 (%d) -> 0x%02x", a1, status);
    return status;
}

extern "C" READER_EXPORT uint32_t OUTSIDE_STDCALL ReaderSignBlock(int32_t a1, int32_t *pLength,
                                                                  unsigned char *pBlock) {
    int32_t asked = pLength ? *pLength : -1;
    uint32_t status;
    if (!FailsHere(18, &status)) {
        if (!pLength || !pBlock || *pLength != static_cast<int32_t>(reader_standin::kBlockSize)) {
            status = READER_SIM_STATUS_ARGUMENTS;
        } else if (!reader_standin::SignWithTestKey(pBlock)) {
            status = READER_SIM_STATUS_MODULE;
        }
    }
    Trace("ordinal 18 (%d, len=%d) -> 0x%02x", a1, asked, status);
    return status;
}
