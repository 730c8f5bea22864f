// The upload session against the recording fake: every failure of the
// table in tests/support, the ways through that still succeed, the order of
// the calls, the link and the buffer on each way out, the boxes.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "include/tarvex.h"
#include "tests/support/big5_expected.h"
#include "tests/support/upload_faults.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/upload_fake.h"
#include "tests/support/upload_failures.h"
#include "upload/session.h"
#include "tests/support/table_rows.h"

namespace support = ky::support;

namespace tarvex {
namespace {

using ky::support::FaultMode;
using ky::support::Names;
using support::DataFile;
using support::UploadFailure;
using support::UploadFake;
using support::UploadFaults;
using support::UploadSlot;
using support::Words;

// Entries 2..5 carry upload time, count, size and receive time.
const std::string kFileReply =
    "00<len=0,id=a0><len=0,id=a1><len=14,id=ut>20240131235959<len=1,id=rs>3"
    "<len=1,id=sz>5<len=14,id=rt>20240201000102<E>";

// The caption of a finished upload, and the summary of kFileReply.
const std::string kDoneCaption = support::big5::kUploadDoneCaption;
// The stamps of kFileReply regrouped: the 14 digits 20240131235959 must show as 2024-01-31
// 23:59:59, while the count 3 and the size 5 pass through as they are.
const std::string kSummary =
    support::big5::Summary("2024-01-31 23:59:59", "3", "5", "2024-02-01 00:01:02");

// The first st1 carries the header and the second the file. The buffer is asked for only once the
// header is accepted, and both the buffer and the link are given back before the box appears.
const std::vector<std::string> kSuccess =
    Words("connect hp sd clock sha sign st1 alloc read st1 release disconnect box");

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override { Fresh(); }

    // A new fake, and the failing wrapper around it, for each case of a table.
    UploadFake &Fresh() {
        wrapper_.reset();
        fake_ = std::make_unique<UploadFake>();
        fake_->fileReply = kFileReply;
        wrapper_ = std::make_unique<UploadFaults>(fake_->Table());
        return *fake_;
    }

    // file, size and count may each be null; the tables below pass null on purpose. The call goes
    // through whichever wrapper is current, so a fault must be set after Fresh().
    int32_t Run(const char *file, const char *size, const char *count) {
        return RunUpload(wrapper_->Table(), file, size, count);
    }

    // Nothing may be left allocated and no rule of the outside broken.
    void ExpectClean() {
        // Printing the list puts the broken rules themselves into the failure message.
        EXPECT_TRUE(fake_->faults.empty()) << ::testing::PrintToString(fake_->faults);
        EXPECT_TRUE(fake_->live.empty());
        EXPECT_EQ(fake_->allocations, fake_->releases);
        for (const support::ExchangeCall &e : fake_->exchanges) {
            EXPECT_TRUE(e.areaWasBlank) << "st1 was given a reply area not set to 200 spaces";
        }
    }

    // A new data file holding bytes.
    std::string WriteFile(const std::string &bytes) {
        // The counter gives each file its own name, data0, data1 and so on, and Fresh() does not
        // reset it, so one case never reads what another wrote.
        return dir_.Write("data" + std::to_string(files_++), bytes);
    }

