/*
 * fuzz_session - a whole upload with every outside answer taken from the
 * input: the link's results and both replies as st1 lays them into the
 * area, the reader's statuses and bytes, the heap, the data file.
 *
 * Input layout (missing bytes read as zero):
 *   byte      kyConnectDC: %8 == 6 gives 0, %8 == 7 the byte itself, else 1
 *   4 bytes   statuses of Reader 1, 2, 12, 18: %16 == 15 fails with the
 *             byte, otherwise the byte shifted into the high bits (success)
 *   10, 12, 8 the hp and sd bytes and the ReaderClock
 *   2 bytes   st1's results for the header and the file exchange
 *   Z, L, bytes  the header reply: L % 201 bytes, and when Z is odd a zero
 *             byte after them (if they leave room); then the file reply
 *   byte      heap: bit 0 the allocation fails
 *   byte      file read: %4 == 1 cannot read, == 3 reports one byte more
 *             than the buffer holds; otherwise the contents below
 *   L + bytes the size text, then the count text
 *   rest      the data file's contents
 *
 * Invariants: the code is one of the upload's; the link is closed exactly
 * once after a connect that succeeded and never otherwise; the buffer is
 * released on every way out; st1 gets a blank area every time, and the file
 * exchange carries exactly the file's bytes and only after a reply holding
 * "OK"; a summary box comes only with 0, and fits the area.
 */
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "include/tarvex.h"
#include "upload/big5_texts.h"
#include "upload/reply.h"
#include "upload/request.h"
#include "upload/session.h"

namespace {

using namespace tarvex;

constexpr size_t kHeapLimit = 1 << 20;

struct Reply {
    std::string bytes;
    bool zero = false;
};

class Script {
public:
    Script(const uint8_t *data, size_t length) {
        fuzz::Input in(data, length);
        const uint8_t c = in.Byte();
        connect = c % 8 == 6 ? 0 : c % 8 == 7 ? c : 1;
        for (uint32_t &s : status) {
            const uint8_t b = in.Byte();
            s = b % 16 == 15 ? b : static_cast<uint32_t>(b) << 8;
        }
        in.Bytes(hp, sizeof hp);
        in.Bytes(sd, sizeof sd);
        in.Bytes(clock, sizeof clock);
        headerResult = in.Byte();
        fileResult = in.Byte();
        for (Reply *r : {&headerReply, &fileReply}) {
            r->zero = (in.Byte() & 1) != 0;
            const size_t wanted = in.Byte() % (kReplyAreaSize + 1);
            r->bytes.assign(wanted, '\0');
            r->bytes.resize(in.Bytes(&r->bytes[0], wanted));
        }
        heapFails = in.Byte() & 1;
        readMode = in.Byte() % 4;
        for (std::string *t : {&size, &count}) {
            const uint8_t l = in.Byte();
            t->resize(l);
            t->resize(in.Bytes(&(*t)[0], l));
            t->resize(strnlen(t->c_str(), t->size()));
        }
        file.assign(reinterpret_cast<const char *>(in.Here()), in.Left());
    }

    int32_t connect;
    uint32_t status[4];
    uint8_t hp[kHpLength], sd[kSdLength], clock[kReaderClockSize];
    uint8_t headerResult, fileResult;
    Reply headerReply, fileReply;
    bool heapFails;
    uint8_t readMode;
    std::string size, count, file;
};

class Outside {
public:
    explicit Outside(const Script &s) : s_(s) {}
    ~Outside() {
        for (void *b : live) std::free(b);
    }

    std::vector<std::string> calls;
    std::vector<std::string> sent;  // what each st1 carried
    std::vector<std::string> boxes;
    std::set<void *> live;
    int allocations = 0;
    size_t fileLength = 0;
    bool headerAccepted = false;
    int traceLines = 0;

