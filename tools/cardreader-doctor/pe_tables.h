/*
 * pe_tables.h - the few tables of a PE file that the doctor reads: the
 * machine, the section table, the export and import directories, and the
 * certificate table (where an Authenticode signature is kept).
 *
 * The reader works on bytes the caller holds; it does no input or output
 * and calls nothing of the platform, so the same code runs in the doctor
 * and in a native fuzz target. Every offset comes from the file, so each
 * one is checked against the file and the section it lies in, and all the
 * work one file can cause is bounded by PE_WORK_BUDGET: any file ends in a
 * verdict, in bounded time and memory.
 */
#ifndef PE_TABLES_H
#define PE_TABLES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Steps (a section header visited, a byte searched, a table entry read) one
 * file may cost. A card DLL needs a few thousand; the bound is what keeps a
 * hostile file from costing minutes. */
#define PE_WORK_BUDGET ((size_t)64 * 1024 * 1024)

/* What PeParse found. */
enum {
    PE_OK,
    PE_NOT_PE,    /* no MZ / PE signature, or an optional header of no known kind */
    PE_CUT_SHORT, /* the file ends before what its headers say it holds */
    PE_DAMAGED,   /* a table points outside the file or its section, or loops */
    PE_NO_MEMORY
};

typedef struct PeImport {
    const char *dll;  /* the module name, inside the caller's bytes */
    const char *name; /* the function's name, or NULL for an import by ordinal */
    uint32_t ordinal;
} PeImport;

typedef struct PeImage {
    const unsigned char *bytes; /* the caller's; not copied, not freed here */
    size_t size;
    uint16_t machine; /* IMAGE_FILE_MACHINE_*: 0x014c i386, 0x8664 x86-64 */
    uint16_t magic;   /* 0x10b PE32, 0x20b PE32+ */
    uint16_t characteristics;
    uint32_t sections; /* file offset of the section table */
    uint16_t sectionCount;
    uint32_t exportRva, importRva;
    uint32_t securityOffset, securitySize; /* a file offset, not an RVA */

    /* Filled by PeParse from the export directory. */
    uint32_t exportBase, exportFunctionCount;
    size_t exportFunctions;   /* file offset of the address table */
    const char **exportNames; /* sorted, for PeExportsName */
    uint32_t exportNameCount;

    PeImport *imports; /* in the file's order */
    size_t importCount;

    size_t work; /* steps taken so far, against PE_WORK_BUDGET */
} PeImage;

/* Reads the headers and every table the doctor uses from size bytes, which
 * must outlive the image. Returns a PE_* verdict; on anything but PE_OK,
 * *why says in a few words what is wrong ("its import tables loop"). */
int PeParse(const unsigned char *bytes, size_t size, PeImage *image, const char **why);
void PeFree(PeImage *image);

/* 32-bit x86 code in a PE32 file; x86-64 code in a PE32+ file. */
int PeIsX86(const PeImage *image);
int PeIsX64(const PeImage *image);

/* Whether the export directory names `name`, or has a function at
 * `ordinal` (a slot with a nonzero address). */
int PeExportsName(const PeImage *image, const char *name);
int PeExportsOrdinal(const PeImage *image, uint32_t ordinal);

/* The certificate table: PE_UNSIGNED when there is none, PE_SIGNED_PKCS7
 * when its first WIN_CERTIFICATE holds PKCS#7 signed data (Authenticode),
 * PE_SIGNED_OTHER when it is there but holds something else or runs off
 * the file. */
enum { PE_UNSIGNED, PE_SIGNED_PKCS7, PE_SIGNED_OTHER };
int PeSignature(const PeImage *image);

#ifdef __cplusplus
}
#endif

#endif
