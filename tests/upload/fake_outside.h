/*
 * fake_outside.h - an UploadOutside that records every call in order and
 * answers as a test tells it to.
 *
 * The link, the reader, the digest and the screen are fakes; the heap hands
 * out real blocks of exactly the size asked (so the sanitizers see any
 * overrun) and counts them; the data file is read from disk through the real
 * StdReadWholeFile unless a test pretends a length.
 */
#ifndef TESTS_UPLOAD_FAKE_OUTSIDE_H
#define TESTS_UPLOAD_FAKE_OUTSIDE_H

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "upload/reply.h"
#include "upload/request.h"
#include "upload/upload_outside.h"

namespace tarvex::fake {

struct ShownBox {
    std::string text;
    std::string caption;
    uint32_t flags;
};

struct ExchangeCall {
    int32_t count;
    std::string bytes;     // what was sent
    bool areaWasBlank;     // all 200 bytes were spaces on entry
    int32_t *out;
};

// The digest the fake SHA gives for an input: depends on every byte.
inline void FakeDigest(const uint8_t *bytes, size_t count, uint8_t digest[kDigestSize]) {
    for (size_t i = 0; i < kDigestSize; ++i) {
        digest[i] = static_cast<uint8_t>(i * 7 + count);
    }
    for (size_t i = 0; i < count; ++i) {
        digest[i % kDigestSize] = static_cast<uint8_t>(digest[i % kDigestSize] * 31 + bytes[i]);
    }
}

// The fake module "signs" by flipping bits, so the signature depends on the block.
inline constexpr uint8_t kSignMask = 0xA5;

class FakeOutside {
public:
    // --- What the outside answers -------------------------------------
    int32_t connectResult = 1;
    uint32_t hpStatus = 0;
    uint32_t sdStatus = 0;
    uint32_t clockStatus = 0;
    uint32_t signStatus = 0;
    std::string hp = "HP12345678";
    std::string sd = "SD1234567890";
    uint8_t clock[kReaderClockSize] = {0x59, 0x59, 0x23, 0x31, 0x01, 0x24, 0xEE, 0xEE};
    // The reply bytes st1 writes (no zero added unless the text holds one).
    std::string headerReply = "00OK";
    uint8_t headerResult = 1;
    std::string fileReply;
    uint8_t fileResult = 1;
    // Requests above this fail, unless oversizeGetsToken hands out a small
    // real block instead (only for use with pretendFileLength).
    size_t heapLimit = size_t{1} << 20;
    bool heapFails = false;
    bool oversizeGetsToken = false;
    // When set, the read reports a file of this length without touching disk.
    std::optional<size_t> pretendFileLength;

    // --- What happened ---------------------------------------------------
    std::vector<std::string> calls;
    std::vector<ExchangeCall> exchanges;
    std::vector<ShownBox> boxes;
    std::vector<std::string> trace;
    std::vector<size_t> allocRequests;
    std::vector<size_t> readCapacities;
    std::string digestInput;
    std::set<void *> live;
    size_t allocations = 0;
    size_t releases = 0;
    // Broken rules of the outside libraries: st1 without a link, a double
    // connect, a release of an unknown block, and the like.
    std::vector<std::string> faults;

    FakeOutside() = default;
    FakeOutside(const FakeOutside &) = delete;
    FakeOutside &operator=(const FakeOutside &) = delete;
    ~FakeOutside() {
        for (void *block : live) {
            std::free(block);
        }
    }

    size_t Count(const std::string &call) const {
        size_t n = 0;
        for (const std::string &c : calls) {
            n += c == call ? 1 : 0;
        }
        return n;
    }

    UploadOutside Table() {
        UploadOutside t{};
        t.ctx = this;
        t.ConnectDC = ConnectDC;
        t.Exchange = Exchange;
        t.DisconnectDC = DisconnectDC;
        t.ReaderReadHpId = ReadHpId;
        t.ReaderReadSdId = ReadSdId;
        t.ReaderReadClock = ReadClock;
        t.ReaderSignBlock = SignBlock;
        t.Sha1 = Sha1;
        t.ShowMessage = ShowMessage;
        t.Trace = Trace;
        t.Allocate = Allocate;
        t.Release = Release;
        t.ReadWholeFile = ReadWholeFile;
        return t;
    }

private:
    bool linkOpen_ = false;
    size_t exchangesThisLink_ = 0;

    static FakeOutside &Self(void *ctx) { return *static_cast<FakeOutside *>(ctx); }

    static int32_t ConnectDC(void *ctx, const char *address, const char *port) {
        FakeOutside &f = Self(ctx);
        f.calls.push_back("connect");
        if (f.linkOpen_) {
            f.faults.push_back("connect while the link is open");
        }
        if (address == nullptr || port == nullptr || std::strcmp(port, "10200") != 0) {
            f.faults.push_back("connect without the address or port 10200");
        }
        f.linkOpen_ = f.connectResult == 1;
        f.exchangesThisLink_ = 0;
        return f.connectResult;
    }

