/*
 * pe_tables.c - reading a PE file's headers, exports and imports from its
 * bytes. Sections: the checked reads; where an RVA lies; the headers and
 * the section table; the export directory; the import directory; the
 * queries. A table is read once, in PeParse, and either found right or
 * called damaged; the queries afterwards only look at what was kept.
 */
#include "tools/cardreader-doctor/pe_tables.h"

#include <stdlib.h>
#include <string.h>

#define PE_SECTION_HEADER_SIZE    40
#define PE_IMPORT_DESCRIPTOR_SIZE 20
#define PE_EXPORT_DIRECTORY_SIZE  40
#define PE_FILE_HEADER_SIZE       24 /* the signature and IMAGE_FILE_HEADER */

/* --- checked reads ---------------------------------------------------------- */
static uint16_t U16(const PeImage *image, size_t at) {
    if (at > image->size || image->size - at < 2) {
        return 0;
    }
    return (uint16_t)(image->bytes[at] | image->bytes[at + 1] << 8);
}

static uint32_t U32(const PeImage *image, size_t at) {
    if (at > image->size || image->size - at < 4) {
        return 0;
    }
    return (uint32_t)image->bytes[at] | (uint32_t)image->bytes[at + 1] << 8 |
           (uint32_t)image->bytes[at + 2] << 16 | (uint32_t)image->bytes[at + 3] << 24;
}

static uint64_t U64(const PeImage *image, size_t at) {
    return (uint64_t)U32(image, at) | (uint64_t)U32(image, at + 4) << 32;
}

/* Takes `steps` from the file's budget; 0 once it is spent. */
static int Spend(PeImage *image, uint64_t steps) {
    if (steps > PE_WORK_BUDGET - image->work) {
        image->work = PE_WORK_BUDGET;
        return 0;
    }
    image->work += (size_t)steps;
    return 1;
}

static const char *Damaged(const PeImage *image, const char *why) {
    return image->work >= PE_WORK_BUDGET
               ? "its tables would take more reading than any DLL's (a damaged or hostile file)"
               : why;
}

/* --- where an RVA lies -----------------------------------------------------
 * The file offset of an RVA and how many bytes of its section's raw data
 * follow it; 0 when no section holds it in the file. Every table and name
 * is read within what *left allows, so nothing runs from one section into
 * the next or off the file. */
static int Locate(PeImage *image, uint32_t rva, size_t *at, size_t *left) {
    uint32_t i;
    if (!Spend(image, (uint64_t)image->sectionCount + 1)) {
        return 0;
    }
    for (i = 0; i < image->sectionCount; ++i) {
        size_t header = image->sections + (size_t)i * PE_SECTION_HEADER_SIZE;
        uint32_t virtualSize = U32(image, header + 8), address = U32(image, header + 12);
        uint32_t rawSize = U32(image, header + 16), raw = U32(image, header + 20);
        uint32_t extent = virtualSize > rawSize ? virtualSize : rawSize;
        if (rva >= address && rva - address < extent) {
            uint32_t into = rva - address;
            if (into >= rawSize) {
                return 0; /* zero-filled at load time: nothing of it is in the file */
            }
            *at = (size_t)raw + into;
            *left = (size_t)(rawSize - into);
            return 1;
        }
    }
    return 0;
}

/* A zero-terminated text at an RVA, ending within its section; or NULL. */
static const char *Text(PeImage *image, uint32_t rva) {
    size_t at, left;
    const unsigned char *zero;
    if (!Locate(image, rva, &at, &left)) {
        return NULL;
    }
    zero = (const unsigned char *)memchr(image->bytes + at, 0, left);
    if (!Spend(image, zero ? (uint64_t)(zero - (image->bytes + at)) + 1 : left) || zero == NULL) {
        return NULL;
    }
    return (const char *)image->bytes + at;
}

