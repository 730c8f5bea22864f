// The doctor's command line: what it runs with, and each command line it
// must refuse (status 255 and the usage, no check run).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/table_rows.h"
#include "tools/cardreader-doctor/options.h"

namespace {

int Parse(std::vector<std::string> args, DoctorOptions *options, const char **why = nullptr) {
    args.insert(args.begin(), "cardreader-doctor.exe");
    std::vector<char *> argv;
    for (std::string &arg : args) {
        argv.push_back(arg.data());
    }
    const char *reason = nullptr, *what = nullptr;
    const int verdict =
        ParseOptions(static_cast<int>(argv.size()), argv.data(), options, &reason, &what);
    if (why != nullptr) {
        *why = reason;
    }
    // The strings live in args; nothing kept past this call is read.
    options->host = options->host ? "(host)" : nullptr;
    options->folder = options->folder ? "(folder)" : nullptr;
    return verdict;
}

TEST(DoctorOptions, DefaultsCheckEveryPortWithinTwoMinutes) {
    DoctorOptions o;
    ASSERT_EQ(Parse({}, &o), OPTIONS_RUN);
    EXPECT_EQ(o.portCount, OPTIONS_MAX_PORTS);
    EXPECT_FALSE(o.listed);
    for (int i = 0; i < o.portCount; ++i) {
        EXPECT_EQ(o.ports[i], i + 1);
    }
    EXPECT_EQ(o.timeLimit, 120u);
    EXPECT_FALSE(o.probe || o.testKit || o.host || o.folder);
}

TEST(DoctorOptions, EveryOptionTakesItsValue) {
    DoctorOptions o;
    ASSERT_EQ(Parse({"--probe", "--ports", "3,16,3", "--host", "h.exe", "--test-kit",
                     "--time-limit", "999999", "C:\\Host"},
                    &o),
              OPTIONS_RUN);
    EXPECT_TRUE(o.probe && o.testKit && o.listed);
    ASSERT_EQ(o.portCount, 2);  // a port named twice is checked once
    EXPECT_EQ(o.ports[0], 3);
    EXPECT_EQ(o.ports[1], 16);
    EXPECT_EQ(o.timeLimit, 999999u);
    EXPECT_NE(o.host, nullptr);
    EXPECT_NE(o.folder, nullptr);
}

TEST(DoctorOptions, HelpAndTheChildMode) {
    DoctorOptions o;
    for (const char *help : ky::support::Rows({"/?", "--help", "-h"})) {
        SCOPED_TRACE(help);
        EXPECT_EQ(Parse({"--probe", help}, &o), OPTIONS_HELP);
    }
    EXPECT_EQ(Parse({OPTIONS_CHECK_MODE}, &o), OPTIONS_CHILD);
    // Only alone: beside anything else it is an option the doctor does not know.
    EXPECT_EQ(Parse({OPTIONS_CHECK_MODE, "x"}, &o), OPTIONS_BAD);
}

TEST(DoctorOptions, RefusesWhatItCannotUse) {
    struct Case {
        const char *label;
        std::vector<std::string> args;
        const char *why;
    } cases[] = {
        {"a port above 16", {"--ports", "17"}, "--ports"},
        {"port 0", {"--ports", "0"}, "--ports"},
        {"letters", {"--ports", "abc"}, "--ports"},
        {"a leading comma", {"--ports", ",3"}, "--ports"},
        {"an empty entry", {"--ports", "3,,4"}, "--ports"},
        {"a trailing comma", {"--ports", "3,"}, "--ports"},
        {"a broken list", {"--ports", "17,0,abc"}, "--ports"},
        {"four digits", {"--ports", "0003"}, "--ports"},
        {"--ports twice", {"--ports", "3", "--ports", "4"}, "--ports"},
        {"--ports with no value", {"--ports"}, "--ports"},
        {"--time-limit 0", {"--time-limit", "0"}, "--time-limit"},
        {"--time-limit of seven digits", {"--time-limit", "1000000"}, "--time-limit"},
        {"--time-limit -1", {"--time-limit", "-1"}, "--time-limit"},
        {"--host with no value", {"--host"}, "--host"},
        {"--host twice", {"--host", "a.exe", "--host", "b.exe"}, "--host"},
        {"an unknown option", {"--pobe"}, "unknown option"},
        {"a slash option", {"/x"}, "unknown option"},
        {"two FOLDERs", {".", "."}, "one FOLDER"},
        {"an empty FOLDER", {""}, "FOLDER"},
    };
    for (const Case &c : ky::support::Rows(cases)) {
        SCOPED_TRACE(c.label);
        DoctorOptions o;
        const char *why = nullptr;
        EXPECT_EQ(Parse(c.args, &o, &why), OPTIONS_BAD);
        ASSERT_NE(why, nullptr);
        EXPECT_NE(std::string(why).find(c.why), std::string::npos) << why;
    }
}

}  // namespace
