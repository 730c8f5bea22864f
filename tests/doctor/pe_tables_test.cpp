// The PE reader as the loader reads a file: a healthy DLL's tables, the
// loader's own lookups (hint, binary search, forwarders), a section's
// zero-filled tail read as zeros, sections that overlap and directories
// outside their sections refused, the version resource and the CLR header
// read within bounds, and the work one file may cost: linear in the file,
// and a file made to cost more stopped at its budget.
#include <gtest/gtest.h>

#include <string>

#include "tests/doctor/pe_builder.h"
#include "tests/support/table_rows.h"
#include "tools/cardreader-doctor/pe_tables.h"

namespace {

using ky::doctor_test::ByOrdinal;
using ky::doctor_test::Bytes;
using ky::doctor_test::Pe;

// A parsed image that frees itself.
struct Parsed {
    Bytes bytes;
    PeImage image{};
    const char *why = nullptr;
    int verdict;
    explicit Parsed(Bytes b) : bytes(std::move(b)) {
        verdict = PeParse(bytes.data(), bytes.size(), &image, &why);
    }
    ~Parsed() { PeFree(&image); }
    Parsed(const Parsed &) = delete;
    Parsed &operator=(const Parsed &) = delete;
};

Pe Lumbra() {
    Pe pe;
    pe.exports = {{"kyConnectDC", ""}, {"st1", ""}, {"kyDisconnectDC", ""}, {"kyVerifySAMDC", ""}};
    pe.imports = {{"KERNEL32.dll", {{"GetVersion", 0, 0}, ByOrdinal(7)}}};
    pe.hasVersion = true;
    pe.description = "Lumbra stand-in, for tests only";
    return pe;
}

int Find(PeImage *image, const char *name, uint16_t hint = 0) {
    PeText forward;
    return PeFindExport(image, PeTextOf(name), hint, &forward);
}

TEST(PeTables, AHealthyDllReadsRight) {
    Parsed p(Lumbra().Build());
    ASSERT_EQ(p.verdict, PE_OK) << p.why;
    EXPECT_TRUE(PeIsX86(&p.image));
    EXPECT_FALSE(PeIsProgram(&p.image));
    EXPECT_EQ(p.image.exportNameCount, 4u);
    for (const char *name : ky::support::Rows({"kyConnectDC", "st1", "kyDisconnectDC"})) {
        EXPECT_EQ(Find(&p.image, name), PE_EXPORT_FOUND) << name;
    }
    EXPECT_EQ(Find(&p.image, "kyConnect"), PE_EXPORT_MISSING);
    EXPECT_TRUE(PeExportsName(&p.image, "st1"));
    PeText forward;
    EXPECT_EQ(PeFindOrdinal(&p.image, 1, &forward), PE_EXPORT_FOUND);
    EXPECT_EQ(PeFindOrdinal(&p.image, 5, &forward), PE_EXPORT_MISSING);
    EXPECT_EQ(PeFindOrdinal(&p.image, 0, &forward), PE_EXPORT_MISSING);

    ASSERT_EQ(p.image.importCount, 1u);
    EXPECT_EQ(std::string(p.image.imports[0].dll.at, p.image.imports[0].dll.length),
              "KERNEL32.dll");
    PeImport entry;
    ASSERT_TRUE(PeImportAt(&p.image, p.image.imports[0].table, 0, &entry));
    EXPECT_EQ(std::string(entry.name.at, entry.name.length), "GetVersion");
    ASSERT_TRUE(PeImportAt(&p.image, p.image.imports[0].table, 1, &entry));
    EXPECT_FALSE(entry.byName);
    EXPECT_EQ(entry.ordinal, 7u);
    EXPECT_FALSE(PeImportAt(&p.image, p.image.imports[0].table, 2, &entry));

    PeVersion version;
    const char *why = nullptr;
    ASSERT_EQ(PeReadVersion(&p.image, &version, &why), PE_OK) << why;
    EXPECT_TRUE(version.hasVersion);
    EXPECT_EQ(version.version[0], 1);
    EXPECT_STREQ(version.description, "Lumbra stand-in, for tests only");
    EXPECT_EQ(PeSignature(&p.image), PE_UNSIGNED);
}

TEST(PeTables, AForwarderIsReadAsTheLoaderReadsIt) {
    Pe pe = Lumbra();
    pe.exports.push_back({"kyForward", "LumbraCore.kyConnectDC"});
    Parsed p(pe.Build());
    ASSERT_EQ(p.verdict, PE_OK) << p.why;
    PeText forward;
    ASSERT_EQ(PeFindExport(&p.image, PeTextOf("kyForward"), 0, &forward), PE_EXPORT_FORWARDED);
    EXPECT_EQ(std::string(forward.at, forward.length), "LumbraCore.kyConnectDC");
}

// Out of order, the loader's binary search misses names; with its hint an
// import still finds its name, as the loader's does.
TEST(PeTables, NamesOutOfOrderThatTheSearchMissesAreDamage) {
    Pe pe = Lumbra();
    pe.unsortedNames = true;
    Parsed p(pe.Build());
    EXPECT_EQ(p.verdict, PE_DAMAGED);
    EXPECT_NE(std::string(p.why).find("its export names are out of order: Windows' search by name "
                                      "misses"),
              std::string::npos)
        << p.why;
}

TEST(PeTables, TheZeroFilledTailOfASectionReadsAsZeros) {
    Pe pe = Lumbra();
    pe.zeroTail = 0x3000;
    pe.lookupInZeroTail = true;  // an empty lookup table: no imports from it
    Parsed p(pe.Build());
    ASSERT_EQ(p.verdict, PE_OK) << p.why;
    ASSERT_EQ(p.image.importCount, 1u);
    EXPECT_EQ(p.image.importTables[p.image.imports[0].table].count, 0u);

    // The same table past the section: nothing is mapped there.
    Pe outside = Lumbra();
    outside.lookupPastSection = true;
    Parsed q(outside.Build());
    EXPECT_EQ(q.verdict, PE_DAMAGED);
    EXPECT_STREQ(q.why, "an import lookup table lies outside its sections");
}

void Put32(Bytes &b, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) {
        b[at + k] = static_cast<uint8_t>(v >> (8 * k));
    }
}

