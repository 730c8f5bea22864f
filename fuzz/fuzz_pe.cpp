/*
 * fuzz_pe - the doctor's PE reader on any bytes: a file of the card system,
 * damaged, cut short, or made to hurt the reader.
 *
 * The input is the file. Whatever it holds, the reader must end with one of
 * its verdicts within its work budget, and a file it calls right must be
 * consistent with itself: every name it kept (a DLL's, an import's, an
 * export's) is a zero-terminated text inside the input, the export names
 * are sorted and each one is found by the lookup, and every query answers.
 * The seeds are real DLLs (a MinGW one, an lld one, 64-bit) and the small
 * damaged kinds of tests/doctor/hostile_pe.py.
 */
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/cardreader-doctor/pe_tables.h"

namespace {

void Require(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_pe: %s\n", what);
        std::abort();
    }
}

// A text the reader kept must end inside the input.
void RequireText(const uint8_t *data, size_t size, const char *text, const char *what) {
    const auto *at = reinterpret_cast<const uint8_t *>(text);
    Require(at >= data && at < data + size, what);
    Require(std::memchr(at, 0, static_cast<size_t>(data + size - at)) != nullptr, what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    PeImage image;
    const char *why = nullptr;
    const int verdict = PeParse(data, size, &image, &why);
    Require(verdict >= PE_OK && verdict <= PE_NO_MEMORY, "a verdict outside the list");
    Require(image.work <= PE_WORK_BUDGET, "more work than the budget");
    if (verdict != PE_OK) {
        Require(why != nullptr && why[0] != 0, "a failed read without a reason");
        PeFree(&image);
        return 0;
    }
    for (size_t i = 0; i < image.importCount; ++i) {
        const PeImport &item = image.imports[i];
        RequireText(data, size, item.dll, "an imported DLL's name outside the file");
        if (item.name != nullptr) {
            RequireText(data, size, item.name, "an imported name outside the file");
            (void)PeExportsName(&image, item.name);
        } else {
            (void)PeExportsOrdinal(&image, item.ordinal);
        }
    }
    for (uint32_t i = 0; i < image.exportNameCount; ++i) {
        RequireText(data, size, image.exportNames[i], "an export name outside the file");
        Require(i == 0 || std::strcmp(image.exportNames[i - 1], image.exportNames[i]) <= 0,
                "export names out of order");
        Require(PeExportsName(&image, image.exportNames[i]), "an export name not found");
    }
    for (uint32_t ordinal = image.exportBase; ordinal - image.exportBase < 4; ++ordinal) {
        (void)PeExportsOrdinal(&image, ordinal);
    }
    const int signature = PeSignature(&image);
    Require(
        signature == PE_UNSIGNED || signature == PE_SIGNED_PKCS7 || signature == PE_SIGNED_OTHER,
        "a signature verdict outside the list");
    PeFree(&image);
    return 0;
}
