/*
 * upload_fake.h - the one fake of the upload's outside table: it
 * answers as a test tells it to and keeps what each call was given.
 *
 * The link, the reader, the digest and the screen are fakes that also note
 * every rule of the outside libraries the caller breaks (st1 without a
 * link, a wrong length, a release of an unknown block) in `faults`. The
 * heap hands out real blocks of exactly the size asked, so the sanitizers
 * see any overrun; the data file is read from disk through the C runtime's
 * slot, as the DLLs read it, unless a test serves it from memory.
 *
 * It keeps what each call was given, not the order of the calls: wrap the
 * table in an UploadFaults for that log, and to make a call fail.
 */
#ifndef TESTS_SUPPORT_UPLOAD_FAKE_H
#define TESTS_SUPPORT_UPLOAD_FAKE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/upload_faults.h"
#include "upload/reply.h"
#include "upload/request.h"
#include "upload/upload_outside.h"

namespace ky::support {

using tarvex::FileReadResult;
using tarvex::kDigestSize;
using tarvex::kReaderClockSize;
using tarvex::UploadOutside;

struct ShownBox {
    std::string text;
    std::string caption;
    uint32_t flags;
};

struct ExchangeCall {
    int32_t count;
    std::string bytes;  // what was sent
    bool areaWasBlank;  // all 200 bytes were spaces on entry
    int32_t *out;
};

// What a Reader identifier slot received.
struct IdCall {
    int32_t args[5];  // a1..a5
    int32_t lengthAtCall;
    int32_t a7;
};

struct SignCall {
    int32_t a1;
    int32_t lengthAtCall;
    std::string block;  // the 128 bytes handed in
};

// The digest the fake SHA gives for an input: it depends on every byte.
void FakeDigest(const uint8_t *bytes, size_t count, uint8_t digest[kDigestSize]);

// The fake module "signs" by flipping bits, so the signature depends on the block.
inline constexpr uint8_t kSignMask = 0xA5;

// NOLINTNEXTLINE(clang-analyzer-optin.performance.Padding): grouped as a test reads them.
class UploadFake {
public:
    // --- What the outside answers -------------------------------------
    int32_t connectResult = 1;
    uint32_t hpStatus = 0;
    uint32_t sdStatus = 0;
    uint32_t clockStatus = 0;
    uint32_t signStatus = 0;
    std::string hp = "HP12345678";    // at least 10 bytes
    std::string sd = "SD1234567890";  // at least 12 bytes
    uint8_t clock[kReaderClockSize] = {0x59, 0x59, 0x23, 0x31, 0x01, 0x24, 0xEE, 0xEE};
    // The reply bytes st1 writes into the area (a zero only where the text
    // holds one), for the first and the second exchange on a link.
    std::string headerReply = "00OK";
    uint8_t headerResult = 1;
    std::string fileReply;
    uint8_t fileResult = 1;
    // Requests above this get no block, unless oversizeGetsToken hands out a
    // small real one instead (only together with pretendLength).
    size_t heapLimit = size_t{1} << 20;
    bool oversizeGetsToken = false;
    // When set, the data file is these bytes rather than the file on disk.
    std::optional<std::string> fileBytes;
    // When set, the read reports this length for the buffer's capacity,
    // whatever it holds, and touches nothing.
    std::function<size_t(size_t capacity)> pretendLength;

    // --- What happened ---------------------------------------------------
    std::vector<ExchangeCall> exchanges;
    std::vector<ShownBox> boxes;
    std::vector<std::string> trace;
    std::vector<IdCall> hpCalls, sdCalls;
    std::vector<int32_t> clockArgs;
    std::vector<SignCall> signCalls;
    std::string digestInput;
    std::string digestGiven;  // the 20 bytes the fake SHA returned
    std::set<void *> live;
    size_t allocations = 0;
    size_t releases = 0;
    std::vector<std::string> faults;  // rules of the outside the caller broke

    UploadFake() = default;
    UploadFake(const UploadFake &) = delete;
    UploadFake &operator=(const UploadFake &) = delete;
    ~UploadFake();

    UploadOutside Table() { return Seam<UploadSlot>::Direct<UploadFake>(this); }

private:
    friend struct Seam<UploadSlot>;

    bool linkOpen_ = false;
    size_t exchangesThisLink_ = 0;

    static UploadFake &Self(void *ctx) { return *static_cast<UploadFake *>(ctx); }
    // Reader ordinal 1 (hpSlot) or 2.
    uint32_t ReadId(bool hpSlot, const int32_t args[5], int32_t *length, int32_t a7, uint8_t *out);

    static int32_t ConnectDC(void *ctx, const char *address, const char *port);
    static uint8_t Exchange(void *ctx, int32_t count, const void *bytes, char *reply, int32_t *out);
    static void DisconnectDC(void *ctx);
    static uint32_t ReaderReadHpId(void *ctx, int32_t a1, int32_t a2, int32_t a3, int32_t a4,
                                   int32_t a5, int32_t *length, int32_t a7, uint8_t *out);
    static uint32_t ReaderReadSdId(void *ctx, int32_t a1, int32_t a2, int32_t a3, int32_t a4,
                                   int32_t a5, int32_t *length, int32_t a7, uint8_t *out);
    static uint32_t ReaderReadClock(void *ctx, int32_t a1, uint8_t *clock);
    static uint32_t ReaderSignBlock(void *ctx, int32_t a1, int32_t *length, uint8_t *block);
    static void Sha1(void *ctx, int32_t count, const uint8_t *bytes, uint8_t *digest);
    static void ShowMessage(void *ctx, const char *text, const char *caption, uint32_t flags);
    static void Trace(void *ctx, const char *line);
    static void *Allocate(void *ctx, size_t bytes);
    static void Release(void *ctx, void *block);
    static FileReadResult ReadWholeFile(void *ctx, const char *path, uint8_t *buffer,
                                        size_t capacity, size_t *length);
};

}  // namespace ky::support

#endif
