// libTarvex.so as a host sees it, against the stand-in Lumbra: the
// pass-through export, the box on standard output, the table wiring.
//
// This executable links Tarvex before Lumbra, so its own reference to
// kyVerifySAMDC (and RTLD_DEFAULT) binds to Tarvex's export: the case in
// which a naive pass-through would find itself and recurse.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "include/tarvex.h"
#include "sim/standins/lumbra/lumbra_standin.h"
#include "upload/big5_texts.h"
#include "upload/binding/message_box.h"
#include "tests/support/table_rows.h"

namespace {

using VerifyFn = int32_t (*)(const char *, int32_t, unsigned char *);

struct Counters {
    int32_t connects = 0;
    int32_t disconnects = 0;
    int32_t verifies = 0;
};

Counters ReadCounters() {
    Counters c;
    LumbraStandinCounters(&c.connects, &c.disconnects, &c.verifies);
    return c;
}

VerifyFn VerifyIn(const char *library) {
    void *handle = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) {
        return nullptr;
    }
    void *fn = dlsym(handle, "kyVerifySAMDC");
    dlclose(handle);
    return reinterpret_cast<VerifyFn>(fn);
}

struct VerifyCase {
    const char *name;
    const char *id;
    int32_t challenge;
};

const std::vector<VerifyCase> kVerifyCases = {
    {"ordinary id", "SAM0000000001", 0x12345678},
    {"empty id", "", 7},
    {"negative challenge", "X", -1},
};

TEST(TarvexVerifySAMDC, EveryEntryReachesLumbrasFunctionWithTheArgumentsAsGiven) {
    const VerifyFn tarvex = VerifyIn("libTarvex.so");
    const VerifyFn lumbra = VerifyIn("libLumbra.so");
    ASSERT_NE(tarvex, nullptr);
    ASSERT_NE(lumbra, nullptr);
    ASSERT_NE(tarvex, lumbra) << "Tarvex must export a kyVerifySAMDC of its own";
    // The premise of this executable: the first definition is Tarvex's.
    ASSERT_EQ(reinterpret_cast<VerifyFn>(dlsym(RTLD_DEFAULT, "kyVerifySAMDC")), tarvex);

    const struct {
        const char *name;
        VerifyFn fn;
    } entries[] = {{"linked name", &kyVerifySAMDC}, {"Tarvex's export", tarvex}};

    for (const auto &entry : ky::support::Rows(entries)) {
        for (const VerifyCase &c : ky::support::Rows(kVerifyCases)) {
            SCOPED_TRACE(std::string(entry.name) + ", " + c.name);
            // What Lumbra's own function answers, called directly; the fills
            // differ, so a response neither call wrote cannot match.
            unsigned char want[8];
            std::memset(want, 0x33, sizeof want);
            const int32_t expected = lumbra(c.id, c.challenge, want);
            unsigned char got[10];
            std::memset(got, 0xCC, sizeof got);

            const Counters before = ReadCounters();
            const int32_t result = entry.fn(c.id, c.challenge, got);
            const Counters after = ReadCounters();

            EXPECT_EQ(result, expected);
            EXPECT_EQ(std::memcmp(got, want, 8), 0);
            EXPECT_EQ(got[8], 0xCC) << "wrote past the 8-byte response";
            EXPECT_EQ(after.verifies, before.verifies + 1) << "Lumbra's function ran once";
            EXPECT_EQ(after.connects, before.connects) << "the pass-through touched the link";
            EXPECT_EQ(after.disconnects, before.disconnects) << "the pass-through touched the link";
        }
    }
}

// The names libTarvex.so defines for others to bind, as nm lists them.
std::vector<std::string> DefinedDynamicSymbols(const char *library) {
    const std::string cmd = std::string("LC_ALL=C '") + KY_NM +
                            "' -D --defined-only --format=just-symbols '" + library + "'";
    std::vector<std::string> names;
    FILE *nm = popen(cmd.c_str(), "r");
    if (nm == nullptr) {
        return names;
    }
    char line[256];
    while (std::fgets(line, sizeof line, nm) != nullptr) {
        names.emplace_back(line, std::strcspn(line, "\n"));
    }
    EXPECT_EQ(pclose(nm), 0) << cmd;
    return names;
}

TEST(TarvexExports, OnlyTheTwoCallsOfTheDll) {
    // The core and the thunk's target stay inside: nothing else is defined.
    EXPECT_EQ(DefinedDynamicSymbols(KY_TARVEX_SO),
              (std::vector<std::string>{"kyUploadData", "kyVerifySAMDC"}));
}

TEST(TarvexUpload, FailedConnectShowsItsBoxAndTouchesNothingElse) {
    // The stand-in's switch: kyConnectDC returns this value and connects nowhere.
    setenv("LUMBRA_SIM_CONNECT_RESULT", "2", 1);
    setenv("LUMBRA_SIM_QUIET", "1", 1);
    const Counters before = ReadCounters();
    ::testing::internal::CaptureStdout();
    const int32_t code = kyUploadData("/nonexistent", "1", "1");
    const std::string out = ::testing::internal::GetCapturedStdout();
    const Counters after = ReadCounters();
    unsetenv("LUMBRA_SIM_CONNECT_RESULT");
    unsetenv("LUMBRA_SIM_QUIET");

    EXPECT_EQ(code, UPLOAD_ERR_CONNECT);
    EXPECT_EQ(out, "[錯誤] 連線失敗!\n");
    EXPECT_EQ(after.connects, before.connects + 1);
    EXPECT_EQ(after.disconnects, before.disconnects);
}

// The native box: caption and text from Big5 to UTF-8, one line per line.
TEST(NativeMessageBox, PrintsBig5AsUtf8LinesUnderTheCaption) {
    struct BoxCase {
        const char *name;
        std::string text;
        const char *caption;
        std::string printed;
    };
    const std::string summary =
        std::string(tarvex::big5::kSummaryUploadTime) + "2024-01-31 23:59:59\n" +
        tarvex::big5::kSummaryRecordCount + "3" + tarvex::big5::kSummaryRecordWord + "\n" +
        tarvex::big5::kSummaryFileSize + "512" + tarvex::big5::kSummaryBytesWord + "\n" +
        tarvex::big5::kSummaryReceiveTime + "2024-02-01 00:01:02\n";
    const std::vector<BoxCase> cases = {
        // The caption's last byte is 0x5C, a backslash in ASCII.
        {"summary", summary, tarvex::big5::kUploadDoneCaption,
         "[資料傳送成功] 上傳時間:2024-01-31 23:59:59\n"
         "[資料傳送成功] 上傳筆數:3筆\n"
         "[資料傳送成功] 檔案大小:512 Bytes\n"
         "[資料傳送成功] 接收時間:2024-02-01 00:01:02\n"},
        {"out of memory", tarvex::big5::kNoMemory, tarvex::big5::kErrorMessageCaption,
         "[錯誤訊息] 空間不足!\n"},
        {"empty text", "", tarvex::big5::kErrorCaption, "[錯誤] \n"},
        {"a byte that is no Big5",
         "a\xFF"
         "b",
         tarvex::big5::kErrorCaption, "[錯誤] a?b\n"},
        {"a lead byte at the end", "ab\xA4", tarvex::big5::kErrorCaption, "[錯誤] ab?\n"},
    };
    for (const BoxCase &c : ky::support::Rows(cases)) {
        SCOPED_TRACE(c.name);
        ::testing::internal::CaptureStdout();
        tarvex::binding::ShowMessageBox(nullptr, c.text.c_str(), c.caption, 0);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
    }
}

}  // namespace
