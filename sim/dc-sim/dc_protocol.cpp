// dc_protocol.cpp - header reading and reply building for dc-sim.
#include "sim/dc-sim/dc_protocol.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace dcsim {

namespace {

// A cursor over the header bytes that reads one "<tag=len>value" at a time.
struct Reader {
    const uint8_t *at;
    const uint8_t *end;

    // Moves the cursor only on a full match. The remaining length is tested first, so memcmp
    // cannot read past the end.
    bool Literal(const char *text) {
        size_t n = std::strlen(text);
        if (static_cast<size_t>(end - at) < n || std::memcmp(at, text, n) != 0) {
            return false;
        }
        at += n;
        return true;
    }

    // "<tag=len>" then len bytes of value. Declared lengths are plain decimal
    // without leading zeros.
    std::string Field(const char *tag, std::string *value) {
        std::string open = std::string("<") + tag + "=";
        if (!Literal(open.c_str())) {
            return std::string("expected <") + tag + "=";
        }
        size_t length = 0, digits = 0;
        while (at < end && *at >= '0' && *at <= '9') {
            // A lone 0 is a valid length; a zero followed by another digit is not, so "<rs=01>" is
            // refused while "<rs=0>" gets through to the value checks.
            if (digits == 0 && *at == '0' && at + 1 < end && at[1] >= '0' && at[1] <= '9') {
                return std::string(tag) + " length has a leading zero";
            }
            length = length * 10 + static_cast<size_t>(*at - '0');
            ++at;
            // The fifth digit ends the parse, so length never exceeds 99999 and cannot overflow
            // before the bounds check below.
            if (++digits > 4) {
                return std::string(tag) + " length too long";
            }
        }
        if (digits == 0) {
            return std::string(tag) + " length missing";
        }
        if (!Literal(">")) {
            return std::string(tag) + " length not closed by >";
        }
        if (static_cast<size_t>(end - at) < length) {
            return std::string(tag) + " value runs past the end";
        }
        // The value is taken by its declared length and never searched for a delimiter, so a
        // binary signature may contain zero bytes, '<' or '>'.
        value->assign(reinterpret_cast<const char *>(at), length);
        at += length;
        return "";
    }
};

// Space is refused too, since the range starts at 0x21. An empty string passes, so callers check
// the size separately.
bool Printable(const std::string &s) {
    for (unsigned char c : s) {
        if (c < 0x21 || c > 0x7E) {
            return false;
        }
    }
    return true;
}

bool Digits(const std::string &s) {
    for (unsigned char c : s) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// The canonical decimal text of a 32-bit signed value: what the client's
// normalisation produces, so anything else is a client fault.
bool CanonicalInt32(const std::string &s) {
    // Eleven characters are a minus sign and ten digits, the longest 32-bit value.
    if (s.empty() || s.size() > 11) {
        return false;
    }
    size_t i = s[0] == '-' ? 1 : 0;
    std::string digits = s.substr(i);
    if (digits.empty() || !Digits(digits)) {
        return false;
    }
    if (digits.size() > 1 && digits[0] == '0') {
        return false;
    }
    if (digits == "0" && i == 1) {
        return false;  // "-0"
    }
    if (digits.size() > 10) {
        return false;
    }
    if (digits.size() == 10) {
        const char *limit = i ? "2147483648" : "2147483647";
        // Both strings have ten digits, so text order equals numeric order and no conversion can
        // overflow. "2147483648" is refused without a sign and accepted with one.
        if (digits > limit) {
            return false;
        }
    }
    return true;
}

// The length counts the payload alone: id "rc" with payload "00" gives "<ln=2,id=rc>00".
std::string Record(const char *id, const std::string &payload) {
    return "<ln=" + std::to_string(payload.size()) + ",id=" + id + ">" + payload;
}

}  // namespace

std::string ParseUploadHeader(const uint8_t *data, size_t length, UploadHeaderFields *out) {
    if (!data || length < 2) {
        return "header shorter than its prefix";
    }
    if (length > kHeaderFrameMax) {
        return "header too long";
    }
    Reader r{data, data + length};
    if (!r.Literal("01")) {
        return "header does not start with 01";
    }

    // Everything is collected in a local and copied to out only after the last check, so a refused
    // header leaves the caller's fields as they were.
    UploadHeaderFields f;
    std::string ds, vn, why;
    // The order of the Field calls is the order on the wire. Each call starts where the previous
    // one stopped, and a failed call may leave the cursor midway, so every failure ends the parse.
    if (!(why = r.Field("hp", &f.hp)).empty()) {
        return why;
    }
    if (f.hp.size() != 10) {
        return "hp is not 10 bytes";
    }
    if (!Printable(f.hp)) {
        return "hp holds a non-printable byte";
    }
    if (!(why = r.Field("sd", &f.sd)).empty()) {
        return why;
    }
    if (f.sd.size() != 12) {
        return "sd is not 12 bytes";
    }
    if (!Printable(f.sd)) {
        return "sd holds a non-printable byte";
    }
    if (!(why = r.Field("dt", &f.dt)).empty()) {
        return why;
    }
    if (f.dt.size() != 14 || !Digits(f.dt)) {
        return "dt is not 14 digits";
    }
    if (!(why = r.Field("rs", &f.rs)).empty()) {
        return why;
    }
    if (!CanonicalInt32(f.rs)) {
        return "rs is not a canonical 32-bit number";
    }
    if (!(why = r.Field("sz", &f.sz)).empty()) {
        return why;
    }
    if (!CanonicalInt32(f.sz)) {
        return "sz is not a canonical 32-bit number";
    }
    if (!(why = r.Field("ds", &ds)).empty()) {
        return why;
    }
    // This check is what lets the memcpy below copy 128 bytes out of ds.
    if (ds.size() != kSignatureSize) {
        return "ds is not 128 bytes";
    }
    if (!(why = r.Field("vn", &vn)).empty()) {
        return why;
    }
    if (vn != "1") {
        return "vn is not 1";
    }
    if (!r.Literal("<E>")) {
        return "no <E> after vn";
    }
    // The end mark must also be the last thing in the frame.
    if (r.at != r.end) {
        return "bytes after <E>";
    }

    std::memcpy(f.signature.data(), ds.data(), kSignatureSize);
    *out = f;
    return "";
}

// The values are joined as received, without tags, lengths or separators. HP00000001,
// SD0000000001, 20240229235958, 3 and 512 make 40 bytes. Reformatting a number here would change
// the digest and break verification.
std::string DigestInput(const UploadHeaderFields &f) { return f.hp + f.sd + f.dt + f.rs + f.sz; }

std::array<uint8_t, kSignatureSize> SignBlock(const uint8_t digest[20]) {
    // The braces zero the whole array, which supplies bytes 1 to 105. The digest fills 107 to 126,
    // leaving 127 for the closing byte.
    std::array<uint8_t, kSignatureSize> block{};
    block[0] = 0x6A;
    block[106] = 0x01;
    std::memcpy(block.data() + 107, digest, 20);
    block[127] = 0xBC;
    return block;
}

std::string AcceptReply() { return "00OK"; }

std::string RefusalReply(const std::string &reason) {
    std::string lower;
    for (unsigned char c : reason) {
        lower += static_cast<char>(std::tolower(c));
    }
    // The cut bounds the reply: 4 bytes of prefix, 13 of record head, 29 of reason and 3 of end
    // mark make at most 49, well within kReplyMax.
    if (lower.size() > 29) {
        lower.resize(29);
    }
    return "00NG" + Record("er", lower) + "<E>";
}

std::string FileReply(const UploadHeaderFields &f, uint64_t received,
                      const std::string &receiveTime, uint32_t session) {
    char number[16];
    // The remainder keeps the number at six digits, so session 1000007 is sent as 000007 and the
    // record length stays 6.
    std::snprintf(number, sizeof number, "%06u", static_cast<unsigned>(session % 1000000));
    // ut and rs repeat the header's own text, whereas sz reports the byte count passed in as
    // received, not the size the header declared.
    return "00" + Record("rc", "00") + Record("sn", number) + Record("ut", f.dt) +
           Record("rs", f.rs) + Record("sz", std::to_string(received)) + Record("rt", receiveTime) +
           "<E>";
}

}  // namespace dcsim