// Offsets in the PE32 headers the builder writes: the optional header at
// 0x58, its data directories at 0xB8.
constexpr size_t kSectionAlignment = 0x58 + 32, kSizeOfHeaders = 0x58 + 60;
constexpr size_t kExportDirectory = 0xB8, kImportDirectory = 0xC0;

TEST(PeTables, RefusesWhatWouldSendTheLoaderOutsideTheImage) {
    struct Case {
        const char *label;
        void (*patch)(Bytes &);
        const char *why;
    } cases[] = {
        {"the export directory running past its section",
         [](Bytes &b) { Put32(b, kExportDirectory + 4, 0x100000); },
         "its export directory lies outside its sections"},
        {"the import directory between the headers and the section",
         [](Bytes &b) { Put32(b, kImportDirectory, 0x800); },
         "its import directory lies outside its sections"},
        {"a section alignment of 0x1001", [](Bytes &b) { Put32(b, kSectionAlignment, 0x1001); },
         "its section alignment is not a power of two"},
        {"headers that reach into the section", [](Bytes &b) { Put32(b, kSizeOfHeaders, 0x1800); },
         "its first section lies over its headers"},
    };
    for (const Case &c : ky::support::Rows(cases)) {
        SCOPED_TRACE(c.label);
        Bytes b = Lumbra().Build();
        c.patch(b);
        Parsed p(b);
        EXPECT_EQ(p.verdict, PE_DAMAGED);
        EXPECT_STREQ(p.why, c.why);
    }
    Pe pe = Lumbra();
    pe.secondSectionOverlaps = true;
    Parsed p(pe.Build());
    EXPECT_EQ(p.verdict, PE_DAMAGED);
    EXPECT_STREQ(p.why, "its sections overlap: two of them would be mapped at the same addresses");
}

TEST(PeTables, TheVersionResourceIsReadWithinBounds) {
    struct Case {
        const char *label;
        uint32_t rva, size;
    } cases[] = {
        {"an RVA far outside", 0x7FFF0000u, 0},
        {"a size past the image", 0, 0x7FFFFFFFu},
        {"a size past its section", 0, 0x10000},
    };
    for (const Case &c : ky::support::Rows(cases)) {
        SCOPED_TRACE(c.label);
        Pe pe = Lumbra();
        pe.versionDataRva = c.rva;
        pe.versionDataSize = c.size;
        Parsed p(pe.Build());
        ASSERT_EQ(p.verdict, PE_OK) << p.why;
        PeVersion version;
        const char *why = nullptr;
        EXPECT_EQ(PeReadVersion(&p.image, &version, &why), PE_DAMAGED);
        EXPECT_STREQ(why, "its version resource lies outside its sections");
    }
}