    static uint8_t Exchange(void *ctx, int32_t count, const void *bytes, char *reply, int32_t *out) {
        FakeOutside &f = Self(ctx);
        f.calls.push_back("st1");
        if (!f.linkOpen_) {
            f.faults.push_back("st1 without a link");
        }
        ExchangeCall call{count, std::string(), true, out};
        // Sized so that a wrong count shows as a wrong record, not a crash.
        if (count > 0 && count <= (1 << 20)) {
            call.bytes.assign(static_cast<const char *>(bytes), static_cast<size_t>(count));
        } else if (count != 0) {
            f.faults.push_back("st1 given count " + std::to_string(count));
        }
        for (size_t i = 0; i < kReplyAreaSize; ++i) {
            call.areaWasBlank = call.areaWasBlank && reply[i] == ' ';
        }
        f.exchanges.push_back(call);
        const bool header = f.exchangesThisLink_++ == 0;
        const std::string &answer = header ? f.headerReply : f.fileReply;
        std::memcpy(reply, answer.data(), std::min(answer.size(), kReplyAreaSize));
        if (out != nullptr) {
            *out = 0x5EED;
        }
        return header ? f.headerResult : f.fileResult;
    }

    static void DisconnectDC(void *ctx) {
        FakeOutside &f = Self(ctx);
        f.calls.push_back("disconnect");
        if (!f.linkOpen_) {
            f.faults.push_back("disconnect without a link");
        }
        f.linkOpen_ = false;
    }

    static uint32_t ReadId(FakeOutside &f, const char *name, const std::string &id, uint32_t status,
                           int32_t *length, size_t expectedLength, uint8_t *out) {
        f.calls.push_back(name);
        if (length == nullptr || *length != static_cast<int32_t>(expectedLength)) {
            f.faults.push_back(std::string(name) + " length");
        }
        if ((status & 0xFF) == 0) {
            std::memcpy(out, id.data(), expectedLength);
        }
        return status;
    }

    static uint32_t ReadHpId(void *ctx, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t *length,
                             int32_t, uint8_t *out) {
        FakeOutside &f = Self(ctx);
        return ReadId(f, "hp", f.hp, f.hpStatus, length, kHpLength, out);
    }

    static uint32_t ReadSdId(void *ctx, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t *length,
                             int32_t, uint8_t *out) {
        FakeOutside &f = Self(ctx);
        return ReadId(f, "sd", f.sd, f.sdStatus, length, kSdLength, out);
    }

    static uint32_t ReadClock(void *ctx, int32_t, uint8_t *clock) {
        FakeOutside &f = Self(ctx);
        f.calls.push_back("clock");
        if ((f.clockStatus & 0xFF) == 0) {
            std::memcpy(clock, f.clock, kReaderClockSize);
        }
        return f.clockStatus;
    }

    static uint32_t SignBlock(void *ctx, int32_t, int32_t *length, uint8_t *block) {
        FakeOutside &f = Self(ctx);
        f.calls.push_back("sign");
        if (length == nullptr || *length != static_cast<int32_t>(kSignBlockSize)) {
            f.faults.push_back("sign length");
        }
        if ((f.signStatus & 0xFF) == 0) {
            for (size_t i = 0; i < kSignBlockSize; ++i) {
                block[i] ^= kSignMask;
            }
        }
        return f.signStatus;
    }

    static void Sha1(void *ctx, int32_t count, const uint8_t *bytes, uint8_t *digest) {
        FakeOutside &f = Self(ctx);
        f.calls.push_back("sha");
        f.digestInput.assign(reinterpret_cast<const char *>(bytes), static_cast<size_t>(count));
        FakeDigest(bytes, static_cast<size_t>(count), digest);
    }

    static void ShowMessage(void *ctx, const char *text, const char *caption, uint32_t flags) {
        FakeOutside &f = Self(ctx);
        f.calls.push_back("box");
        f.boxes.push_back({text, caption, flags});
    }

    static void Trace(void *ctx, const char *line) { Self(ctx).trace.push_back(line); }

    static void *Allocate(void *ctx, size_t bytes) {
        FakeOutside &f = Self(ctx);
        f.calls.push_back("alloc");
        f.allocRequests.push_back(bytes);
        if (f.heapFails || (bytes > f.heapLimit && !f.oversizeGetsToken)) {
            return nullptr;
        }
        void *block = std::malloc(bytes > f.heapLimit ? 16 : (bytes == 0 ? 1 : bytes));
        if (block != nullptr) {
            ++f.allocations;
            f.live.insert(block);
        }
        return block;
    }

    static void Release(void *ctx, void *block) {
        FakeOutside &f = Self(ctx);
        f.calls.push_back("release");
        if (f.live.erase(block) == 0) {
            f.faults.push_back("release of a block not handed out");
            return;
        }
        ++f.releases;
        std::free(block);
    }

    static FileReadResult ReadWholeFile(void *ctx, const char *path, uint8_t *buffer, size_t capacity,
                                        size_t *length) {
        FakeOutside &f = Self(ctx);
        f.calls.push_back("read");
        f.readCapacities.push_back(capacity);
        if (f.pretendFileLength) {
            *length = *f.pretendFileLength;
            return FileReadResult::kOk;
        }
        return StdReadWholeFile(nullptr, path, buffer, capacity, length);
    }
};

}  // namespace tarvex::fake

#endif
