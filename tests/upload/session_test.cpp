// The upload session against a fake outside: every way through a call, the
// order of the calls, the link and the buffer on each way out, the boxes.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "include/tarvex.h"
#include "tests/upload/fake_outside.h"
#include "upload/big5_texts.h"
#include "upload/request.h"
#include "upload/session.h"

namespace tarvex {
namespace {

using fake::FakeOutside;
using Calls = std::vector<std::string>;

// Entries 2..5 carry upload time, count, size and receive time.
const std::string kFileReply =
    "00<len=0,id=a0><len=0,id=a1><len=14,id=ut>20240131235959<len=1,id=rs>3"
    "<len=1,id=sz>5<len=14,id=rt>20240201000102<E>";

std::string ExpectedSummary() {
    return std::string(big5::kSummaryUploadTime) + "2024-01-31 23:59:59\n" +
           big5::kSummaryRecordCount + "3" + big5::kSummaryRecordWord + "\n" +
           big5::kSummaryFileSize + "5" + big5::kSummaryBytesWord + "\n" +
           big5::kSummaryReceiveTime + "2024-02-01 00:01:02\n";
}

// The calls of a session that gets as far as the header exchange.
const Calls kThroughHeader = {"connect", "hp", "sd", "clock", "sha", "sign", "st1"};

Calls Then(const Calls &head, const Calls &tail) {
    Calls all = head;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
}

const Calls kSuccess = Then(kThroughHeader, {"alloc", "read", "st1", "release", "disconnect", "box"});

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/session_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        Fresh();
    }

    void TearDown() override {
        for (const std::string &path : files_) {
            std::remove(path.c_str());
        }
        rmdir(dir_.c_str());
    }

    std::string WriteFile(const std::string &bytes) {
        const std::string path = dir_ + "/data" + std::to_string(files_.size());
        std::FILE *f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f != nullptr) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        files_.push_back(path);
        return path;
    }

    // A new fake for each case of a table.
    FakeOutside &Fresh() {
        fake_ = std::make_unique<FakeOutside>();
        fake_->fileReply = kFileReply;
        return *fake_;
    }

    int32_t Run(const char *file, const char *size, const char *count) {
        return RunUpload(fake_->Table(), file, size, count);
    }

    // Nothing may be left allocated and no rule of the outside broken.
    void ExpectClean() {
        EXPECT_TRUE(fake_->faults.empty()) << ::testing::PrintToString(fake_->faults);
        EXPECT_TRUE(fake_->live.empty());
        EXPECT_EQ(fake_->allocations, fake_->releases);
        for (const fake::ExchangeCall &e : fake_->exchanges) {
            EXPECT_TRUE(e.areaWasBlank) << "st1 was given a reply area not set to 200 spaces";
        }
    }

    std::unique_ptr<FakeOutside> fake_;
    std::string dir_;
    std::vector<std::string> files_;
};

enum class Box { kNone, kConnect, kNoMemory, kSummary };
enum class File { kBytes, kMissing, kDirectory, kNull };

struct PathCase {
    const char *name;
    void (*setup)(FakeOutside &);
    int32_t code;
    Calls calls;
    Box box = Box::kNone;
    const char *size = "5";
    const char *count = "3";
    File file = File::kBytes;
    std::string bytes = "HELLO";
    int64_t buffer = 15;  // the allocation asked for; -1: none asked
};

void Nothing(FakeOutside &) {}