    ky::support::ScratchDir dir_;
    int files_ = 0;
    std::unique_ptr<UploadFake> fake_;
    std::unique_ptr<UploadFaults> wrapper_;
};

TEST_F(SessionTest, EveryFailureEndsWithItsCodeAndCleansUp) {
    for (const UploadFailure &row : support::Rows(support::UploadFailures())) {
        SCOPED_TRACE(row.name);
        Fresh();
        if (row.answers != nullptr) {
            row.answers(*fake_);
        }
        wrapper_->Fail(row.fault);
        const std::string path = support::PrepareDataFile(row.file, dir_.path());
        const int32_t code =
            Run(row.file == DataFile::kNoPath ? nullptr : path.c_str(), row.size, "3");

        EXPECT_EQ(code, row.code);
        EXPECT_EQ(Names(wrapper_->Calls()), Words(row.calls.c_str()));
        EXPECT_EQ(wrapper_->Fired().size(), row.fault.nth > 0 ? 1u : 0u)
            << "the fault did not happen";
        ExpectClean();
        if (row.buffer < 0) {
            EXPECT_TRUE(wrapper_->allocRequests.empty());
        } else {
            EXPECT_EQ(wrapper_->allocRequests,
                      std::vector<size_t>{static_cast<size_t>(row.buffer)});
        }
        EXPECT_TRUE(fake_->trace.empty()) << "no reply is parsed on a failure";
        if (row.box == support::Box::kNone) {
            EXPECT_TRUE(fake_->boxes.empty());
        } else {
            ASSERT_EQ(fake_->boxes.size(), 1u);
            EXPECT_EQ(fake_->boxes[0].caption, support::TextsOf(row.box).caption);
            EXPECT_EQ(fake_->boxes[0].text, support::TextsOf(row.box).text);
            EXPECT_EQ(fake_->boxes[0].flags, 0u);
        }
    }
}

struct SuccessCase {
    const char *name;
    void (*setup)(UploadFake &);
    const char *size;
    const char *count;
    std::string bytes;
    size_t buffer;  // the allocation asked for
};

void Nothing(UploadFake &) {}

TEST_F(SessionTest, WaysThroughEndInTheSummaryWithTheFileSentAsItIs) {
    const std::vector<SuccessCase> cases = {
        {"plain", Nothing, "5", "3", "HELLO", 15},
        {"reader status 0x100 is success",
         [](UploadFake &f) { f.hpStatus = f.sdStatus = f.clockStatus = f.signStatus = 0x100; }, "5",
         "3", "HELLO", 15},
        {"header st1 status 0 ignored when the reply says OK",
         [](UploadFake &f) { f.headerResult = 0; }, "5", "3", "HELLO", 15},
        {"file exchange returns 0x80", [](UploadFake &f) { f.fileResult = 0x80; }, "5", "3",
         "HELLO", 15},
        {"file exchange returns 0xFF", [](UploadFake &f) { f.fileResult = 0xFF; }, "5", "3",
         "HELLO", 15},
        {"file exactly fills the buffer", Nothing, "5", "3", "0123456789ABCDE", 15},
        {"empty file", Nothing, "0", "0", "", 10},
        {"file shorter than the size text", Nothing, "512", "3", "HELLO", 522},
        {"size 007 gives 17 bytes", Nothing, "007", "3", "HELLO", 17},
        {"size abc gives 10 bytes", Nothing, "abc", "3", "0123456789", 10},
        {"no size or count text", Nothing, nullptr, nullptr, "0123456789", 10},
        {"line ends, Ctrl-Z and zero bytes", Nothing, "8", "1",
         std::string("a\r\nb\n\x1A\0\xFF", 8), 18},
    };
    for (const SuccessCase &c : support::Rows(cases)) {
        SCOPED_TRACE(c.name);
        Fresh();
        c.setup(*fake_);
        const std::string path = WriteFile(c.bytes);
        EXPECT_EQ(Run(path.c_str(), c.size, c.count), UPLOAD_OK);
        EXPECT_EQ(Names(wrapper_->Calls()), kSuccess);
        ExpectClean();
        EXPECT_EQ(wrapper_->allocRequests, std::vector<size_t>{c.buffer});
        ASSERT_EQ(fake_->boxes.size(), 1u);
        EXPECT_EQ(fake_->boxes[0].caption, kDoneCaption);
        EXPECT_EQ(fake_->boxes[0].text, kSummary);
        EXPECT_EQ(fake_->boxes[0].flags, 0u);
        ASSERT_EQ(fake_->exchanges.size(), 2u);
        EXPECT_EQ(fake_->exchanges[1].bytes, c.bytes) << "the file went out changed";
        EXPECT_EQ(fake_->exchanges[1].count, static_cast<int32_t>(c.bytes.size()));
    }
}

TEST_F(SessionTest, SignedHeaderReachesTheLinkAndTheReplyBecomesTheSummary) {
    const std::string path = WriteFile("HELLO");
    ASSERT_EQ(Run(path.c_str(), "512", "003"), UPLOAD_OK);
    ExpectClean();

    // rs from the count text, sz from the size text, both canonical.
    EXPECT_EQ(fake_->digestInput,
              "HP12345678SD1234567890"
              "20240131235959"
              "3"
              "512");

    // The module signed 0x6A, 105 zeros, 0x01, the digest, 0xBC.
    ASSERT_EQ(fake_->signCalls.size(), 1u);
    std::string block = "\x6A" + std::string(105, '\0') + "\x01" + fake_->digestGiven + "\xBC";
    EXPECT_EQ(fake_->signCalls[0].block, block);
    for (char &b : block) {
        b = static_cast<char>(b ^ support::kSignMask);
    }
    const std::string header =
        "01<hp=10>HP12345678<sd=12>SD1234567890<dt=14>20240131235959"
        "<rs=1>3<sz=3>512<ds=128>" +
        block + "<vn=1>1<E>";
    ASSERT_EQ(fake_->exchanges.size(), 2u);
    EXPECT_EQ(fake_->exchanges[0].count, static_cast<int32_t>(header.size()));
    EXPECT_EQ(fake_->exchanges[0].bytes, header);
    EXPECT_EQ(fake_->exchanges[1].bytes, "HELLO");
    // One out value for both exchanges, and it is the call's own.
    EXPECT_NE(fake_->exchanges[0].out, nullptr);
    EXPECT_EQ(fake_->exchanges[0].out, fake_->exchanges[1].out);

    // The reply's 24 lines (two per pair, two pairs per record, six
    // records) reach the trace slot together, in one call.
    std::string lines;
    const char *const records[][2] = {{"0", "a0"}, {"0", "a1"}, {"14", "ut"},
                                      {"1", "rs"}, {"1", "sz"}, {"14", "rt"}};
    for (const auto &r : records) {
        lines += std::string("pTagVal[0].id=len\npTagVal[0].value=") + r[0] +
                 "\npTagVal[1].id=id\npTagVal[1].value=" + r[1] + "\n";
    }
    ASSERT_EQ(fake_->trace.size(), 1u);
    EXPECT_EQ(fake_->trace[0], lines);
    ASSERT_EQ(fake_->boxes.size(), 1u);
    EXPECT_EQ(fake_->boxes[0].text, kSummary);
}

TEST_F(SessionTest, ReplyWithoutRecordsStillEndsInTheSummaryBox) {
    fake_->fileReply = "00";
    const std::string path = WriteFile("HELLO");
    EXPECT_EQ(Run(path.c_str(), "5", "1"), UPLOAD_OK);
    ExpectClean();
    ASSERT_EQ(fake_->boxes.size(), 1u);
    EXPECT_EQ(fake_->boxes[0].caption, kDoneCaption);
}

TEST_F(SessionTest, HeaderReplyDecidesWhetherTheFileGoes) {
    // The reply rule itself is reply_test's; here only that the session
    // follows it, whatever st1 returned.
    for (const bool accepted : support::Rows({true, false})) {
        SCOPED_TRACE(accepted ? "accepted" : "refused");
        Fresh();
        fake_->headerReply = accepted ? "00BOOKED" : std::string("00\0OK", 5);
        fake_->headerResult = accepted ? 0 : 1;
        const std::string path = WriteFile("HELLO");
        EXPECT_EQ(Run(path.c_str(), "5", "1"), accepted ? UPLOAD_OK : UPLOAD_ERR_NOT_ACCEPTED);
        EXPECT_EQ(wrapper_->Count(UploadSlot::kDisconnectDC), 1u);
        EXPECT_EQ(wrapper_->Count(UploadSlot::kAllocate), accepted ? 1u : 0u);
        ExpectClean();
    }
}

TEST_F(SessionTest, FileBeyondTheExchangeCountIsTooLong) {
    // A size text of INT32_MAX gives a buffer that could hold more than st1
    // can be told; such a file must not reach st1 with a wrapped count.
    fake_->oversizeGetsToken = true;
    // The cast comes before the addition, which would overflow in int32_t. The claimed length,
    // 2147483648, is below the 2147483657 bytes that the size text asks for, so the buffer check
    // alone would let it through.
    fake_->pretendLength = [](size_t) { return static_cast<size_t>(INT32_MAX) + 1; };
    const std::string path = WriteFile("");
    EXPECT_EQ(Run(path.c_str(), "2147483647", "1"), UPLOAD_ERR_FILE_TOO_LONG);
    EXPECT_EQ(Names(wrapper_->Calls()),
              Words("connect hp sd clock sha sign st1 alloc read release disconnect"));
    ExpectClean();
}

TEST_F(SessionTest, ReadThatClaimsMoreThanTheBufferIsTooLong) {
    // One byte too many: the size text 5 gives a 15-byte buffer, and the read claims 16.
    fake_->pretendLength = [](size_t capacity) { return capacity + 1; };
    const std::string path = WriteFile("HELLO");
    EXPECT_EQ(Run(path.c_str(), "5", "1"), UPLOAD_ERR_FILE_TOO_LONG);
    EXPECT_EQ(fake_->exchanges.size(), 1u) << "nothing past the header went out";
    ExpectClean();
}

TEST_F(SessionTest, CallAfterASendFailureConnectsAfresh) {
    const std::string path = WriteFile("HELLO");
    fake_->fileResult = 0;
    ASSERT_EQ(Run(path.c_str(), "5", "1"), UPLOAD_ERR_SEND_FILE);
    fake_->fileResult = 1;
    wrapper_ = std::make_unique<UploadFaults>(fake_->Table());  // a fresh log, the same fake
    EXPECT_EQ(Run(path.c_str(), "5", "1"), UPLOAD_OK);
    EXPECT_EQ(Names(wrapper_->Calls()), kSuccess);
    EXPECT_EQ(fake_->allocations, 2u);
    ExpectClean();
}

TEST_F(SessionTest, LinkThatStaysDownFailsEveryLaterUploadAtItsHeader) {
    const std::string path = WriteFile("HELLO");
    wrapper_->Fail({UploadSlot::kExchange, 2, 0, FaultMode::kFromThenOn});
    EXPECT_EQ(Run(path.c_str(), "5", "1"), UPLOAD_ERR_SEND_FILE);
    for (int again = 0; again < 2; ++again) {
        EXPECT_EQ(Run(path.c_str(), "5", "1"), UPLOAD_ERR_NOT_ACCEPTED);
    }
    EXPECT_EQ(wrapper_->Fired().size(), 3u);
    EXPECT_EQ(wrapper_->Count(UploadSlot::kDisconnectDC), 3u) << "each call closes its own link";
    EXPECT_EQ(wrapper_->Count(UploadSlot::kAllocate), 1u) << "no buffer after a refused header";
    EXPECT_TRUE(fake_->boxes.empty());
    ExpectClean();
}

}  // namespace
}  // namespace tarvex
