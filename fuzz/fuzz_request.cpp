/*
 * fuzz_request - the request formats: number texts, the clock stamp, the
 * identifiers as the reader hands them over, the digest input and the
 * signed header.
 *
 * Input layout (every part optional; missing bytes read as zero):
 *   text A        the input up to its first zero byte: pszCount
 *   text B        what follows that zero, up to the next: pszSize
 *   bytes 0..9    the hp identifier as the reader delivers it
 *   bytes 10..21  the sd identifier
 *   bytes 22..149 the signature
 *   last 8 bytes  the ReaderClock; the byte before them: the reader's
 *                 status
 *
 * Invariants: a number text becomes 1..11 characters that read back to the
 * same value and normalise to themselves, and agree with strtoll clamped to
 * 32 bits; the stamp is always 14 characters; an identifier is taken only
 * when it is whole; the digest input and the header are laid out by their
 * declared lengths and parse back field by field; nothing is written past an
 * exact-size output.
 */
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_input.h"
#include "tests/support/upload_fake.h"
#include "upload/request.h"

namespace {

using namespace tarvex;

std::string CText(const uint8_t *data, size_t size) {
    return std::string(reinterpret_cast<const char *>(data),
                       strnlen(reinterpret_cast<const char *>(data), size));
}

int32_t Reference(const std::string &text) {
    errno = 0;
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (v > INT32_MAX) {
        return INT32_MAX;
    }
    if (v < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(v);
}

bool Canonical(const std::string &s) {
    if (s.empty() || s.size() > kNumberTextMax) {
        return false;
    }
    const size_t digits = s[0] == '-' ? 1 : 0;
    if (digits == s.size()) {
        return false;
    }
    for (size_t i = digits; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') {
            return false;
        }
    }
    if (s.size() - digits > 1 && s[digits] == '0') {
        return false;
    }
    return s != "-0";
}

std::string Normalised(const std::string &text) {
    std::unique_ptr<char[]> in(new char[text.size() + 1]);
    std::memcpy(in.get(), text.c_str(), text.size() + 1);
    std::unique_ptr<char[]> out(new char[kNumberRoom]);
    NormaliseNumberText(in.get(), out.get());
    FUZZ_CHECK(std::memchr(out.get(), 0, kNumberRoom) != nullptr);
    const std::string result = out.get();
    FUZZ_CHECK(Canonical(result));
    FUZZ_CHECK(ParseDecimal32(result.c_str()) == ParseDecimal32(in.get()));
    FUZZ_CHECK(ParseDecimal32(in.get()) == Reference(text));
    return result;
}

std::string Stamp(const uint8_t clock[kReaderClockSize]) {
    std::unique_ptr<char[]> stamp(new char[kDtRoom]);
    FormatClockStamp(clock, stamp.get());
    FUZZ_CHECK(std::strlen(stamp.get()) == kStampLength);
    const int year = 2000 + 10 * (clock[5] >> 4) + (clock[5] & 0x0F);
    FUZZ_CHECK(std::string(stamp.get(), 4) == std::to_string(year));
    for (size_t i = 4; i < kStampLength; ++i) {
        const char c = stamp[i];
        FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    }
    return stamp.get();
}

// Reads "<tag=N>" and then N bytes, by the declared length.
struct HeaderReader {
    const uint8_t *at;
    const uint8_t *end;
    bool Literal(const std::string &s) {
        if (static_cast<size_t>(end - at) < s.size() || std::memcmp(at, s.data(), s.size()) != 0) {
            return false;
        }
        at += s.size();
        return true;
    }
    bool Field(const char *tag, std::string *value) {
        if (!Literal(std::string("<") + tag + "=")) {
            return false;
        }
        size_t n = 0;
        int digits = 0;
        while (at < end && *at >= '0' && *at <= '9' && digits < 4) {
            n = n * 10 + (*at++ - '0'), ++digits;
        }
        if (digits == 0 || !Literal(">") || static_cast<size_t>(end - at) < n) {
            return false;
        }
        value->assign(reinterpret_cast<const char *>(at), n);
        at += n;
        return true;
    }
};

void CheckHeader(const std::string &hp, const std::string &sd, const std::string &dt,
                 const std::string &rs, const std::string &sz,
                 const uint8_t signature[kSignBlockSize]) {
    std::unique_ptr<uint8_t[]> out(new uint8_t[kUploadHeaderMax]);
    const size_t length = BuildUploadHeader(hp.c_str(), sd.c_str(), dt.c_str(), rs.c_str(),
                                            sz.c_str(), signature, out.get());
    FUZZ_CHECK(length >= 219 && length <= kUploadHeaderMax);
    const size_t textLength = 77 + rs.size() + std::to_string(rs.size()).size() + sz.size() +
                              std::to_string(sz.size()).size();
    FUZZ_CHECK(length == textLength + 138);

    HeaderReader r{out.get(), out.get() + length};
    std::string v;
    FUZZ_CHECK(r.Literal("01"));
    FUZZ_CHECK(r.Field("hp", &v) && v == hp);
    FUZZ_CHECK(r.Field("sd", &v) && v == sd);
    FUZZ_CHECK(r.Field("dt", &v) && v == dt);
    FUZZ_CHECK(r.Field("rs", &v) && v == rs);
    FUZZ_CHECK(r.Field("sz", &v) && v == sz);
    FUZZ_CHECK(r.Field("ds", &v) && v.size() == kSignBlockSize &&
               std::memcmp(v.data(), signature, kSignBlockSize) == 0);
    FUZZ_CHECK(r.Field("vn", &v) && v == "1");
    FUZZ_CHECK(r.Literal("<E>") && r.at == r.end);
}

// Texts of any length and content: the header never outgrows its 241 bytes
// and always ends with the signature and the trailer.
void CheckRawHeader(const std::string &a, const std::string &b,
                    const uint8_t signature[kSignBlockSize]) {
    std::unique_ptr<uint8_t[]> out(new uint8_t[kUploadHeaderMax]);
    const size_t length = BuildUploadHeader(a.c_str(), b.c_str(), a.c_str(), b.c_str(), a.c_str(),
                                            signature, out.get());
    FUZZ_CHECK(length <= kUploadHeaderMax && length >= 2 + 138);
    FUZZ_CHECK(std::memcmp(out.get() + length - 10, "<vn=1>1<E>", 10) == 0);
    FUZZ_CHECK(std::memcmp(out.get() + length - 138, signature, kSignBlockSize) == 0);

    std::unique_ptr<uint8_t[]> input(new uint8_t[kDigestInputMax]);
    const size_t n =
        BuildDigestInput(a.c_str(), b.c_str(), a.c_str(), b.c_str(), a.c_str(), input.get());
    FUZZ_CHECK(n <= kDigestInputMax);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string a = CText(data, size);
    const std::string b =
        a.size() < size ? CText(data + a.size() + 1, size - a.size() - 1) : std::string();
    const std::string rs = Normalised(a);
    const std::string sz = Normalised(b);

    ky::support::UploadFake reader;
    fuzz::Input in(data, size);
    uint8_t hpBytes[kHpLength], sdBytes[kSdLength];
    in.Bytes(hpBytes, kHpLength);
    in.Bytes(sdBytes, kSdLength);
    reader.hp.assign(reinterpret_cast<char *>(hpBytes), kHpLength);
    reader.sd.assign(reinterpret_cast<char *>(sdBytes), kSdLength);
    uint8_t signature[kSignBlockSize];
    in.Bytes(signature, kSignBlockSize);
    std::memset(reader.clock, 0, kReaderClockSize);
    if (size >= kReaderClockSize) {
        std::memcpy(reader.clock, data + size - kReaderClockSize, kReaderClockSize);
    }
    const uint8_t control = size > kReaderClockSize ? data[size - kReaderClockSize - 1] : 0;
    // Low bit: the reader fails with that byte as its status; a high byte of
    // status alone is success.
    const uint32_t status = (control & 1) ? control : 0x100u * control;
    reader.hpStatus = reader.sdStatus = reader.clockStatus = status;
    const UploadOutside outside = reader.Table();
    const bool readerOk = (status & 0xFF) == 0;

    std::unique_ptr<char[]> hp(new char[kHpRoom]);
    std::unique_ptr<char[]> sd(new char[kSdRoom]);
    const bool hpOk = ReadHpIdentifier(outside, hp.get());
    const bool sdOk = ReadSdIdentifier(outside, sd.get());
    FUZZ_CHECK(hpOk == (readerOk && std::memchr(hpBytes, 0, kHpLength) == nullptr));
    FUZZ_CHECK(sdOk == (readerOk && std::memchr(sdBytes, 0, kSdLength) == nullptr));
    if (hpOk) {
        FUZZ_CHECK(std::strlen(hp.get()) == kHpLength &&
                   std::memcmp(hp.get(), hpBytes, kHpLength) == 0);
    }
    if (sdOk) {
        FUZZ_CHECK(std::strlen(sd.get()) == kSdLength &&
                   std::memcmp(sd.get(), sdBytes, kSdLength) == 0);
    }

    const std::string dt = Stamp(reader.clock);
    std::unique_ptr<char[]> dest(new char[kDtRoom]);
    std::memset(dest.get(), 'X', kDtRoom);
    const bool clockOk = ReadReaderClock(outside, dest.get());
    FUZZ_CHECK(clockOk == readerOk);
    if (clockOk) {
        FUZZ_CHECK(std::string(dest.get()) == dt);
    } else {
        for (size_t i = 0; i < kDtRoom; ++i) {
            FUZZ_CHECK(dest[i] == 'X');
        }
    }
    FUZZ_CHECK(reader.faults.empty());

    if (hpOk && sdOk) {
        std::unique_ptr<uint8_t[]> input(new uint8_t[kDigestInputMax]);
        const size_t n =
            BuildDigestInput(hp.get(), sd.get(), dt.c_str(), rs.c_str(), sz.c_str(), input.get());
        const std::string joined = std::string(hp.get()) + sd.get() + dt + rs + sz;
        FUZZ_CHECK(n >= 38 && n <= kDigestInputMax);
        FUZZ_CHECK(n == joined.size() && std::memcmp(input.get(), joined.data(), n) == 0);
        CheckHeader(hp.get(), sd.get(), dt, rs, sz, signature);
    }
    CheckRawHeader(a, b, signature);
    return 0;
}
