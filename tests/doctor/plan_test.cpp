// How Windows runs a host, read from its headers: PE32 or PE32+, and for a
// .NET program the flags of its CLR header (AnyCPU, x86, "Prefer 32-bit",
// x64) on 32- and 64-bit Windows; what is no program at all; and the
// longest folder a host and the kit can live in.
#include <gtest/gtest.h>

#include <string>

#include "tests/doctor/pe_builder.h"
#include "tests/support/table_rows.h"
#include "tools/cardreader-doctor/plan.h"

namespace {

using ky::doctor_test::Bytes;
using ky::doctor_test::Pe;

Pe Host(uint16_t machine, bool plus, bool clr, uint32_t flags) {
    Pe pe;
    pe.dll = false;
    pe.machine = machine;
    pe.plus = plus;
    pe.hasClr = clr;
    pe.clrFlags = flags;
    return pe;
}

TEST(DoctorPlan, HostsAreReadAsWindowsRunsThem) {
    constexpr uint32_t kIl = PE_CLR_ILONLY, k32 = PE_CLR_32BITREQUIRED,
                       kPrefer = PE_CLR_32BITPREFERRED;
    struct Case {
        const char *label;
        Pe pe;
        int bitsOn64, bitsOn32;
        const char *what;
    } cases[] = {
        {"a native 32-bit program", Host(0x14c, false, false, 0), 32, 32, "is a 32-bit program"},
        {"a native 64-bit program", Host(0x8664, true, false, 0), 64, 0, "is a 64-bit program"},
        {".NET for any CPU (mcs -platform:anycpu)", Host(0x14c, false, true, kIl), 64, 32,
         "for any CPU"},
        {".NET for any CPU, Prefer 32-bit (mcs -platform:anycpu32bitpreferred)",
         Host(0x14c, false, true, kIl | k32 | kPrefer), 32, 32, "Prefer 32-bit"},
        {".NET for x86 (mcs -platform:x86)", Host(0x14c, false, true, kIl | k32), 32, 32,
         "for x86"},
        {".NET for x64 (mcs -platform:x64)", Host(0x8664, true, true, kIl), 64, 0, "for x64"},
        {"mixed-mode .NET, 32-bit", Host(0x14c, false, true, 0), 32, 32, "is a 32-bit program"},
    };
    for (const Case &c : ky::support::Rows(cases)) {
        SCOPED_TRACE(c.label);
        Bytes b = c.pe.Build();
        PeImage image;
        const char *why;
        const int verdict = PeParse(b.data(), b.size(), &image, &why);
        ASSERT_EQ(verdict, PE_OK) << why;
        HostPlan on64, on32;
        PlanHost(&image, verdict, 1, &on64);
        PlanHost(&image, verdict, 0, &on32);
        EXPECT_EQ(on64.bits, c.bitsOn64);
        EXPECT_EQ(on64.problem, MSG_COUNT);
        EXPECT_NE(std::string(on64.what).find(c.what), std::string::npos) << on64.what;
        EXPECT_EQ(on32.bits, c.bitsOn32);
        EXPECT_EQ(on32.problem, c.bitsOn32 ? MSG_COUNT : MSG_HOST_64_ON_32);
        PeFree(&image);
    }
}

TEST(DoctorPlan, WhatIsNoHostIsNamed) {
    Pe dll;  // a DLL named as the host
    Bytes b = dll.Build();
    PeImage image;
    const char *why;
    HostPlan plan;
    PlanHost(&image, PeParse(b.data(), b.size(), &image, &why), 1, &plan);
    EXPECT_EQ(plan.problem, MSG_HOST_IS_DLL);
    PeFree(&image);

    const char text[] = "notes for the clinic\n";
    PlanHost(&image,
             PeParse(reinterpret_cast<const unsigned char *>(text), sizeof text, &image, &why), 1,
             &plan);
    EXPECT_EQ(plan.problem, MSG_HOST_NOT_PROGRAM);
    PeFree(&image);

    Pe arm = Host(0xAA64, true, false, 0);
    b = arm.Build();
    PlanHost(&image, PeParse(b.data(), b.size(), &image, &why), 1, &plan);
    EXPECT_EQ(plan.problem, MSG_HOST_NOT_X86);
    PeFree(&image);
}

TEST(DoctorPlan, FoldersTooLongForWindows) {
    struct Case {
        size_t length;
        int wants64;
        MessageId problem;
    } cases[] = {
        {3, 0, MSG_COUNT},
        {248, 0, MSG_COUNT},          // + "\Tarvex.dll" = 259
        {249, 0, MSG_PATH_TOO_LONG},  // 260
        {244, 1, MSG_COUNT},          // + "\kybridge32.exe" = 259
        {245, 1, MSG_PATH_TOO_LONG},
        {258, 0, MSG_PATH_TOO_LONG},
        {259, 0, MSG_FOLDER_TOO_LONG},  // no current folder, no program, of 259 or more
        {4000, 1, MSG_FOLDER_TOO_LONG},
    };
    for (const Case &c : ky::support::Rows(cases)) {
        SCOPED_TRACE(c.length);
        const char *longest;
        size_t path;
        EXPECT_EQ(PlanFolderLength(c.length, c.wants64, &longest, &path), c.problem);
        EXPECT_EQ(path, c.length + 1 + std::string(longest).size());
    }
}

}  // namespace
