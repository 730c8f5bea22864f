/*
 * protocol.cpp - the bridge's request and answer, written and read.
 *
 * Every read is checked against the bytes there are before it is made, and
 * every write against the room there is; a length field is trusted only up
 * to kMaxText.
 */
#include "bridge/protocol.h"

#include <cstring>

namespace kybridge {

namespace {

// The two magics differ in the last byte, so neither kind of message can be read as the other.
const uint8_t kRequestMagic[kMagicSize] = {'K', 'Y', 'B', 'Q'};
const uint8_t kAnswerMagic[kMagicSize] = {'K', 'Y', 'B', 'A'};

// Lowest byte first: 0x01020304 is stored as 04 03 02 01.
void Put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

uint32_t Get32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The encoded size of one text, or 0 when it is too long.
size_t TextSize(const char *text) {
    // A NULL takes the 5 header bytes alone, while an empty string takes 6 with its ending zero,
    // so the two stay distinct on the wire.
    if (text == nullptr) {
        return kTextHeader;
    }
    // Looking one byte past the limit is enough to tell a text that is too long from one of
    // exactly kMaxText, without scanning the rest. As the smallest valid size is 5, 0 is free to
    // mean failure.
    size_t length = strnlen(text, size_t{kMaxText} + 1);
    return length > kMaxText ? 0 : kTextHeader + length + 1;
}

// Writes one text at out; the room was checked by the caller.
uint8_t *PutText(uint8_t *out, const char *text) {
    if (text == nullptr) {
        out[0] = 0;
        Put32(out + 1, 0);
        return out + kTextHeader;
    }
    size_t length = strlen(text);
    out[0] = 1;
    Put32(out + 1, static_cast<uint32_t>(length));
    // The extra byte copies the text's own ending zero, which GetText insists on.
    memcpy(out + kTextHeader, text, length + 1);
    return out + kTextHeader + length + 1;
}

uint8_t *PutHeader(uint8_t *out, Call call, uint32_t answerHandle) {
    memcpy(out, kRequestMagic, kMagicSize);
    out[kMagicSize] = static_cast<uint8_t>(call);
    Put32(out + kMagicSize + 1, answerHandle);
    return out + kRequestHeader;
}

// Reads one text at in[*at..len): kIncomplete until all of it is there.
Parse GetText(const uint8_t *in, size_t len, size_t *at, Text *text) {
    // Needs *at to be no greater than len, or the subtraction would wrap. DecodeRequest starts at
    // kRequestHeader after checking that len covers it, and GetText moves *at only over bytes it
    // has seen.
    if (len - *at < kTextHeader) {
        return Parse::kIncomplete;
    }
    const uint8_t present = in[*at];
    const uint32_t length = Get32(in + *at + 1);
    // Checked before any text byte is awaited, so an excessive length is refused at once. A NULL
    // must have length 0, which leaves it a single encoding.
    if (present > 1 || length > kMaxText || (present == 0 && length != 0)) {
        return Parse::kBad;
    }
    *at += kTextHeader;
    if (present == 0) {
        *text = Text{nullptr, 0};
        return Parse::kOk;
    }
    // The bytes, then the zero that ends them.
    const size_t have = len - *at;
    const char *bytes = reinterpret_cast<const char *>(in + *at);
    // Searches only the bytes that have arrived, and at most length of them. With length 5 and
    // "ab" plus a zero received so far, the request is already bad, since no later byte can mend
    // it.
    if (memchr(bytes, '\0', have < length ? have : length) != nullptr) {
        return Parse::kBad;
    }
    // The ending zero must have arrived too, because the next test reads bytes[length].
    if (have < size_t{length} + 1) {
        return Parse::kIncomplete;
    }
    if (bytes[length] != '\0') {
        return Parse::kBad;
    }
    *text = Text{bytes, length};
    *at += size_t{length} + 1;
    return Parse::kOk;
}

}  // namespace

size_t UploadRequestSize(const char *file, const char *size, const char *count) {
    const size_t sizes[kUploadTexts] = {TextSize(file), TextSize(size), TextSize(count)};
    size_t total = kRequestHeader;
    // One text that is too long makes the whole size 0, instead of a total that leaves it out.
    for (size_t s : sizes) {
        if (s == 0) {
            return 0;
        }
        total += s;
    }
    return total;
}

size_t EncodeUploadRequest(uint32_t answerHandle, const char *file, const char *size,
                           const char *count, uint8_t *out, size_t cap) {
    // The one check of room for the whole request; PutText relies on it and does no checking of
    // its own. For "a.txt", "12" and NULL the total is 9 + 11 + 8 + 5 = 33 bytes.
    const size_t total = UploadRequestSize(file, size, count);
    if (total == 0 || total > cap) {
        return 0;
    }
    uint8_t *p = PutHeader(out, Call::kUpload, answerHandle);
    p = PutText(p, file);
    p = PutText(p, size);
    PutText(p, count);
    return total;
}

size_t EncodeProbeRequest(uint32_t answerHandle, uint8_t port, uint8_t *out, size_t cap) {
    if (cap < kProbeRequestSize) {
        return 0;
    }
    // PutHeader returns the position just after the header, where the port byte belongs.
    PutHeader(out, Call::kProbe, answerHandle)[0] = port;
    return kProbeRequestSize;
}

// Keeps no state between calls: after kIncomplete the caller passes the same bytes again with more
// behind them, and parsing restarts from the first. *out and *used are written only on kOk.
Parse DecodeRequest(const uint8_t *in, size_t len, Request *out, size_t *used) {
    // The magic and the call are checked as soon as their bytes are there.
    const size_t magicHave = len < kMagicSize ? len : kMagicSize;
    // Compares just the bytes at hand, so a wrong first byte is refused straight away. With len 0
    // nothing is compared and the next test gives kIncomplete.
    if (memcmp(in, kRequestMagic, magicHave) != 0) {
        return Parse::kBad;
    }
    // Equality counts as incomplete because the call byte sits at index kMagicSize.
    if (len <= kMagicSize) {
        return Parse::kIncomplete;
    }
    const uint8_t call = in[kMagicSize];
    if (call != static_cast<uint8_t>(Call::kUpload) && call != static_cast<uint8_t>(Call::kProbe)) {
        return Parse::kBad;
    }
    if (len < kRequestHeader) {
        return Parse::kIncomplete;
    }
    Request r{};
    r.call = static_cast<Call>(call);
    r.answerHandle = Get32(in + kMagicSize + 1);
    size_t at = kRequestHeader;
    if (r.call == Call::kProbe) {
        if (len < kProbeRequestSize) {
            return Parse::kIncomplete;
        }
        r.port = in[at++];
    } else {
        // This order must match the PutText calls in EncodeUploadRequest; the texts carry no tags
        // that would show a mix-up.
        Text *texts[kUploadTexts] = {&r.file, &r.size, &r.count};
        for (Text *t : texts) {
            const Parse p = GetText(in, len, &at, t);
            if (p != Parse::kOk) {
                return p;
            }
        }
    }
    *out = r;
    *used = at;
    return Parse::kOk;
}

void EncodeAnswer(Call call, Status status, int32_t result, uint8_t out[kAnswerSize]) {
    memcpy(out, kAnswerMagic, kMagicSize);
    out[kMagicSize] = static_cast<uint8_t>(call);
    out[kMagicSize + 1] = static_cast<uint8_t>(status);
    // The cast keeps the bit pattern, so a negative result survives: -1 travels as FF FF FF FF and
    // DecodeAnswer turns it back into -1.
    Put32(out + kMagicSize + 2, static_cast<uint32_t>(result));
}

bool DecodeAnswer(const uint8_t *in, size_t len, Call call, Status *status, int32_t *result) {
    // The length is tested first, which keeps the later reads inside the buffer. An answer to the
    // other kind of call is refused as well.
    if (len != kAnswerSize || memcmp(in, kAnswerMagic, kMagicSize) != 0 ||
        in[kMagicSize] != static_cast<uint8_t>(call)) {
        return false;
    }
    const uint8_t s = in[kMagicSize + 1];
    // An unknown status is refused before either output is written, so on false the caller's
    // values are unchanged.
    if (s != static_cast<uint8_t>(Status::kCalled) &&
        s != static_cast<uint8_t>(Status::kNoLibrary)) {
        return false;
    }
    *status = static_cast<Status>(s);
    *result = static_cast<int32_t>(Get32(in + kMagicSize + 2));
    return true;
}

}  // namespace kybridge