TEST_F(SessionTest, EveryPathEndsWithItsCodeAndCleansUp) {
    const std::vector<PathCase> cases = {
        {"success", Nothing, UPLOAD_OK, kSuccess, Box::kSummary},
        {"connect returns 0", [](FakeOutside &f) { f.connectResult = 0; }, UPLOAD_ERR_CONNECT,
         {"connect", "box"}, Box::kConnect, "5", "3", File::kBytes, "HELLO", -1},
        {"connect returns 2", [](FakeOutside &f) { f.connectResult = 2; }, UPLOAD_ERR_CONNECT,
         {"connect", "box"}, Box::kConnect, "5", "3", File::kBytes, "HELLO", -1},
        {"connect returns -1", [](FakeOutside &f) { f.connectResult = -1; }, UPLOAD_ERR_CONNECT,
         {"connect", "box"}, Box::kConnect, "5", "3", File::kBytes, "HELLO", -1},
        {"hp read fails", [](FakeOutside &f) { f.hpStatus = 1; }, UPLOAD_ERR_READ_HP,
         {"connect", "hp", "disconnect"}, Box::kNone, "5", "3", File::kBytes, "HELLO", -1},
        {"sd read fails", [](FakeOutside &f) { f.sdStatus = 0xFF; }, UPLOAD_ERR_READ_SD,
         {"connect", "hp", "sd", "disconnect"}, Box::kNone, "5", "3", File::kBytes, "HELLO", -1},
        {"clock read fails", [](FakeOutside &f) { f.clockStatus = 0x81; }, UPLOAD_ERR_READER_CLOCK,
         {"connect", "hp", "sd", "clock", "disconnect"}, Box::kNone, "5", "3", File::kBytes, "HELLO",
         -1},
        {"module refuses to sign", [](FakeOutside &f) { f.signStatus = 1; }, UPLOAD_ERR_SIGN,
         {"connect", "hp", "sd", "clock", "sha", "sign", "disconnect"}, Box::kNone, "5", "3",
         File::kBytes, "HELLO", -1},
        {"reader status 0x100 is success",
         [](FakeOutside &f) { f.hpStatus = f.sdStatus = f.clockStatus = f.signStatus = 0x100; },
         UPLOAD_OK, kSuccess, Box::kSummary},
        {"header refused", [](FakeOutside &f) { f.headerReply = "00NG"; }, UPLOAD_ERR_NOT_ACCEPTED,
         Then(kThroughHeader, {"disconnect"}), Box::kNone, "5", "3", File::kBytes, "HELLO", -1},
        {"header st1 status 0 ignored when the reply says OK",
         [](FakeOutside &f) { f.headerResult = 0; }, UPLOAD_OK, kSuccess, Box::kSummary},
        {"header st1 status 1 ignored when the reply lacks OK",
         [](FakeOutside &f) { f.headerReply = "00"; }, UPLOAD_ERR_NOT_ACCEPTED,
         Then(kThroughHeader, {"disconnect"}), Box::kNone, "5", "3", File::kBytes, "HELLO", -1},
        {"allocation fails", [](FakeOutside &f) { f.heapFails = true; }, UPLOAD_ERR_NO_MEMORY,
         Then(kThroughHeader, {"alloc", "box", "disconnect"}), Box::kNoMemory},
        {"size -10 leaves no room", Nothing, UPLOAD_ERR_NO_MEMORY,
         Then(kThroughHeader, {"box", "disconnect"}), Box::kNoMemory, "-10", "3", File::kBytes,
         "HELLO", -1},
        {"most negative size", Nothing, UPLOAD_ERR_NO_MEMORY,
         Then(kThroughHeader, {"box", "disconnect"}), Box::kNoMemory, "-2147483648", "3",
         File::kBytes, "HELLO", -1},
        {"largest size does not wrap", Nothing, UPLOAD_ERR_NO_MEMORY,
         Then(kThroughHeader, {"alloc", "box", "disconnect"}), Box::kNoMemory, "2147483647", "3",
         File::kBytes, "HELLO", 2147483657LL},
        {"file missing", Nothing, UPLOAD_ERR_READ_FILE,
         Then(kThroughHeader, {"alloc", "read", "release", "disconnect"}), Box::kNone, "5", "3",
         File::kMissing},
        {"file is a directory", Nothing, UPLOAD_ERR_READ_FILE,
         Then(kThroughHeader, {"alloc", "read", "release", "disconnect"}), Box::kNone, "5", "3",
         File::kDirectory},
        {"no file path", Nothing, UPLOAD_ERR_READ_FILE,
         Then(kThroughHeader, {"alloc", "release", "disconnect"}), Box::kNone, "5", "3", File::kNull},
        {"file one byte longer than the buffer", Nothing, UPLOAD_ERR_FILE_TOO_LONG,
         Then(kThroughHeader, {"alloc", "read", "release", "disconnect"}), Box::kNone, "5", "3",
         File::kBytes, "0123456789ABCDEF"},
        {"file exactly fills the buffer", Nothing, UPLOAD_OK, kSuccess, Box::kSummary, "5", "3",
         File::kBytes, "0123456789ABCDE"},
        {"empty file", Nothing, UPLOAD_OK, kSuccess, Box::kSummary, "0", "0", File::kBytes, "", 10},
        {"file shorter than the size text", Nothing, UPLOAD_OK, kSuccess, Box::kSummary, "512", "3",
         File::kBytes, "HELLO", 522},
        {"size 007 gives 17 bytes", Nothing, UPLOAD_OK, kSuccess, Box::kSummary, "007", "3",
         File::kBytes, "HELLO", 17},
        {"size abc gives 10 bytes", Nothing, UPLOAD_OK, kSuccess, Box::kSummary, "abc", "3",
         File::kBytes, "0123456789", 10},
        {"no size or count text", Nothing, UPLOAD_OK, kSuccess, Box::kSummary, nullptr, nullptr,
         File::kBytes, "0123456789", 10},
        {"file exchange returns 0", [](FakeOutside &f) { f.fileResult = 0; }, UPLOAD_ERR_SEND_FILE,
         Then(kThroughHeader, {"alloc", "read", "st1", "release", "disconnect"})},
        {"file exchange returns 1", [](FakeOutside &f) { f.fileResult = 1; }, UPLOAD_OK, kSuccess,
         Box::kSummary},
        {"file exchange returns 0x80", [](FakeOutside &f) { f.fileResult = 0x80; }, UPLOAD_OK,
         kSuccess, Box::kSummary},
        {"file exchange returns 0xFF", [](FakeOutside &f) { f.fileResult = 0xFF; }, UPLOAD_OK,
         kSuccess, Box::kSummary},
    };

    for (const PathCase &c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        c.setup(*fake_);

        std::string path;
        switch (c.file) {
        case File::kBytes: path = WriteFile(c.bytes); break;
        case File::kMissing: path = dir_ + "/no-such-file"; break;
        case File::kDirectory: path = dir_; break;
        case File::kNull: break;
        }
        const int32_t code = Run(c.file == File::kNull ? nullptr : path.c_str(), c.size, c.count);

        EXPECT_EQ(code, c.code);
        EXPECT_EQ(fake_->calls, c.calls);
        ExpectClean();
        if (c.buffer < 0) {
            EXPECT_TRUE(fake_->allocRequests.empty());
        } else {
            EXPECT_EQ(fake_->allocRequests, std::vector<size_t>{static_cast<size_t>(c.buffer)});
        }

        if (c.box == Box::kNone) {
            EXPECT_TRUE(fake_->boxes.empty());
            continue;
        }
        ASSERT_EQ(fake_->boxes.size(), 1u);
        const fake::ShownBox &box = fake_->boxes[0];
        EXPECT_EQ(box.flags, 0u);
        switch (c.box) {
        case Box::kConnect:
            EXPECT_EQ(box.caption, big5::kErrorCaption);
            EXPECT_EQ(box.text, big5::kConnectFailed);
            break;
        case Box::kNoMemory:
            EXPECT_EQ(box.caption, big5::kErrorMessageCaption);
            EXPECT_EQ(box.text, big5::kNoMemory);
            break;
        case Box::kSummary:
            EXPECT_EQ(box.caption, big5::kUploadDoneCaption);
            EXPECT_EQ(box.text, ExpectedSummary());
            ASSERT_EQ(fake_->exchanges.size(), 2u);
            EXPECT_EQ(fake_->exchanges[1].bytes, c.bytes) << "the file went out changed";
            EXPECT_EQ(fake_->exchanges[1].count, static_cast<int32_t>(c.bytes.size()));
            break;
        case Box::kNone: break;
        }
    }
}

