// The upload session against outside slots that fail on request: the N-th
// call that can fail does fail, once, and N rises until the upload gets
// through. Every way out must leave the heap, the descriptors and the link
// as it found them. The heap is the C runtime's and the data file is read
// from disk through the slot the DLLs use, so what is counted is real.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "include/tarvex.h"
#include "tests/robust/open_fds.h"
#include "upload/big5_texts.h"
#include "upload/session.h"
#include "upload/upload_outside.h"

namespace {

using tarvex::FileReadResult;
using tarvex::UploadOutside;

const std::string kFileReply = "00<ln=0><ln=0><ln=14>20240131235959<ln=1>3<ln=1>5<ln=14>20240201000102<E>";

class SweepOutside {
public:
    explicit SweepOutside(int failAt) : failAt_(failAt) {}
    ~SweepOutside() {
        for (void *b : live) std::free(b);
    }

    std::vector<std::string> failable;  // the failable calls, in order
    std::vector<std::string> boxes;     // captions
    std::set<void *> live;
    int connects = 0, disconnects = 0, allocations = 0;

    UploadOutside Table() {
        UploadOutside t{};
        t.ctx = this;
        t.ConnectDC = [](void *c, const char *, const char *) -> int32_t {
            SweepOutside &s = Self(c);
            if (s.Fails("connect")) return 0;
            ++s.connects;
            return 1;
        };
        t.Exchange = [](void *c, int32_t, const void *, char *reply, int32_t *) -> uint8_t {
            SweepOutside &s = Self(c);
            const bool header = s.exchanges_++ == 0;
            if (s.Fails(header ? "st1 header" : "st1 file")) return 0;  // nothing written
            const std::string answer = header ? "00OK" : kFileReply;
            std::memcpy(reply, answer.data(), answer.size());
            return 1;
        };
        t.DisconnectDC = [](void *c) { ++Self(c).disconnects; };
        t.ReaderReadHpId = [](void *c, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t *, int32_t,
                              uint8_t *out) -> uint32_t {
            if (Self(c).Fails("hp")) return 1;
            std::memcpy(out, "HP00000001", 10);
            return 0;
        };
        t.ReaderReadSdId = [](void *c, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t *, int32_t,
                              uint8_t *out) -> uint32_t {
            if (Self(c).Fails("sd")) return 1;
            std::memcpy(out, "SD0000000001", 12);
            return 0;
        };
        t.ReaderReadClock = [](void *c, int32_t, uint8_t *clock) -> uint32_t {
            if (Self(c).Fails("clock")) return 0x81;
            const uint8_t bcd[8] = {0x58, 0x59, 0x23, 0x29, 0x02, 0x24, 0, 0};
            std::memcpy(clock, bcd, sizeof bcd);
            return 0;
        };
        t.ReaderSignBlock = [](void *c, int32_t, int32_t *, uint8_t *) -> uint32_t {
            return Self(c).Fails("sign") ? 1 : 0;
        };
        t.Sha1 = [](void *, int32_t, const uint8_t *, uint8_t *digest) { std::memset(digest, 0x11, 20); };
        t.ShowMessage = [](void *c, const char *, const char *caption, uint32_t) {
            Self(c).boxes.push_back(caption);
        };
        t.Trace = [](void *, const char *) {};
        t.Allocate = [](void *c, size_t bytes) -> void * {
            SweepOutside &s = Self(c);
            if (s.Fails("alloc")) return nullptr;
            void *b = tarvex::StdAllocate(nullptr, bytes);
            if (b != nullptr) {
                s.live.insert(b);
                ++s.allocations;
            }
            return b;
        };
        t.Release = [](void *c, void *b) {
            SweepOutside &s = Self(c);
            EXPECT_EQ(s.live.erase(b), 1u) << "release of a block not handed out";
            tarvex::StdRelease(nullptr, b);
        };
        t.ReadWholeFile = [](void *c, const char *path, uint8_t *buffer, size_t capacity, size_t *length) {
            if (Self(c).Fails("read")) return FileReadResult::kCannotRead;
            return tarvex::StdReadWholeFile(nullptr, path, buffer, capacity, length);
        };
        return t;
    }

private:
    int failAt_;
    int exchanges_ = 0;

    static SweepOutside &Self(void *c) { return *static_cast<SweepOutside *>(c); }
    bool Fails(const char *call) {
        failable.push_back(call);
        return static_cast<int>(failable.size()) == failAt_;
    }
};

struct Expected {
    const char *call;  // the call that fails at this N
    int32_t code;
    const char *box;   // caption of the one box, or nullptr
};

TEST(SessionSweep, EachOutsideCallFailingInTurnLeavesNothingBehind) {
    char dir[] = "/tmp/robust-sweep-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/data.bin";
    std::ofstream(file, std::ios::binary) << "HELLO";

    // The failable calls of one upload in order, and what failing each gives.
    const std::string kDone = tarvex::big5::kUploadDoneCaption;
    const Expected table[] = {
        {"connect", UPLOAD_ERR_CONNECT, tarvex::big5::kErrorCaption},
        {"hp", UPLOAD_ERR_READ_HP, nullptr},
        {"sd", UPLOAD_ERR_READ_SD, nullptr},
        {"clock", UPLOAD_ERR_READER_CLOCK, nullptr},
        {"sign", UPLOAD_ERR_SIGN, nullptr},
        {"st1 header", UPLOAD_ERR_NOT_ACCEPTED, nullptr},
        {"alloc", UPLOAD_ERR_NO_MEMORY, tarvex::big5::kErrorMessageCaption},
        {"read", UPLOAD_ERR_READ_FILE, nullptr},
        {"st1 file", UPLOAD_ERR_SEND_FILE, nullptr},
    };

    const auto fdsBefore = robust::OpenFds();
    int failAt = 1;
    for (;; ++failAt) {
        ASSERT_LE(failAt, 20) << "the upload never got through";
        SCOPED_TRACE("failing call " + std::to_string(failAt));
        SweepOutside outside(failAt);
        const int32_t code = tarvex::RunUpload(outside.Table(), file.c_str(), "5", "3");

        EXPECT_TRUE(outside.live.empty()) << "a heap block outlived the call";
        EXPECT_LE(outside.allocations, 1);
        EXPECT_EQ(outside.disconnects, outside.connects) << "link left open or closed twice";
        EXPECT_EQ(robust::NewFds(fdsBefore, robust::OpenFds()), "");
        ASSERT_LE(outside.boxes.size(), 1u);

        const bool failed = static_cast<int>(outside.failable.size()) >= failAt;
        if (!failed) {
            EXPECT_EQ(code, UPLOAD_OK);
            EXPECT_EQ(outside.boxes, std::vector<std::string>{kDone});
            EXPECT_EQ(outside.allocations, 1);
            break;
        }
        ASSERT_LE(static_cast<size_t>(failAt), std::size(table));
        const Expected &e = table[failAt - 1];
        EXPECT_EQ(outside.failable.back(), e.call) << "the failing call ends the upload";
        EXPECT_EQ(code, e.code) << e.call;
        if (e.box != nullptr) {
            EXPECT_EQ(outside.boxes, std::vector<std::string>{e.box});
        } else {
            EXPECT_TRUE(outside.boxes.empty());
        }
    }
    EXPECT_EQ(static_cast<size_t>(failAt), std::size(table) + 1) << "every failable call was failed once";
    std::remove(file.c_str());
    rmdir(dir);
}

}  // namespace
