/*
 * pe_tables.c - reading a PE file's headers, exports and imports from its
 * bytes. Every offset comes from the file, so each one is checked against
 * the file's size before it is used; a damaged table reads as empty.
 */
#include "tools/cardreader-doctor/pe_tables.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* A DLL of the card system is small; a larger file is not one of them. */
#define PE_MAX_FILE (64u * 1024u * 1024u)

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

/* The file offset of an RVA, through the section that holds it; 0 when no
 * section does (offset 0 is the DOS header, never a table). */
static size_t Offset(const PeImage *image, uint32_t rva) {
    uint16_t i;
    for (i = 0; i < image->sectionCount; ++i) {
        size_t header = image->sections + (size_t)i * 40;
        uint32_t virtualSize = U32(image, header + 8), address = U32(image, header + 12);
        uint32_t rawSize = U32(image, header + 16), raw = U32(image, header + 20);
        uint32_t extent = virtualSize > rawSize ? virtualSize : rawSize;
        if (rva >= address && rva - address < extent) {
            uint32_t into = rva - address;
            if (into >= rawSize || (size_t)raw + into >= image->size) {
                return 0;
            }
            return (size_t)raw + into;
        }
    }
    return 0;
}

/* A zero-terminated text at an RVA, or NULL when it runs off the file. */
static const char *Text(const PeImage *image, uint32_t rva) {
    size_t at = Offset(image, rva);
    if (at == 0 || memchr(image->bytes + at, 0, image->size - at) == NULL) {
        return NULL;
    }
    return (const char *)image->bytes + at;
}

int PeOpen(const char *path, PeImage *image, const char **why) {
    FILE *file;
    long length;
    uint32_t pe, optional;
    uint16_t optionalSize;

    memset(image, 0, sizeof *image);
    *why = "cannot be read";
    file = fopen(path, "rb");
    if (file == NULL) {
        return -1;
    }
    if (fseek(file, 0, SEEK_END) != 0 || (length = ftell(file)) < 0 ||
        (unsigned long)length > PE_MAX_FILE || fseek(file, 0, SEEK_SET) != 0) {
        fclose(file);
        return -1;
    }
    image->size = (size_t)length;
    image->bytes = (unsigned char *)malloc(image->size ? image->size : 1);
    if (image->bytes == NULL || fread(image->bytes, 1, image->size, file) != image->size) {
        fclose(file);
        PeClose(image);
        return -1;
    }
    fclose(file);

    *why = "is not a Windows program or DLL";
    pe = U32(image, 0x3c);
    if (U16(image, 0) != 0x5a4d || U32(image, pe) != 0x00004550) {
        PeClose(image);
        return -1;
    }
    image->machine = U16(image, pe + 4);
    image->sectionCount = U16(image, pe + 6);
    optionalSize = U16(image, pe + 20);
    image->characteristics = U16(image, pe + 22);
    optional = pe + 24;
    image->magic = U16(image, optional);
    image->sections = optional + optionalSize;
    if (image->magic == 0x10b) {
        if (U32(image, optional + 92) >= 2) { /* NumberOfRvaAndSizes */
            image->exportRva = U32(image, optional + 96);
            image->importRva = U32(image, optional + 104);
        }
        if (U32(image, optional + 92) >= 5) {
            image->securityOffset = U32(image, optional + 128);
            image->securitySize = U32(image, optional + 132);
        }
    } else if (image->magic == 0x20b) {
        if (U32(image, optional + 108) >= 2) {
            image->exportRva = U32(image, optional + 112);
            image->importRva = U32(image, optional + 120);
        }
        if (U32(image, optional + 108) >= 5) {
            image->securityOffset = U32(image, optional + 144);
            image->securitySize = U32(image, optional + 148);
        }
    } else {
        PeClose(image);
        return -1;
    }
    return 0;
}

void PeClose(PeImage *image) {
    free(image->bytes);
    image->bytes = NULL;
    image->size = 0;
}

int PeIsX86(const PeImage *image) { return image->machine == 0x014c && image->magic == 0x10b; }

int PeExportsName(const PeImage *image, const char *name) {
    size_t dir = image->exportRva ? Offset(image, image->exportRva) : 0;
    uint32_t count, names, i;
    if (dir == 0) {
        return 0;
    }
    count = U32(image, dir + 24);
    names = U32(image, dir + 32);
    for (i = 0; i < count && i < 65536; ++i) {
        const char *exported = Text(image, U32(image, Offset(image, names + i * 4)));
        if (exported != NULL && strcmp(exported, name) == 0) {
            return 1;
        }
    }
    return 0;
}

int PeExportsOrdinal(const PeImage *image, uint32_t ordinal) {
    size_t dir = image->exportRva ? Offset(image, image->exportRva) : 0;
    uint32_t base, count, functions;
    if (dir == 0) {
        return 0;
    }
    base = U32(image, dir + 16);
    count = U32(image, dir + 20);
    functions = U32(image, dir + 28);
    if (ordinal < base || ordinal - base >= count) {
        return 0;
    }
    return U32(image, Offset(image, functions + (ordinal - base) * 4)) != 0;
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

void PeForEachImport(const PeImage *image, PeImportFn each, void *ctx) {
    size_t dir = image->importRva ? Offset(image, image->importRva) : 0;
    uint32_t d;
    if (dir == 0 || image->magic != 0x10b) {
        return;
    }
    for (d = 0; d < 4096; ++d) {
        size_t entry = dir + (size_t)d * 20;
        uint32_t lookup = U32(image, entry), nameRva = U32(image, entry + 12);
        uint32_t first = U32(image, entry + 16), t;
        const char *dll;
        if (nameRva == 0) {
            return; /* the zero entry that ends the table */
        }
        dll = Text(image, nameRva);
        if (dll == NULL) {
            return;
        }
        if (lookup == 0) {
            lookup = first;
        }
        for (t = 0; t < 65536; ++t) {
            size_t at = Offset(image, lookup + t * 4);
            uint32_t thunk = at ? U32(image, at) : 0;
            if (thunk == 0) {
                break;
            }
            if (thunk & 0x80000000u) {
                if (each(ctx, dll, NULL, thunk & 0xffffu)) {
                    return;
                }
            } else {
                const char *name = Text(image, thunk + 2); /* after the 2-byte hint */
                if (name != NULL && each(ctx, dll, name, 0)) {
                    return;
                }
            }
        }
    }
}
