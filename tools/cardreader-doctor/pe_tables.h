/*
 * pe_tables.h - the tables of a PE file that the doctor reads, read as the
 * loader maps them: the headers and the section table, the data
 * directories, the export and import directories, the certificate table
 * (where an Authenticode signature is kept), the CLR header of a .NET
 * program and the version resource.
 *
 * The reader works on bytes the caller holds; it does no input or output
 * and calls nothing of the platform, so the same code runs in the doctor
 * and in the native tests and fuzz target. Every offset comes from the
 * file, so each one is checked against the file and the section it lies
 * in. An RVA in a section's zero-filled tail (past its raw data, within its
 * virtual size) reads as zeros, as it does once loaded. All the work one
 * file can cause, its reading and every lookup made in it afterwards, is
 * bounded by a budget that grows with its size: any file ends in a verdict,
 * in time and memory linear in the file.
 */
#ifndef PE_TABLES_H
#define PE_TABLES_H

#include <stddef.h>
#include <stdint.h>

#include "tools/cardreader-doctor/messages.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Steps (a section header visited, a byte searched, a table entry read)
 * one file may cost: PE_WORK_BASE, PE_WORK_PER_BYTE more for each of its
 * bytes, never more than PE_WORK_CAP. A card DLL needs a few thousand; the
 * bound is what keeps a hostile file from costing minutes. */
#define PE_WORK_BASE     ((size_t)1 << 20)
#define PE_WORK_PER_BYTE 8u
#define PE_WORK_CAP      ((size_t)256 << 20)

/* What PeParse found. */
enum {
    PE_OK,
    PE_NOT_PE,    /* no MZ / PE signature, or an optional header of no known kind */
    PE_CUT_SHORT, /* the file ends before what its headers say it holds */
    PE_DAMAGED,   /* a table points outside the file or its section, overlaps or loops */
    PE_NO_MEMORY
};

/* A text inside the file (not zero-terminated there when it ends where the
 * section's zero-filled tail begins); `at` is never NULL. */
typedef struct PeText {
    const char *at;
    uint32_t length;
} PeText;

typedef struct PeSection {
    uint32_t address;  /* RVA */
    uint32_t mapped;   /* bytes the loader maps, rounded up to the section alignment */
    uint32_t raw;      /* file offset of its raw data */
    uint32_t fromFile; /* how many of the mapped bytes come from the file; the rest are zeros */
} PeSection;

/* One DLL an image imports from: its descriptor. Descriptors that share a
 * lookup table share its entry in `importTables`. */
typedef struct PeImportDll {
    PeText dll;
    uint32_t table; /* index into importTables */
} PeImportDll;

typedef struct PeImportTable {
    uint32_t rva;   /* of its lookup table */
    uint32_t count; /* entries before the zero one */
} PeImportTable;

typedef struct PeImport {
    PeText name; /* length 0 for an import by ordinal */
    uint32_t ordinal;
    uint16_t hint;
    int byName;
} PeImport;

#define PE_DIRECTORIES 16
#define PE_WHY_BYTES   192

typedef struct PeImage {
    const unsigned char *bytes; /* the caller's; not copied, not freed here */
    size_t size;
    uint16_t machine; /* IMAGE_FILE_MACHINE_*: 0x014c i386, 0x8664 x86-64 */
    uint16_t magic;   /* 0x10b PE32, 0x20b PE32+ */
    uint16_t characteristics;
    uint32_t sizeOfHeaders, sectionAlignment;
    PeSection *sections; /* sorted by address, none overlapping another */
    uint32_t sectionCount;
    struct {
        uint32_t rva, size;
    } directories[PE_DIRECTORIES];
    uint32_t directoryCount;

    /* The export directory. */
    uint32_t exportBase, exportFunctionCount, exportFunctions; /* RVA of the address table */
    PeText *exportNames;                                       /* in the file's order */
    uint16_t *exportOrdinals;                                  /* each name's index */
    uint32_t exportNameCount;

    /* The import directory. */
    PeImportDll *imports;
    uint32_t importCount;
    PeImportTable *importTables;
    uint32_t importTableCount;

    size_t work, budget; /* steps taken so far, and the file's bound */
    char whyText[PE_WHY_BYTES];
} PeImage;