TEST(PeTables, TheClrHeaderSaysWhatADotNetProgramIs) {
    Pe pe;
    pe.dll = false;
    pe.hasClr = true;
    pe.clrFlags = PE_CLR_ILONLY | PE_CLR_32BITREQUIRED;
    Parsed p(pe.Build());
    ASSERT_EQ(p.verdict, PE_OK) << p.why;
    EXPECT_TRUE(PeIsProgram(&p.image));
    uint32_t flags = 0;
    ASSERT_TRUE(PeClrFlags(&p.image, &flags));
    EXPECT_EQ(flags, PE_CLR_ILONLY | PE_CLR_32BITREQUIRED);
    Parsed plain(Lumbra().Build());
    EXPECT_FALSE(PeClrFlags(&plain.image, &flags));
}

// The header of the file past its end: no "cut short" for a whole file
// whose e_lfanew is wrong, and "damaged" for a grep either way.
TEST(PeTables, APeHeaderPastTheEndIsDamagedOrCutShort) {
    Bytes b = Lumbra().Build();
    b[0x3c] = 0x00;
    b[0x3d] = 0x00;
    b[0x3e] = 0x01;  // 0x10000, past the end of the file
    Parsed p(b);
    EXPECT_EQ(p.verdict, PE_DAMAGED);
    EXPECT_NE(std::string(p.why).find("its PE header would begin at byte 65536, past its end"),
              std::string::npos)
        << p.why;
    Bytes cut = Lumbra().Build();
    cut.resize(0x100);
    Parsed q(cut);
    EXPECT_EQ(q.verdict, PE_CUT_SHORT) << q.why;
}

// Two descriptors sharing one lookup table of N ordinal imports: the table
// is read once, and the work grows with N, not with its square (counted in
// steps, not timed).
TEST(PeTables, SharedLookupTablesCostTimeLinearInTheFile) {
    Pe pe;
    pe.imports.push_back({"KERNEL32.dll", {}});
    for (uint32_t i = 1; i <= 200000; ++i) {
        pe.imports[0].functions.push_back(ByOrdinal(i));
    }
    pe.sharedLookups = 2;
    Parsed p(pe.Build());
    ASSERT_EQ(p.verdict, PE_OK) << p.why;
    EXPECT_EQ(p.image.importCount, 2u);
    EXPECT_EQ(p.image.importTableCount, 1u);
    EXPECT_LT(p.image.work, 4 * p.bytes.size());
}

// Export names that all point at one long text: each one cheap to point
// at and costly to read, so the file would cost its size many times over.
// The budget stops it.
TEST(PeTables, AFileMadeToCostMoreThanItsSizeReachesItsBudget) {
    Pe pe;
    pe.exports.push_back({"L" + std::string(2 << 20, 'A'), ""});
    for (int i = 0; i < 200; ++i) {
        pe.exports.push_back({"n" + std::to_string(1000 + i), ""});
    }
    Bytes b = pe.Build();
    uint32_t names = 0, longName = 0;
    {
        Parsed healthy(b);
        ASSERT_EQ(healthy.verdict, PE_OK) << healthy.why;
        const PeSection &s = healthy.image.sections[0];
        const size_t dir = healthy.image.directories[0].rva - s.address + s.raw;
        names = b[dir + 32] | b[dir + 33] << 8 | b[dir + 34] << 16 | b[dir + 35] << 24;
        names = names - s.address + s.raw;
        const size_t at =
            static_cast<size_t>(reinterpret_cast<const uint8_t *>(healthy.image.exportNames[0].at) -
                                healthy.bytes.data());
        longName = static_cast<uint32_t>(at - s.raw + s.address);
    }
    for (int i = 0; i < 201; ++i) {
        for (int k = 0; k < 4; ++k) {
            b[names + 4 * i + k] = static_cast<uint8_t>(longName >> (8 * k));
        }
    }
    Parsed p(b);
    EXPECT_EQ(p.verdict, PE_DAMAGED);
    EXPECT_STREQ(p.why, PE_BUDGET_SPENT);
    EXPECT_EQ(p.image.work, p.image.budget);
    EXPECT_LE(p.image.budget, PE_WORK_BASE + PE_WORK_PER_BYTE * b.size());
}

}  // namespace