TEST_F(SessionTest, SignedHeaderReachesTheLinkAndTheReplyBecomesTheSummary) {
    const std::string path = WriteFile("HELLO");
    ASSERT_EQ(Run(path.c_str(), "512", "003"), UPLOAD_OK);
    ExpectClean();

    // rs from the count text, sz from the size text, both canonical.
    EXPECT_EQ(fake_->digestInput, "HP12345678SD1234567890" "20240131235959" "3" "512");

    uint8_t digest[kDigestSize];
    fake::FakeDigest(reinterpret_cast<const uint8_t *>(fake_->digestInput.data()),
                     fake_->digestInput.size(), digest);
    uint8_t block[kSignBlockSize];
    BuildSignBlock(digest, block);
    std::string signature;
    for (uint8_t b : block) {
        signature.push_back(static_cast<char>(b ^ fake::kSignMask));
    }
    const std::string header = std::string("01<hp=10>HP12345678<sd=12>SD1234567890<dt=14>20240131235959"
                                           "<rs=1>3<sz=3>512<ds=128>") +
                               signature + "<vn=1>1<E>";
    ASSERT_EQ(fake_->exchanges.size(), 2u);
    EXPECT_EQ(fake_->exchanges[0].count, static_cast<int32_t>(header.size()));
    EXPECT_EQ(fake_->exchanges[0].bytes, header);
    EXPECT_EQ(fake_->exchanges[1].bytes, "HELLO");
    // One out value for both exchanges, and it is the call's own.
    EXPECT_NE(fake_->exchanges[0].out, nullptr);
    EXPECT_EQ(fake_->exchanges[0].out, fake_->exchanges[1].out);

    ASSERT_EQ(fake_->trace.size(), 24u);  // two lines per pair, two pairs per record, six records
    EXPECT_EQ(fake_->trace[0], "pTagVal[0].id=len\n");
    EXPECT_EQ(fake_->trace[1], "pTagVal[0].value=0\n");
    EXPECT_EQ(fake_->trace[23], "pTagVal[1].value=rt\n");
    ASSERT_EQ(fake_->boxes.size(), 1u);
    EXPECT_EQ(fake_->boxes[0].text, ExpectedSummary());
}

