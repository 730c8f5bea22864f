// The doctor's lines: the layout scripts and the guide rely on, the fill of
// a message's {N}, the count of problems behind the exit status, and the
// names of the codes a child can end with.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "tests/support/table_rows.h"
#include "tools/cardreader-doctor/report.h"

namespace {

void Say(Report *report, MessageId id, const char *subject,
         std::initializer_list<const char *> args) {
    ReportSayArgs(report, id, subject, args.begin(), args.size());
}

void Collect(void *context, const char *text) { *static_cast<std::string *>(context) += text; }

struct Lines {
    std::string text;
    Report report{};
    Lines() {
        ReportSink sink{&text, Collect, nullptr, nullptr};
        ReportInit(&report, &sink);
    }
};

TEST(DoctorReport, LinesKeepTheirColumnsAndTheFixRepeatsTheSubject) {
    Lines out;
    ReportOk(&out.report, "Tarvex.dll", "version %s", "1.0.0.0");
    Say(&out.report, MSG_FILE_DAMAGED, "Lumbra.dll",
        {"C:\\H\\Lumbra.dll", "its import tables loop", "a good copy"});
    REPORT_SAY0(&out.report, MSG_UNSIGNED, "Morbel.dll");
    ReportSummary(&out.report);
    EXPECT_EQ(out.text,
              "  ok       Tarvex.dll   version 1.0.0.0\n"
              "  PROBLEM  Lumbra.dll   C:\\H\\Lumbra.dll is damaged: its import tables loop\n"
              "           Lumbra.dll   fix: replace C:\\H\\Lumbra.dll with a good copy\n"
              "  note     Morbel.dll   not signed (no Authenticode signature; a developer's build "
              "is not signed)\n"
              "1 problem found.\n");
    EXPECT_EQ(ReportStatus(&out.report), 1);
}

TEST(DoctorReport, AMessageOfItsOwnSubjectIgnoresTheCallers) {
    Lines out;
    Say(&out.report, MSG_CODE_PAGE, "ignored", {"1252"});
    EXPECT_EQ(out.text.rfind("  PROBLEM  code page    the ANSI code page is 1252, not 950", 0), 0u)
        << out.text;
}

TEST(DoctorReport, TheSummaryIsTheLastLineAndCountsOnlyProblems) {
    Lines out;
    ReportSummary(&out.report);
    EXPECT_EQ(out.text, "No problems found.\n");
    REPORT_SAY0(&out.report, MSG_NO_BIG5_FONT, nullptr);  // after the summary: not written
    ReportOk(&out.report, "x", "y");
    EXPECT_EQ(out.text, "No problems found.\n");
    EXPECT_EQ(ReportStatus(&out.report), 0);

    Lines many;
    for (int i = 0; i < 300; ++i) {
        REPORT_SAY0(&many.report, MSG_NO_BIG5_FONT, nullptr);
        REPORT_SAY0(&many.report, MSG_UNSIGNED, "n");
    }
    ReportSummary(&many.report);
    EXPECT_NE(many.text.find("\n300 problems found.\n"), std::string::npos);
    EXPECT_EQ(ReportStatus(&many.report), 254);  // 255 is the usage's
}

TEST(DoctorReport, ALineTooLongIsCutAndStillEnds) {
    Lines out;
    const std::string path(3 * REPORT_LINE_BYTES, 'p');
    Say(&out.report, MSG_FILE_NOT_PE, "x.dll", {path.c_str(), "", "y"});
    ASSERT_FALSE(out.text.empty());
    EXPECT_EQ(out.text.back(), '\n');
    EXPECT_NE(out.text.find("fix: replace ppp"), std::string::npos);
    EXPECT_LT(out.text.size(), 2u * REPORT_LINE_BYTES + 64);
}

TEST(DoctorMessages, PlaceholdersFillInOrderAndBeyondTheArgumentsAreEmpty) {
    const char *args[] = {"A", "B"};
    char out[64];
    EXPECT_EQ(MessageFormat(out, sizeof out, "{2}-{1}-{3}-{1}", args, 2), 6u);
    EXPECT_STREQ(out, "B-A--A");
    EXPECT_EQ(MessageFormat(out, 4, "{1}{2}{1}{2}", args, 2), 3u);
    EXPECT_STREQ(out, "ABA");
    EXPECT_EQ(MessageFormat(out, sizeof out, "{0} {x} {", args, 2), 9u);  // no placeholders
    EXPECT_STREQ(out, "{0} {x} {");
}

TEST(DoctorMessages, EveryRowHasItsTextAndOnlyProblemsAFix) {
    ASSERT_GT(MSG_COUNT, 0);
    for (int i = 0; i < MSG_COUNT; ++i) {
        const Message &m = kMessages[i];
        SCOPED_TRACE(m.name);
        ASSERT_NE(m.text, nullptr);
        EXPECT_NE(m.text[0], 0);
        const bool problem = std::string(m.kind) == MESSAGE_PROBLEM;
        EXPECT_TRUE(problem || std::string(m.kind) == MESSAGE_NOTE);
        EXPECT_EQ(problem, m.fix != nullptr);
    }
}

TEST(DoctorMessages, CodesInHexWithTheirNames) {
    struct Case {
        uint32_t code;
        const char *text;
    } cases[] = {
        {0xC0000005u, "0xC0000005 (access violation)"},
        {0xC00000FDu, "0xC00000FD (stack overflow)"},
        {0xC0000409u, "0xC0000409 (stack buffer overrun, or a fast fail)"},
        {0xE0001234u, "0xE0001234 (an exception the program raised itself)"},
        {0xE06D7363u, "0xE06D7363 (a C++ exception that nothing caught)"},
        {3u, "0x00000003"},
        {0xC0DEDEADu, "0xC0DEDEAD"},
    };
    for (const Case &c : ky::support::Rows(cases)) {
        char out[96];
        MessageStatusText(c.code, out, sizeof out);
        EXPECT_STREQ(out, c.text);
    }
}

}  // namespace