/* Reads the headers, the section table and the export and import
 * directories from size bytes, which must outlive the image. Returns a PE_*
 * verdict; on anything but PE_OK, *why says in a few words what is wrong
 * ("its import tables loop"), without the verdict's own words. */
int PeParse(const unsigned char *bytes, size_t size, PeImage *image, const char **why);
void PeFree(PeImage *image);

/* Takes `steps` from the file's budget; 0 once it is spent. */
int PeSpend(PeImage *image, uint64_t steps);
/* The reason a spent budget gives. */
#define PE_BUDGET_SPENT (kReasons[WHY_BUDGET].text)

/* 32-bit x86 code in a PE32 file; x86-64 code in a PE32+ file. */
int PeIsX86(const PeImage *image);
int PeIsX64(const PeImage *image);
/* A program (an .exe), not a DLL. */
int PeIsProgram(const PeImage *image);

/* The import at `index` of lookup table `table`; 0 when the budget is
 * spent (it was read right once, in PeParse). */
int PeImportAt(PeImage *image, uint32_t table, uint32_t index, PeImport *entry);

/* An export, looked up as the loader looks it up: a name first at its
 * hint, then by binary search over the name table, which the loader takes
 * to be sorted (PeParse refuses a table whose order hides names from that
 * search, so it finds every name the file holds); an ordinal by its index
 * in the address table. */
enum {
    PE_EXPORT_MISSING,
    PE_EXPORT_FOUND,
    PE_EXPORT_FORWARDED /* *forward is "DLL.name" or "DLL.#ordinal" */
};
int PeFindExport(PeImage *image, PeText name, uint16_t hint, PeText *forward);
int PeFindOrdinal(PeImage *image, uint32_t ordinal, PeText *forward);
/* Whether a search by name alone (GetProcAddress) finds `name`. */
int PeExportsName(PeImage *image, const char *name);

/* The certificate table: PE_UNSIGNED when there is none, PE_SIGNED_PKCS7
 * when its first WIN_CERTIFICATE holds PKCS#7 signed data (Authenticode),
 * PE_SIGNED_OTHER when it is there but holds something else or runs off
 * the file. */
enum { PE_UNSIGNED, PE_SIGNED_PKCS7, PE_SIGNED_OTHER };
int PeSignature(const PeImage *image);

/* The CLR header of a .NET program: 1 with its Flags in *flags, 0 when
 * there is none (or it is damaged: PeParse has then refused the file). */
#define PE_CLR_ILONLY         0x00000001u
#define PE_CLR_32BITREQUIRED  0x00000002u
#define PE_CLR_32BITPREFERRED 0x00020000u
int PeClrFlags(PeImage *image, uint32_t *flags);

/* The version resource: its VS_FIXEDFILEINFO's file version and the
 * FileDescription of the first language it lists, in UTF-8. */
#define PE_DESCRIPTION_BYTES 256
typedef struct PeVersion {
    int hasVersion;
    uint16_t version[4];
    int hasDescription;
    char description[PE_DESCRIPTION_BYTES];
} PeVersion;
/* PE_OK (with hasVersion 0 when the file has no usable version resource)
 * or PE_DAMAGED when the resource directory points outside its sections. */
int PeReadVersion(PeImage *image, PeVersion *version, const char **why);

/* Texts of the file compared as the loader compares names: byte for byte,
 * as strcmp does. */
int PeTextCompare(PeText a, PeText b);
PeText PeTextOf(const char *text);
/* A name of the file, fit for a line of the report: printable ASCII only,
 * each other byte a '?', cut to fit out. */
void PeTextPrintable(PeText text, char *out, size_t size);

#ifdef __cplusplus
}
#endif

#endif
