/*
 * pe_tables.h - the few tables of a PE file that the doctor reads: the
 * machine, the export and import directories, and the certificate table
 * (where an Authenticode signature is kept). The file is read
 * as bytes; nothing in it is loaded or run.
 */
#ifndef PE_TABLES_H
#define PE_TABLES_H

#include <stddef.h>
#include <stdint.h>

typedef struct PeImage {
    unsigned char *bytes;
    size_t size;
    uint16_t machine; /* IMAGE_FILE_MACHINE_*: 0x014c i386, 0x8664 x86-64 */
    uint16_t magic;   /* 0x10b PE32, 0x20b PE32+ */
    uint16_t characteristics;
    uint32_t sections; /* offset of the section table */
    uint16_t sectionCount;
    uint32_t exportRva, importRva;
    uint32_t securityOffset, securitySize; /* a file offset, not an RVA */
} PeImage;

/* Reads the file and its headers. 0 on success; otherwise a short reason
 * ("cannot be read", "is not a Windows program or DLL") in *why. */
int PeOpen(const char *path, PeImage *image, const char **why);
void PeClose(PeImage *image);

/* 32-bit x86 code in a PE32 file. */
int PeIsX86(const PeImage *image);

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

/* Calls `each` for every import of a PE32 file, in the file's order:
 * dll is the module name, name the function's name or NULL for an import
 * by ordinal. Stops early when `each` returns nonzero. */
typedef int (*PeImportFn)(void *ctx, const char *dll, const char *name, uint32_t ordinal);
void PeForEachImport(const PeImage *image, PeImportFn each, void *ctx);

#endif