/* --- the headers and the section table -------------------------------------- */
static int ParseHeaders(PeImage *image, const char **why) {
    uint32_t pe, optional, directories, count, i, rvaCountAt, directoryAt;
    uint16_t optionalSize;

    *why = "is not a Windows program or DLL";
    if (image->size < 0x40 || U16(image, 0) != 0x5a4d) {
        return PE_NOT_PE;
    }
    pe = U32(image, 0x3c);
    if ((uint64_t)pe + PE_FILE_HEADER_SIZE > image->size) {
        *why = "it ends inside its headers";
        return pe < 4096 ? PE_CUT_SHORT : PE_NOT_PE;
    }
    if (U32(image, pe) != 0x00004550) {
        return PE_NOT_PE;
    }
    image->machine = U16(image, pe + 4);
    image->sectionCount = U16(image, pe + 6);
    optionalSize = U16(image, pe + 20);
    image->characteristics = U16(image, pe + 22);
    optional = pe + PE_FILE_HEADER_SIZE;
    image->sections = optional + optionalSize;
    if ((uint64_t)image->sections + (uint64_t)image->sectionCount * PE_SECTION_HEADER_SIZE >
        image->size) {
        *why = "it ends inside its section table";
        return PE_CUT_SHORT;
    }
    image->magic = U16(image, optional);
    if (image->magic == 0x10b) {
        rvaCountAt = 92;
    } else if (image->magic == 0x20b) {
        rvaCountAt = 108;
    } else {
        return PE_NOT_PE;
    }
    directoryAt = rvaCountAt + 4;
    directories = U32(image, optional + rvaCountAt);
    /* The directories read here must lie in the optional header itself. */
    count = directories < 5 ? directories : 5;
    if ((uint64_t)directoryAt + 8u * (uint64_t)count > optionalSize) {
        *why = "its optional header is shorter than its data directories";
        return PE_DAMAGED;
    }
    if (count >= 1) {
        image->exportRva = U32(image, optional + directoryAt);
    }
    if (count >= 2) {
        image->importRva = U32(image, optional + directoryAt + 8);
    }
    if (count >= 5) {
        image->securityOffset = U32(image, optional + directoryAt + 32);
        image->securitySize = U32(image, optional + directoryAt + 36);
    }

    /* Each section's raw data must be in the file; one that runs past its
     * end is what a copy broken off part way leaves. */
    if (!Spend(image, image->sectionCount)) {
        *why = Damaged(image, "");
        return PE_DAMAGED;
    }
    for (i = 0; i < image->sectionCount; ++i) {
        size_t header = image->sections + (size_t)i * PE_SECTION_HEADER_SIZE;
        uint32_t rawSize = U32(image, header + 16), raw = U32(image, header + 20);
        if (rawSize != 0 && (uint64_t)raw + rawSize > image->size) {
            *why = "its sections run past the end of the file";
            return PE_CUT_SHORT;
        }
    }
    /* The signature is the last thing in a signed file. */
    if (image->securitySize != 0 && image->securityOffset >= image->size) {
        *why = "its signature is missing from the end of the file";
        return PE_CUT_SHORT;
    }
    return PE_OK;
}

/* --- the export directory ---------------------------------------------------- */
static int CompareNames(const void *a, const void *b) {
    return strcmp(*(const char *const *)a, *(const char *const *)b);
}