    UploadOutside Table() {
        UploadOutside t{};
        t.ctx = this;
        t.ConnectDC = [](void *ctx, const char *, const char *) { return Self(ctx).Connect(); };
        t.Exchange = [](void *ctx, int32_t n, const void *b, char *r, int32_t *o) {
            return Self(ctx).Exchange(n, b, r, o);
        };
        t.DisconnectDC = [](void *ctx) { Self(ctx).calls.push_back("disconnect"); };
        t.ReaderReadHpId = [](void *ctx, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t *, int32_t,
                              uint8_t *out) { return Self(ctx).Id(0, out, Self(ctx).s_.hp, kHpLength); };
        t.ReaderReadSdId = [](void *ctx, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t *, int32_t,
                              uint8_t *out) { return Self(ctx).Id(1, out, Self(ctx).s_.sd, kSdLength); };
        t.ReaderReadClock = [](void *ctx, int32_t, uint8_t *clock) {
            return Self(ctx).Id(2, clock, Self(ctx).s_.clock, kReaderClockSize);
        };
        t.ReaderSignBlock = [](void *ctx, int32_t, int32_t *, uint8_t *block) {
            Outside &o = Self(ctx);
            o.calls.push_back("sign");
            if ((o.s_.status[3] & 0xFF) == 0)
                for (size_t i = 0; i < kSignBlockSize; ++i) block[i] ^= 0x5A;
            return o.s_.status[3];
        };
        t.Sha1 = [](void *ctx, int32_t n, const uint8_t *bytes, uint8_t *digest) {
            Self(ctx).calls.push_back("sha");
            FUZZ_CHECK(n >= 38 && n <= static_cast<int32_t>(kDigestInputMax));
            for (size_t i = 0; i < kDigestSize; ++i) digest[i] = bytes[i % static_cast<size_t>(n)];
        };
        t.ShowMessage = [](void *ctx, const char *text, const char *caption, uint32_t flags) {
            Outside &o = Self(ctx);
            o.calls.push_back("box");
            FUZZ_CHECK(flags == 0);
            FUZZ_CHECK(std::strlen(text) < kReplyAreaSize);
            o.boxes.push_back(std::string(caption) + "|" + text);
        };
        t.Trace = [](void *ctx, const char *) { ++Self(ctx).traceLines; };
        t.Allocate = [](void *ctx, size_t bytes) -> void * {
            Outside &o = Self(ctx);
            o.calls.push_back("alloc");
            if (o.s_.heapFails || bytes > kHeapLimit) return nullptr;
            void *b = std::malloc(bytes);  // exactly the size asked, so an overrun shows
            if (b) {
                o.live.insert(b);
                ++o.allocations;
            }
            return b;
        };
        t.Release = [](void *ctx, void *b) {
            Outside &o = Self(ctx);
            o.calls.push_back("release");
            FUZZ_CHECK(o.live.erase(b) == 1);
            std::free(b);
        };
        t.ReadWholeFile = [](void *ctx, const char *, uint8_t *buffer, size_t capacity, size_t *length) {
            return Self(ctx).Read(buffer, capacity, length);
        };
        return t;
    }

private:
    const Script &s_;

    static Outside &Self(void *ctx) { return *static_cast<Outside *>(ctx); }

    int32_t Connect() {
        calls.push_back("connect");
        return s_.connect;
    }

    uint32_t Id(int which, uint8_t *out, const uint8_t *bytes, size_t n) {
        static const char *const names[] = {"hp", "sd", "clock"};
        calls.push_back(names[which]);
        if ((s_.status[which] & 0xFF) == 0) std::memcpy(out, bytes, n);
        return s_.status[which];
    }