TEST_F(SessionTest, ReplyWithoutRecordsStillEndsInTheSummaryBox) {
    fake_->fileReply = "00";
    const std::string path = WriteFile("HELLO");
    EXPECT_EQ(Run(path.c_str(), "5", "1"), UPLOAD_OK);
    ExpectClean();
    ASSERT_EQ(fake_->boxes.size(), 1u);
    EXPECT_EQ(fake_->boxes[0].caption, big5::kUploadDoneCaption);
}

TEST_F(SessionTest, HeaderAcceptedOnlyWhenTheReplyHoldsCapitalOK) {
    struct ReplyCase {
        const char *name;
        std::string reply;
        bool accepted;
    };
    const std::vector<ReplyCase> cases = {
        {"OK at the start", "OK", true},
        {"OK after the prefix", "00OK", true},
        {"OK inside a word", "00BOOKED", true},
        {"OK in the last two bytes, no zero", std::string(198, 'x') + "OK", true},
        {"lower case", "00ok", false},
        {"mixed case", "00Ok oK", false},
        {"OK after a zero byte", std::string("00\0OK", 5), false},
        {"O in the last byte", std::string(199, 'x') + "O", false},
        {"nothing written", "", false},
    };
    for (const ReplyCase &c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        fake_->headerReply = c.reply;
        const std::string path = WriteFile("HELLO");
        EXPECT_EQ(Run(path.c_str(), "5", "1"), c.accepted ? UPLOAD_OK : UPLOAD_ERR_NOT_ACCEPTED);
        EXPECT_EQ(fake_->Count("disconnect"), 1u);
        EXPECT_EQ(fake_->Count("alloc"), c.accepted ? 1u : 0u);
        ExpectClean();
    }
}