static int ParseExports(PeImage *image, const char **why) {
    size_t dir, left, at, namesAt, ordinalsAt;
    uint32_t count, names, i, log2 = 1;

    if (image->exportRva == 0) {
        return PE_OK;
    }
    *why = "its export directory lies outside its sections";
    if (!Locate(image, image->exportRva, &dir, &left) || left < PE_EXPORT_DIRECTORY_SIZE) {
        goto damaged;
    }
    image->exportBase = U32(image, dir + 16);
    count = U32(image, dir + 20);
    names = U32(image, dir + 24);
    *why = "its export table runs out of its section";
    if (count != 0) {
        if (!Locate(image, U32(image, dir + 28), &at, &left) || left / 4 < count) {
            goto damaged;
        }
        image->exportFunctions = at;
        image->exportFunctionCount = count;
    }
    if (names == 0) {
        return PE_OK;
    }
    if (!Locate(image, U32(image, dir + 32), &namesAt, &left) || left / 4 < names ||
        !Locate(image, U32(image, dir + 36), &ordinalsAt, &left) || left / 2 < names) {
        goto damaged;
    }
    while (log2 < 32 && (1u << log2) < names) {
        ++log2;
    }
    /* Reading the names and sorting them, for the lookups that follow. */
    if (!Spend(image, (uint64_t)names * (log2 + 1))) {
        goto damaged;
    }
    image->exportNames = (const char **)malloc((size_t)names * sizeof *image->exportNames);
    if (image->exportNames == NULL) {
        *why = "could not be read: out of memory";
        return PE_NO_MEMORY;
    }
    for (i = 0; i < names; ++i) {
        const char *name = Text(image, U32(image, namesAt + (size_t)i * 4));
        if (name == NULL) {
            *why = "an export name runs out of its section";
            goto damaged;
        }
        if (U16(image, ordinalsAt + (size_t)i * 2) >= count) {
            *why = "an export name points past its address table";
            goto damaged;
        }
        image->exportNames[image->exportNameCount++] = name;
    }
    qsort(image->exportNames, image->exportNameCount, sizeof *image->exportNames, CompareNames);
    return PE_OK;
damaged:
    *why = Damaged(image, *why);
    return PE_DAMAGED;
}

/* --- the import directory ---------------------------------------------------
 * The descriptor table ends with a descriptor whose name or address table is
 * zero, as the loader reads it; each lookup table ends with a zero entry.
 * A lookup table that reaches into the descriptor table is a loop: its
 * entries would be read as imports and the descriptors again as tables. */
static int AddImport(PeImage *image, size_t *capacity, const char *dll, const char *name,
                     uint32_t ordinal) {
    PeImport *item;
    if (image->importCount == *capacity) {
        size_t grown = *capacity ? *capacity * 2 : 64;
        PeImport *items = (PeImport *)realloc(image->imports, grown * sizeof *items);
        if (items == NULL) {
            return 0;
        }
        image->imports = items;
        *capacity = grown;
    }
    item = &image->imports[image->importCount++];
    item->dll = dll;
    item->name = name;
    item->ordinal = ordinal;
    return 1;
}

