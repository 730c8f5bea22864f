// upload_fake.cpp - the fake's slots.
#include "tests/support/upload_fake.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "tests/support/upload_faults.h"
#include "upload/binding/std_outside.h"

namespace ky::support {

using namespace tarvex;  // the seam this support stands in for

namespace {

// Larger counts are recorded as faults rather than copied, so that a wrong
// count shows as a wrong record, not a crash.
constexpr int32_t kLargestSend = 1 << 20;

}  // namespace

void FakeDigest(const uint8_t *bytes, size_t count, uint8_t digest[kDigestSize]) {
    for (size_t i = 0; i < kDigestSize; ++i) {
        digest[i] = static_cast<uint8_t>(i * 7 + count);
    }
    for (size_t i = 0; i < count; ++i) {
        digest[i % kDigestSize] = static_cast<uint8_t>(digest[i % kDigestSize] * 31 + bytes[i]);
    }
}

UploadFake::~UploadFake() {
    for (void *block : live) {
        std::free(block);
    }
}

int32_t UploadFake::ConnectDC(void *ctx, const char *address, const char *port) {
    UploadFake &f = Self(ctx);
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

uint8_t UploadFake::Exchange(void *ctx, int32_t count, const void *bytes, char *reply,
                             int32_t *out) {
    UploadFake &f = Self(ctx);
    if (!f.linkOpen_) {
        f.faults.push_back("st1 without a link");
    }
    if (out == nullptr) {
        f.faults.push_back("st1 without its out value");
    }
    ExchangeCall call{count, std::string(), true, out};
    if (count > 0 && count <= kLargestSend && bytes != nullptr) {
        call.bytes.assign(static_cast<const char *>(bytes), static_cast<size_t>(count));
    } else if (count != 0) {
        f.faults.push_back("st1 given count " + std::to_string(count));
    }
    for (size_t i = 0; i < kReplyAreaSize; ++i) {
        call.areaWasBlank = call.areaWasBlank && reply[i] == ' ';
    }
    f.exchanges.push_back(call);
    const size_t nth = f.exchangesThisLink_++;
    if (nth >= 2) {
        f.faults.push_back("a third st1 on one link");
    }
    const bool header = nth == 0;
    const std::string &answer = header ? f.headerReply : f.fileReply;
    // The reply's bytes as the data centre sent them: a zero only where the
    // text holds one.
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result): st1 writes no terminator either.
    std::memcpy(reply, answer.data(), std::min(answer.size(), kReplyAreaSize));
    if (out != nullptr) {
        *out = 0x5EED;
    }
    return header ? f.headerResult : f.fileResult;
}

void UploadFake::DisconnectDC(void *ctx) {
    UploadFake &f = Self(ctx);
    if (!f.linkOpen_) {
        f.faults.push_back("disconnect without a link");
    }
    f.linkOpen_ = false;
}

uint32_t UploadFake::ReadId(bool hpSlot, const int32_t args[5], int32_t *length, int32_t a7,
                            uint8_t *out) {
    const char *name = SlotName(hpSlot ? UploadSlot::kReaderReadHpId : UploadSlot::kReaderReadSdId);
    const std::string &id = hpSlot ? hp : sd;
    const uint32_t status = hpSlot ? hpStatus : sdStatus;
    const size_t expected = hpSlot ? kHpLength : kSdLength;
    (hpSlot ? hpCalls : sdCalls)
        .push_back({{args[0], args[1], args[2], args[3], args[4]}, length ? *length : -1, a7});
    if (length == nullptr || *length != static_cast<int32_t>(expected)) {
        faults.push_back(std::string(name) + " length");
    }
    if ((status & 0xFF) == 0 && id.size() >= expected) {
        std::memcpy(out, id.data(), expected);
    }
    if (length != nullptr) {
        *length = 3;  // the library's business afterwards; the caller must not read it back
    }
    return status;
}

uint32_t UploadFake::ReaderReadHpId(void *ctx, int32_t a1, int32_t a2, int32_t a3, int32_t a4,
                                    int32_t a5, int32_t *length, int32_t a7, uint8_t *out) {
    const int32_t args[5] = {a1, a2, a3, a4, a5};
    return Self(ctx).ReadId(true, args, length, a7, out);
}

uint32_t UploadFake::ReaderReadSdId(void *ctx, int32_t a1, int32_t a2, int32_t a3, int32_t a4,
                                    int32_t a5, int32_t *length, int32_t a7, uint8_t *out) {
    const int32_t args[5] = {a1, a2, a3, a4, a5};
    return Self(ctx).ReadId(false, args, length, a7, out);
}

uint32_t UploadFake::ReaderReadClock(void *ctx, int32_t a1, uint8_t *clock) {
    UploadFake &f = Self(ctx);
    f.clockArgs.push_back(a1);
    if ((f.clockStatus & 0xFF) == 0) {
        std::memcpy(clock, f.clock, kReaderClockSize);
    }
    return f.clockStatus;
}

uint32_t UploadFake::ReaderSignBlock(void *ctx, int32_t a1, int32_t *length, uint8_t *block) {
    UploadFake &f = Self(ctx);
    f.signCalls.push_back(
        {a1, length ? *length : -1, std::string(reinterpret_cast<char *>(block), kSignBlockSize)});
    if (length == nullptr || *length != static_cast<int32_t>(kSignBlockSize)) {
        f.faults.push_back("sign length");
    }
    if ((f.signStatus & 0xFF) == 0) {
        for (size_t i = 0; i < kSignBlockSize; ++i) {
            block[i] ^= kSignMask;
        }
    }
    if (length != nullptr) {
        *length = 1;  // the caller must not read it back
    }
    return f.signStatus;
}

void UploadFake::Sha1(void *ctx, int32_t count, const uint8_t *bytes, uint8_t *digest) {
    UploadFake &f = Self(ctx);
    if (count < 0 || count > kLargestSend) {
        f.faults.push_back("sha given count " + std::to_string(count));
        return;
    }
    f.digestInput.assign(reinterpret_cast<const char *>(bytes), static_cast<size_t>(count));
    FakeDigest(bytes, static_cast<size_t>(count), digest);
    f.digestGiven.assign(reinterpret_cast<char *>(digest), kDigestSize);
}

void UploadFake::ShowMessage(void *ctx, const char *text, const char *caption, uint32_t flags) {
    UploadFake &f = Self(ctx);
    if (text == nullptr || caption == nullptr) {
        f.faults.push_back("a box without its text or caption");
        return;
    }
    f.boxes.push_back({text, caption, flags});
}

void UploadFake::Trace(void *ctx, const char *line) { Self(ctx).trace.push_back(line); }

void *UploadFake::Allocate(void *ctx, size_t bytes) {
    UploadFake &f = Self(ctx);
    if (bytes > f.heapLimit && !f.oversizeGetsToken) {
        return nullptr;
    }
    void *block = std::malloc(bytes > f.heapLimit ? 16 : (bytes == 0 ? 1 : bytes));
    if (block != nullptr) {
        ++f.allocations;
        f.live.insert(block);
    }
    return block;
}

void UploadFake::Release(void *ctx, void *block) {
    UploadFake &f = Self(ctx);
    if (f.live.erase(block) == 0) {
        f.faults.push_back("release of a block not handed out");
        return;
    }
    ++f.releases;
    std::free(block);
}

FileReadResult UploadFake::ReadWholeFile(void *ctx, const char *path, uint8_t *buffer,
                                         size_t capacity, size_t *length) {
    UploadFake &f = Self(ctx);
    if (f.pretendLength) {
        *length = f.pretendLength(capacity);
        return FileReadResult::kOk;
    }
    if (f.fileBytes) {
        const std::string &bytes = *f.fileBytes;
        // NOLINTNEXTLINE(bugprone-not-null-terminated-result): file bytes, not a text.
        std::memcpy(buffer, bytes.data(), std::min(bytes.size(), capacity));
        if (bytes.size() > capacity) {
            return FileReadResult::kTooLong;
        }
        *length = bytes.size();
        return FileReadResult::kOk;
    }
    return StdReadWholeFile(nullptr, path, buffer, capacity, length);
}

}  // namespace ky::support