TEST_F(SessionTest, FileBeyondTheExchangeCountIsTooLong) {
    // A size text of INT32_MAX gives a buffer that could hold more than st1
    // can be told; such a file must not reach st1 with a wrapped count.
    fake_->oversizeGetsToken = true;
    fake_->pretendFileLength = static_cast<size_t>(INT32_MAX) + 1;
    const std::string path = WriteFile("");
    EXPECT_EQ(Run(path.c_str(), "2147483647", "1"), UPLOAD_ERR_FILE_TOO_LONG);
    EXPECT_EQ(fake_->calls, Then(kThroughHeader, {"alloc", "read", "release", "disconnect"}));
    ExpectClean();
}

TEST_F(SessionTest, CallAfterASendFailureConnectsAfresh) {
    const std::string path = WriteFile("HELLO");
    fake_->fileResult = 0;
    ASSERT_EQ(Run(path.c_str(), "5", "1"), UPLOAD_ERR_SEND_FILE);
    fake_->fileResult = 1;
    fake_->calls.clear();
    EXPECT_EQ(Run(path.c_str(), "5", "1"), UPLOAD_OK);
    EXPECT_EQ(fake_->calls, kSuccess);
    EXPECT_EQ(fake_->allocations, 2u);
    ExpectClean();
}

// The C runtime's file read, as the DLLs use it.
struct ReadCase {
    const char *name;
    std::string contents;
    size_t capacity;
    FileReadResult result;
};

TEST_F(SessionTest, StdReadWholeFileReadsRawBytesAndKnowsWhenTheyDoNotFit) {
    const std::vector<ReadCase> cases = {
        {"fits with room", "abc", 10, FileReadResult::kOk},
        {"fits exactly", "abc", 3, FileReadResult::kOk},
        {"one byte too many", "abcd", 3, FileReadResult::kTooLong},
        {"empty", "", 10, FileReadResult::kOk},
        {"empty into nothing", "", 0, FileReadResult::kOk},
        {"one byte into nothing", "a", 0, FileReadResult::kTooLong},
        {"line ends, Ctrl-Z, zero, high bytes", std::string("a\r\nb\n\x1A\0\xFF", 8), 8,
         FileReadResult::kOk},
    };
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = WriteFile(c.contents);
        // Exactly the capacity, on the heap, so an overrun shows.
        std::vector<uint8_t> buffer(c.capacity);
        size_t length = 12345;
        EXPECT_EQ(StdReadWholeFile(nullptr, path.c_str(), buffer.data(), c.capacity, &length), c.result);
        if (c.result == FileReadResult::kOk) {
            EXPECT_EQ(length, c.contents.size());
            EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + length), c.contents);
        }
    }

    uint8_t buffer[16];
    size_t length = 0;
    EXPECT_EQ(StdReadWholeFile(nullptr, (dir_ + "/missing").c_str(), buffer, sizeof buffer, &length),
              FileReadResult::kCannotRead);
    EXPECT_EQ(StdReadWholeFile(nullptr, dir_.c_str(), buffer, sizeof buffer, &length),
              FileReadResult::kCannotRead);
    EXPECT_EQ(StdReadWholeFile(nullptr, nullptr, buffer, sizeof buffer, &length),
              FileReadResult::kCannotRead);
}

}  // namespace
}  // namespace tarvex