static int ParseImports(PeImage *image, const char **why) {
    size_t dir, left, capacity = 0;
    uint32_t thunkSize = image->magic == 0x20b ? 8 : 4, count, d;
    uint64_t tableEnd;

    if (image->importRva == 0) {
        return PE_OK;
    }
    *why = "its import directory lies outside its sections";
    if (!Locate(image, image->importRva, &dir, &left)) {
        goto damaged;
    }
    for (count = 0;; ++count) {
        size_t entry = dir + (size_t)count * PE_IMPORT_DESCRIPTOR_SIZE;
        if (left / PE_IMPORT_DESCRIPTOR_SIZE <= count) {
            *why = "its import directory has no end";
            goto damaged;
        }
        if (U32(image, entry + 12) == 0 || U32(image, entry + 16) == 0) {
            break;
        }
        if (!Spend(image, 1)) {
            goto damaged;
        }
    }
    tableEnd = (uint64_t)image->importRva + ((uint64_t)count + 1) * PE_IMPORT_DESCRIPTOR_SIZE;

    for (d = 0; d < count; ++d) {
        size_t entry = dir + (size_t)d * PE_IMPORT_DESCRIPTOR_SIZE, at, tableLeft, t;
        uint32_t lookup = U32(image, entry);
        const char *dll = Text(image, U32(image, entry + 12));
        if (dll == NULL) {
            *why = "the name of a DLL it imports from runs out of its section";
            goto damaged;
        }
        if (lookup == 0) {
            lookup = U32(image, entry + 16);
        }
        if (!Locate(image, lookup, &at, &tableLeft)) {
            *why = "an import lookup table lies outside its sections";
            goto damaged;
        }
        for (t = 0;; ++t) {
            uint64_t rva = (uint64_t)lookup + (uint64_t)t * thunkSize, thunk;
            const char *name = NULL;
            uint32_t ordinal = 0;
            if (rva + thunkSize > image->importRva && rva < tableEnd) {
                *why =
                    "its import tables loop (a lookup table runs into the "
                    "descriptor table)";
                goto damaged;
            }
            if (tableLeft / thunkSize <= t) {
                *why = "an import lookup table has no end";
                goto damaged;
            }
            thunk = thunkSize == 8 ? U64(image, at + t * 8) : U32(image, at + t * 4);
            if (thunk == 0) {
                break;
            }
            if (!Spend(image, 1)) {
                goto damaged;
            }
            if (thunk >> (thunkSize * 8 - 1)) {
                ordinal = (uint32_t)(thunk & 0xffffu);
            } else {
                if (thunk > 0x7fffffffu || (name = Text(image, (uint32_t)thunk + 2)) == NULL) {
                    *why = "an imported name runs out of its section";
                    goto damaged;
                }
            }
            if (!AddImport(image, &capacity, dll, name, ordinal)) {
                *why = "could not be read: out of memory";
                return PE_NO_MEMORY;
            }
        }
    }
    return PE_OK;
damaged:
    *why = Damaged(image, *why);
    return PE_DAMAGED;
}

/* --- the queries ------------------------------------------------------------ */
int PeParse(const unsigned char *bytes, size_t size, PeImage *image, const char **why) {
    int verdict;
    memset(image, 0, sizeof *image);
    image->bytes = bytes;
    image->size = size;
    if ((verdict = ParseHeaders(image, why)) == PE_OK &&
        (verdict = ParseExports(image, why)) == PE_OK) {
        verdict = ParseImports(image, why);
    }
    return verdict;
}

void PeFree(PeImage *image) {
    free(image->exportNames);
    free(image->imports);
    image->exportNames = NULL;
    image->imports = NULL;
    image->exportNameCount = 0;
    image->importCount = 0;
}

int PeIsX86(const PeImage *image) { return image->machine == 0x014c && image->magic == 0x10b; }

int PeIsX64(const PeImage *image) { return image->machine == 0x8664 && image->magic == 0x20b; }

int PeExportsName(const PeImage *image, const char *name) {
    return image->exportNameCount != 0 && bsearch(&name, image->exportNames, image->exportNameCount,
                                                  sizeof *image->exportNames, CompareNames) != NULL;
}

int PeExportsOrdinal(const PeImage *image, uint32_t ordinal) {
    uint32_t index = ordinal - image->exportBase;
    if (ordinal < image->exportBase || index >= image->exportFunctionCount) {
        return 0;
    }
    return U32(image, image->exportFunctions + (size_t)index * 4) != 0;
}

int PeSignature(const PeImage *image) {
    size_t at = image->securityOffset, size = image->securitySize;
    uint32_t length;
    if (at == 0 && size == 0) {
        return PE_UNSIGNED;
    }
    /* WIN_CERTIFICATE: dwLength, wRevision, wCertificateType, then the
     * data; type 2 is WIN_CERT_TYPE_PKCS_SIGNED_DATA. */
    if (at > image->size || image->size - at < size || size < 8) {
        return PE_SIGNED_OTHER;
    }
    length = U32(image, at);
    if (length < 8 || length > size || U16(image, at + 6) != 0x0002) {
        return PE_SIGNED_OTHER;
    }
    return PE_SIGNED_PKCS7;
}