    uint8_t Exchange(int32_t n, const void *bytes, char *reply, int32_t *out) {
        calls.push_back("st1");
        FUZZ_CHECK(out != nullptr);
        for (size_t i = 0; i < kReplyAreaSize; ++i) FUZZ_CHECK(reply[i] == ' ');
        const bool header = sent.empty();
        FUZZ_CHECK(sent.size() < 2);
        FUZZ_CHECK(n >= 0 && (n == 0 || bytes != nullptr));
        sent.emplace_back(static_cast<const char *>(bytes), static_cast<size_t>(n));
        const Reply &r = header ? s_.headerReply : s_.fileReply;
        std::memcpy(reply, r.bytes.data(), r.bytes.size());
        if (r.zero && r.bytes.size() < kReplyAreaSize) reply[r.bytes.size()] = '\0';
        *out = 0x5EED;
        if (header) {
            const std::string text(reply, strnlen(reply, kReplyAreaSize));
            headerAccepted = text.find("OK") != std::string::npos;
        }
        return header ? s_.headerResult : s_.fileResult;
    }

    FileReadResult Read(uint8_t *buffer, size_t capacity, size_t *length) {
        calls.push_back("read");
        if (s_.readMode == 1) return FileReadResult::kCannotRead;
        if (s_.readMode == 3) {
            *length = capacity + 1;  // a broken slot: the session must not trust it
            return FileReadResult::kOk;
        }
        if (s_.file.size() > capacity) {
            std::memcpy(buffer, s_.file.data(), capacity);
            return FileReadResult::kTooLong;
        }
        std::memcpy(buffer, s_.file.data(), s_.file.size());
        *length = fileLength = s_.file.size();
        return FileReadResult::kOk;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const Script s(data, size);
    Outside o(s);
    const int32_t code = RunUpload(o.Table(), s.file.empty() && size % 2 ? nullptr : "data", s.size.c_str(),
                                   s.count.c_str());

    const std::set<int32_t> codes = {UPLOAD_OK,        UPLOAD_ERR_CONNECT,      UPLOAD_ERR_READ_HP,
                                     UPLOAD_ERR_READ_SD, UPLOAD_ERR_READER_CLOCK, UPLOAD_ERR_NOT_ACCEPTED,
                                     UPLOAD_ERR_SEND_FILE, UPLOAD_ERR_NO_MEMORY,  UPLOAD_ERR_READ_FILE,
                                     UPLOAD_ERR_FILE_TOO_LONG};
    FUZZ_CHECK(codes.count(code) == 1);
    FUZZ_CHECK(!o.calls.empty() && o.calls[0] == "connect");
    int disconnects = 0;
    for (const std::string &c : o.calls) disconnects += c == "disconnect";
    if (s.connect != 1) {
        FUZZ_CHECK(code == UPLOAD_ERR_CONNECT && o.calls.size() == 2 && o.calls[1] == "box");
    } else {
        FUZZ_CHECK(disconnects == 1);
    }
    FUZZ_CHECK(o.live.empty());
    FUZZ_CHECK(o.allocations <= 1);
    if (o.sent.size() >= 1) {
        FUZZ_CHECK(o.sent[0].size() >= 219 && o.sent[0].size() <= kUploadHeaderMax);
        FUZZ_CHECK(o.sent[0].compare(0, 9, "01<hp=10>") == 0);
    }
    if (o.sent.size() == 2) {
        FUZZ_CHECK(o.headerAccepted);
        FUZZ_CHECK(o.sent[1] == s.file && o.fileLength == s.file.size());
    }
    if (code == UPLOAD_OK) {
        FUZZ_CHECK(o.sent.size() == 2 && s.fileResult != 0);
        FUZZ_CHECK(o.boxes.size() == 1);
        FUZZ_CHECK(o.boxes[0].compare(0, std::strlen(big5::kUploadDoneCaption), big5::kUploadDoneCaption) == 0);
        FUZZ_CHECK(o.calls.back() == "box");
    } else {
        FUZZ_CHECK(o.traceLines == 0);
        if (code != UPLOAD_ERR_CONNECT && code != UPLOAD_ERR_NO_MEMORY) FUZZ_CHECK(o.boxes.empty());
    }
    if (!o.headerAccepted) FUZZ_CHECK(o.allocations == 0 && o.sent.size() <= 1);
    return 0;
}
