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
#include "tests/support/upload_faults.h"
#include "tests/support/upload_fake.h"
#include "upload/big5_texts.h"
#include "upload/reply.h"
#include "upload/request.h"
#include "upload/session.h"

namespace support = ky::support;

namespace {

using namespace tarvex;

constexpr size_t kHeapLimit = 1 << 20;

struct Reply {
    std::string bytes;
    bool zero = false;

    // What st1 lays into the area: the bytes, and the zero after them when
    // there is room for it.
    std::string Area() const {
        return zero && bytes.size() < kReplyAreaSize ? bytes + '\0' : bytes;
    }
    // Whether the area then holds "OK" before its first zero byte (the
    // blanks after the bytes cannot be part of one).
    bool HoldsOK() const {
        const std::string area = Area();
        return std::string(area.c_str(), strnlen(area.c_str(), area.size())).find("OK") !=
               std::string::npos;
    }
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

// The fake answers as the script says; the heap and the unreadable file
// are failures of the wrapper around it.
struct Outside {
    explicit Outside(const Script &s) : faulty(fake.Table()) {
        fake.connectResult = s.connect;
        fake.hpStatus = s.status[0];
        fake.sdStatus = s.status[1];
        fake.clockStatus = s.status[2];
        fake.signStatus = s.status[3];
        fake.hp.assign(reinterpret_cast<const char *>(s.hp), kHpLength);
        fake.sd.assign(reinterpret_cast<const char *>(s.sd), kSdLength);
        std::memcpy(fake.clock, s.clock, kReaderClockSize);
        fake.headerResult = s.headerResult;
        fake.fileResult = s.fileResult;
        fake.headerReply = s.headerReply.Area();
        fake.fileReply = s.fileReply.Area();
        fake.heapLimit = kHeapLimit;
        fake.fileBytes = s.file;
        if (s.readMode == 3) {
            // A broken slot: the session must not trust it.
            fake.pretendLength = [](size_t capacity) { return capacity + 1; };
        }
        if (s.heapFails) {
            faulty.Fail({support::UploadSlot::kAllocate, 1, 0});
        }
        if (s.readMode == 1) {
            faulty.Fail({support::UploadSlot::kReadWholeFile, 1,
                         static_cast<int64_t>(FileReadResult::kCannotRead)});
        }
    }

    support::UploadFake fake;
    support::UploadFaults faulty;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const Script s(data, size);
    Outside o(s);
    const support::UploadFake &f = o.fake;
    const int32_t code = RunUpload(o.faulty.Table(), s.file.empty() && size % 2 ? nullptr : "data",
                                   s.size.c_str(), s.count.c_str());

    const std::set<int32_t> codes = {UPLOAD_OK,
                                     UPLOAD_ERR_CONNECT,
                                     UPLOAD_ERR_READ_HP,
                                     UPLOAD_ERR_READ_SD,
                                     UPLOAD_ERR_READER_CLOCK,
                                     UPLOAD_ERR_NOT_ACCEPTED,
                                     UPLOAD_ERR_SEND_FILE,
                                     UPLOAD_ERR_NO_MEMORY,
                                     UPLOAD_ERR_READ_FILE,
                                     UPLOAD_ERR_FILE_TOO_LONG};
    FUZZ_CHECK(codes.count(code) == 1);
    FUZZ_CHECK(f.faults.empty());
    const std::vector<std::string> calls = ky::support::Names(o.faulty.Calls());
    FUZZ_CHECK(!calls.empty() && calls[0] == "connect");
    const size_t disconnects =
        static_cast<size_t>(std::count(calls.begin(), calls.end(), "disconnect"));
    if (s.connect != 1) {
        FUZZ_CHECK(code == UPLOAD_ERR_CONNECT && calls.size() == 2 && calls[1] == "box");
    } else {
        FUZZ_CHECK(disconnects == 1);
    }
    for (const support::ShownBox &box : f.boxes) {
        FUZZ_CHECK(box.flags == 0);
        FUZZ_CHECK(box.text.size() < kReplyAreaSize);
    }
    if (o.faulty.Count(support::UploadSlot::kSha1) > 0) {
        FUZZ_CHECK(f.digestInput.size() >= 38 && f.digestInput.size() <= kDigestInputMax);
    }
    FUZZ_CHECK(f.live.empty());
    FUZZ_CHECK(f.allocations <= 1);
    const std::vector<support::ExchangeCall> &sent = f.exchanges;
    for (const support::ExchangeCall &e : sent) {
        FUZZ_CHECK(e.areaWasBlank);
    }
    if (sent.size() >= 1) {
        FUZZ_CHECK(sent[0].bytes.size() >= 219 && sent[0].bytes.size() <= kUploadHeaderMax);
        FUZZ_CHECK(sent[0].bytes.compare(0, 9, "01<hp=10>") == 0);
    }
    const bool headerAccepted = sent.size() >= 1 && s.headerReply.HoldsOK();
    if (sent.size() == 2) {
        FUZZ_CHECK(headerAccepted);
        FUZZ_CHECK(sent[1].bytes == s.file);
    }
    if (code == UPLOAD_OK) {
        FUZZ_CHECK(sent.size() == 2 && s.fileResult != 0);
        FUZZ_CHECK(f.boxes.size() == 1);
        FUZZ_CHECK(f.boxes[0].caption == big5::kUploadDoneCaption);
        FUZZ_CHECK(calls.back() == "box");
    } else {
        FUZZ_CHECK(f.trace.empty());
        if (code != UPLOAD_ERR_CONNECT && code != UPLOAD_ERR_NO_MEMORY) {
            FUZZ_CHECK(f.boxes.empty());
        }
    }
    if (!headerAccepted) {
        FUZZ_CHECK(f.allocations == 0 && sent.size() <= 1);
    }
    return 0;
}
