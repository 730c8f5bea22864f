// The API set schema as the loader reads it: a set's host by the part of
// its name before the last hyphen, a host of its own for one importer, a
// set with no host, one the schema does not list, and a schema cut short
// or of another version, every offset checked against its size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/table_rows.h"
#include "tools/cardreader-doctor/api_sets.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Set {
    std::string name;                                         // without ".dll"
    std::vector<std::pair<std::string, std::string>> values;  // importer ("" default), host
};

void Put32(Bytes &b, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) {
        b[at + k] = static_cast<uint8_t>(v >> (8 * k));
    }
}

uint32_t Text(Bytes &b, const std::string &s) {
    const uint32_t at = static_cast<uint32_t>(b.size());
    for (char c : s) {
        b.push_back(static_cast<uint8_t>(c));
        b.push_back(0);
    }
    return at;
}

// A version 6 schema: the header, the entries, each entry's values, the texts.
Bytes Schema(const std::vector<Set> &sets) {
    Bytes b(28 + 24 * sets.size());
    Put32(b, 0, 6);
    Put32(b, 12, static_cast<uint32_t>(sets.size()));
    Put32(b, 16, 28);
    for (size_t i = 0; i < sets.size(); ++i) {
        const Set &set = sets[i];
        const size_t entry = 28 + 24 * i;
        const uint32_t values = static_cast<uint32_t>(b.size());
        b.resize(b.size() + 20 * set.values.size());
        const uint32_t name = Text(b, set.name);
        Put32(b, entry + 4, name);
        Put32(b, entry + 8, static_cast<uint32_t>(2 * set.name.size()));
        Put32(b, entry + 12, static_cast<uint32_t>(2 * set.name.rfind('-')));
        Put32(b, entry + 16, values);
        Put32(b, entry + 20, static_cast<uint32_t>(set.values.size()));
        for (size_t v = 0; v < set.values.size(); ++v) {
            const size_t value = values + 20 * v;
            const uint32_t importer = Text(b, set.values[v].first);
            const uint32_t host = Text(b, set.values[v].second);
            Put32(b, value + 4, importer);
            Put32(b, value + 8, static_cast<uint32_t>(2 * set.values[v].first.size()));
            Put32(b, value + 12, host);
            Put32(b, value + 16, static_cast<uint32_t>(2 * set.values[v].second.size()));
        }
    }
    Put32(b, 4, static_cast<uint32_t>(b.size()));
    return b;
}

const std::vector<Set> kSets = {
    {"api-ms-win-core-synch-l1-2-0", {{"", "kernelbase.dll"}}},
    {"api-ms-win-core-processthreads-l1-1-0",
     {{"", "kernelbase.dll"}, {"kernel32.dll", "kernel32legacy.dll"}}},
    {"ext-ms-win-nothing-l1-1-0", {}},
    {"ext-ms-win-empty-host-l1-1-0", {{"", ""}}},
};

TEST(ApiSets, ResolvesAsTheLoaderDoes) {
    const Bytes schema = Schema(kSets);
    struct Case {
        const char *name, *importer;
        int result;
        const char *host;
    } cases[] = {
        {"api-ms-win-core-synch-l1-2-0.dll", "Lumbra.dll", APISET_HOST, "kernelbase.dll"},
        {"API-MS-WIN-CORE-SYNCH-L1-2-0.DLL", nullptr, APISET_HOST, "kernelbase.dll"},
        {"api-ms-win-core-synch-l1-2-0", nullptr, APISET_HOST, "kernelbase.dll"},
        // A later minor version of the same set: its name up to the last hyphen matches.
        {"api-ms-win-core-synch-l1-2-7.dll", nullptr, APISET_HOST, "kernelbase.dll"},
        {"api-ms-win-core-synch-l1-3-0.dll", nullptr, APISET_UNKNOWN, ""},
        {"api-ms-win-core-processthreads-l1-1-0.dll", "SHA.dll", APISET_HOST, "kernelbase.dll"},
        {"api-ms-win-core-processthreads-l1-1-0.dll", "KERNEL32.DLL", APISET_HOST,
         "kernel32legacy.dll"},
        {"ext-ms-win-nothing-l1-1-0.dll", nullptr, APISET_NO_HOST, ""},
        {"ext-ms-win-empty-host-l1-1-0.dll", nullptr, APISET_NO_HOST, ""},
        {"api-ms-win-nonsense-l1-1-0.dll", "SHA.dll", APISET_UNKNOWN, ""},
    };
    for (const Case &c : ky::support::Rows(cases)) {
        SCOPED_TRACE(c.name);
        char host[64] = "x";
        EXPECT_EQ(
            ApiSetResolve(schema.data(), schema.size(), c.name, c.importer, host, sizeof host),
            c.result);
        EXPECT_STREQ(host, c.host);
    }
}

TEST(ApiSets, NamesTheLoaderTakesForSets) {
    for (const char *name : ky::support::Rows(
             {"api-ms-win-core-synch-l1-2-0.dll", "API-x", "ext-ms-win-x.dll", "Ext-"})) {
        EXPECT_TRUE(ApiSetIsName(name)) << name;
    }
    for (const char *name : ky::support::Rows({"apix.dll", "KERNEL32.dll", "ap", "", "ext.dll"})) {
        EXPECT_FALSE(ApiSetIsName(name)) << name;
    }
}

// Every length and offset of the schema is held to its size: a schema cut
// anywhere answers, and never reads past its end (the sanitizer tree
// checks that).
TEST(ApiSets, ASchemaCutShortOrOfAnotherVersionIsNotRead) {
    const Bytes schema = Schema(kSets);
    char host[64];
    for (size_t size = 0; size < schema.size(); ++size) {
        const Bytes cut(schema.begin(), schema.begin() + static_cast<long>(size));
        const int result =
            ApiSetResolve(cut.data(), cut.size(), "api-ms-win-core-processthreads-l1-1-0.dll",
                          "kernel32.dll", host, sizeof host);
        EXPECT_TRUE(result == APISET_NO_SCHEMA || result == APISET_UNKNOWN || result == APISET_HOST)
            << size;
    }
    Bytes v4 = schema;
    v4[0] = 4;
    EXPECT_EQ(ApiSetResolve(v4.data(), v4.size(), "api-ms-win-core-synch-l1-2-0.dll", nullptr, host,
                            sizeof host),
              APISET_NO_SCHEMA);
    EXPECT_EQ(ApiSetVersion(v4.data(), v4.size()), 4u);
    EXPECT_EQ(
        ApiSetResolve(nullptr, 0, "api-ms-win-core-synch-l1-2-0.dll", nullptr, host, sizeof host),
        APISET_NO_SCHEMA);
    // A host too long for the buffer is no host read.
    EXPECT_EQ(ApiSetResolve(schema.data(), schema.size(), "api-ms-win-core-synch-l1-2-0.dll",
                            nullptr, host, 4),
              APISET_NO_SCHEMA);
}

}  // namespace
