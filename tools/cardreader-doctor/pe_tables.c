/*
 * pe_tables.c - reading a PE file's tables from its bytes, as the loader
 * maps them. Sections: the checked reads and the budget; where an RVA lies;
 * the headers and the section table; the data directories; the export
 * directory; the import directory; the lookups; the certificate table and
 * the CLR header; the version resource. A table is read once, in PeParse,
 * and either found right or called damaged; the lookups afterwards read
 * again only what they need, each step paid from the same budget.
 */
#include "tools/cardreader-doctor/pe_tables.h"

#include "tools/cardreader-doctor/messages.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define PE_SECTION_HEADER_SIZE    40
#define PE_IMPORT_DESCRIPTOR_SIZE 20
#define PE_EXPORT_DIRECTORY_SIZE  40
#define PE_FILE_HEADER_SIZE       24 /* the signature and IMAGE_FILE_HEADER */
#define PE_CLR_HEADER_SIZE        72 /* IMAGE_COR20_HEADER */
#define PE_DIR_EXPORT             0
#define PE_DIR_IMPORT             1
#define PE_DIR_RESOURCE           2
#define PE_DIR_SECURITY           4 /* a file offset, not an RVA */
#define PE_DIR_CLR                14
/* The longest version resource read: its length is a 16-bit field. */
#define PE_VERSION_MAX 0x10000u
#define PE_RT_VERSION  16u

static const char *const kDirectoryNames[PE_DIRECTORIES] = {"export",
                                                            "import",
                                                            "resource",
                                                            "exception",
                                                            "certificate",
                                                            "relocation",
                                                            "debug",
                                                            "architecture",
                                                            "global pointer",
                                                            "TLS",
                                                            "load configuration",
                                                            "bound import",
                                                            "import address",
                                                            "delay import",
                                                            "CLR",
                                                            "reserved"};

/* --- checked reads and the budget ------------------------------------------ */
static uint16_t Le16(const unsigned char *p) { return (uint16_t)(p[0] | p[1] << 8); }

static uint32_t Le32(const unsigned char *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static uint16_t FileU16(const PeImage *image, size_t at) {
    return at > image->size || image->size - at < 2 ? 0 : Le16(image->bytes + at);
}

static uint32_t FileU32(const PeImage *image, size_t at) {
    return at > image->size || image->size - at < 4 ? 0 : Le32(image->bytes + at);
}

int PeSpend(PeImage *image, uint64_t steps) {
    if (steps > image->budget - image->work) {
        image->work = image->budget;
        return 0;
    }
    image->work += (size_t)steps;
    return 1;
}

static int Spent(const PeImage *image) { return image->work >= image->budget; }

/* The reason to give: the budget's when it is spent, else `why`. */
static int Fail(PeImage *image, int verdict, const char **out, const char *why) {
    *out = Spent(image) ? PE_BUDGET_SPENT : why;
    return Spent(image) ? PE_DAMAGED : verdict;
}

/* "its import directory lies outside its sections" */
static int Outside(PeImage *image, const char **why, uint32_t directory) {
    const char *name = kDirectoryNames[directory];
    ReasonText(image->whyText, sizeof image->whyText, WHY_DIRECTORY_OUTSIDE, &name, 1);
    return Fail(image, PE_DAMAGED, why, image->whyText);
}

/* --- where an RVA lies ------------------------------------------------------
 * Its file offset, how many bytes from there come from the file, and how
 * many are mapped (the rest of its region reads as zeros). The headers are
 * a region of their own; every read stays within one region, so nothing
 * runs from one section into the next or off the file. */
typedef struct Span {
    size_t at, fromFile, mapped;
} Span;

static int Locate(PeImage *image, uint32_t rva, Span *span) {
    uint32_t lo = 0, hi = image->sectionCount;
    if (!PeSpend(image, 1)) {
        return 0;
    }
    if (rva < image->sizeOfHeaders) {
        size_t fileEnd = image->sizeOfHeaders < image->size ? image->sizeOfHeaders : image->size;
        span->at = rva;
        span->mapped = image->sizeOfHeaders - rva;
        span->fromFile = rva < fileEnd ? fileEnd - rva : 0;
        return 1;
    }
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (image->sections[mid].address <= rva) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    if (lo == 0) {
        return 0;
    }
    {
        const PeSection *s = &image->sections[lo - 1];
        uint32_t into = rva - s->address;
        if (into >= s->mapped) {
            return 0;
        }
        span->at = (size_t)s->raw + into;
        span->mapped = s->mapped - into;
        span->fromFile = into < s->fromFile ? s->fromFile - into : 0;
    }
    return 1;
}

/* n bytes at `offset` into a span, zeros past what the file holds. */
static void SpanRead(const PeImage *image, const Span *span, size_t offset, void *out, size_t n) {
    size_t have = offset < span->fromFile ? span->fromFile - offset : 0;
    if (have > n) {
        have = n;
    }
    if (have) {
        memcpy(out, image->bytes + span->at + offset, have);
    }
    memset((unsigned char *)out + have, 0, n - have);
}

static uint32_t SpanU32(const PeImage *image, const Span *span, size_t offset) {
    unsigned char b[4];
    SpanRead(image, span, offset, b, 4);
    return Le32(b);
}

static uint16_t SpanU16(const PeImage *image, const Span *span, size_t offset) {
    unsigned char b[2];
    SpanRead(image, span, offset, b, 2);
    return Le16(b);
}

/* n bytes at an RVA, all within one region; 0 when they are not. */
static int ReadAt(PeImage *image, uint32_t rva, void *out, size_t n) {
    Span span;
    if (!Locate(image, rva, &span) || span.mapped < n) {
        return 0;
    }
    SpanRead(image, &span, 0, out, n);
    return 1;
}

/* A zero-terminated text at an RVA, ending within its region (a text that
 * reaches the zero-filled tail ends there); 0 when it has no end. */
static int Text(PeImage *image, uint32_t rva, PeText *text) {
    Span span;
    const unsigned char *start, *zero = NULL;
    size_t length;
    if (!Locate(image, rva, &span)) {
        return 0;
    }
    start = image->bytes + (span.fromFile ? span.at : 0);
    if (span.fromFile) {
        zero = (const unsigned char *)memchr(start, 0, span.fromFile);
    }
    if (zero != NULL) {
        length = (size_t)(zero - start);
    } else if (span.mapped > span.fromFile) {
        length = span.fromFile;
    } else {
        PeSpend(image, span.fromFile);
        return 0;
    }
    if (!PeSpend(image, (uint64_t)length + 1) || length > UINT32_MAX) {
        return 0;
    }
    text->at = length ? (const char *)start : "";
    text->length = (uint32_t)length;
    return 1;
}

int PeTextCompare(PeText a, PeText b) {
    uint32_t n = a.length < b.length ? a.length : b.length;
    int c = n ? memcmp(a.at, b.at, n) : 0;
    if (c != 0) {
        return c;
    }
    return a.length < b.length ? -1 : a.length > b.length;
}

PeText PeTextOf(const char *text) {
    PeText out;
    out.at = text;
    out.length = (uint32_t)strlen(text);
    return out;
}

/* --- the headers and the section table -------------------------------------- */
static int CompareSections(const void *a, const void *b) {
    uint32_t x = ((const PeSection *)a)->address, y = ((const PeSection *)b)->address;
    return x < y ? -1 : x > y;
}

static int ParseSections(PeImage *image, size_t table, const char **why) {
    uint32_t i, alignment = image->sectionAlignment, end;
    int headers = 1; /* what comes before the next section: the headers */
    if (alignment == 0 || (alignment & (alignment - 1)) != 0) {
        *why = kReasons[WHY_SECTION_ALIGNMENT].text;
        return PE_DAMAGED;
    }
    if (!PeSpend(image, (uint64_t)image->sectionCount * 20)) {
        return Fail(image, PE_DAMAGED, why, "");
    }
    image->sections =
        (PeSection *)calloc(image->sectionCount ? image->sectionCount : 1, sizeof *image->sections);
    if (image->sections == NULL) {
        *why = "out of memory";
        return PE_NO_MEMORY;
    }
    for (i = 0; i < image->sectionCount; ++i) {
        size_t header = table + (size_t)i * PE_SECTION_HEADER_SIZE;
        uint32_t virtualSize = FileU32(image, header + 8), address = FileU32(image, header + 12);
        uint32_t rawSize = FileU32(image, header + 16), raw = FileU32(image, header + 20);
        uint64_t extent = virtualSize ? virtualSize : rawSize;
        uint64_t mapped = (extent + alignment - 1) & ~(uint64_t)(alignment - 1);
        PeSection *s = &image->sections[i];
        /* Raw data that runs past the end is what a copy broken off part
         * way leaves. */
        if (rawSize != 0 && raw != 0 && (uint64_t)raw + rawSize > image->size) {
            *why = kReasons[WHY_SECTIONS_PAST_END].text;
            return PE_CUT_SHORT;
        }
        if (address + mapped > 0xFFFFFFFFu) {
            *why = kReasons[WHY_SECTION_PAST_ADDRESSES].text;
            return PE_DAMAGED;
        }
        s->address = address;
        s->mapped = (uint32_t)mapped;
        s->raw = raw;
        s->fromFile = raw == 0 ? 0 : rawSize < s->mapped ? rawSize : s->mapped;
    }
    qsort(image->sections, image->sectionCount, sizeof *image->sections, CompareSections);
    /* The loader maps each section at its address; two that share
     * addresses would be mapped over each other, and the headers are
     * mapped below the first. */
    end = image->sizeOfHeaders;
    for (i = 0; i < image->sectionCount; ++i) {
        const PeSection *s = &image->sections[i];
        if (s->mapped == 0) {
            continue;
        }
        if (s->address < end) {
            *why = kReasons[headers ? WHY_SECTION_OVER_HEADERS : WHY_SECTIONS_OVERLAP].text;
            return PE_DAMAGED;
        }
        end = s->address + s->mapped;
        headers = 0;
    }
    return PE_OK;
}

static int ParseHeaders(PeImage *image, const char **why) {
    uint32_t pe, optional, count, i, rvaCountAt;
    uint16_t optionalSize;

    *why = "";
    if (image->size < 0x40 || FileU16(image, 0) != 0x5a4d) {
        return PE_NOT_PE;
    }
    pe = FileU32(image, 0x3c);
    if ((uint64_t)pe + PE_FILE_HEADER_SIZE > image->size) {
        char at[16], end[24];
        const char *args[2];
        snprintf(at, sizeof at, "%lu", (unsigned long)pe);
        snprintf(end, sizeof end, "%lu", (unsigned long)image->size);
        args[0] = at;
        args[1] = end;
        *why = ReasonText(image->whyText, sizeof image->whyText, WHY_PE_HEADER_PAST_END, args, 2);
        return PE_DAMAGED;
    }
    if (FileU32(image, pe) != 0x00004550) {
        return PE_NOT_PE;
    }
    image->machine = FileU16(image, pe + 4);
    image->sectionCount = FileU16(image, pe + 6);
    optionalSize = FileU16(image, pe + 20);
    image->characteristics = FileU16(image, pe + 22);
    optional = pe + PE_FILE_HEADER_SIZE;
    if ((uint64_t)optional + optionalSize + (uint64_t)image->sectionCount * PE_SECTION_HEADER_SIZE >
        image->size) {
        *why = kReasons[WHY_ENDS_IN_SECTION_TABLE].text;
        return PE_CUT_SHORT;
    }
    image->magic = FileU16(image, optional);
    if (image->magic == 0x10b) {
        rvaCountAt = 92;
    } else if (image->magic == 0x20b) {
        rvaCountAt = 108;
    } else {
        return PE_NOT_PE;
    }
    if (optionalSize < rvaCountAt + 4) {
        *why = kReasons[WHY_OPTIONAL_HEADER_CUT].text;
        return PE_DAMAGED;
    }
    image->sectionAlignment = FileU32(image, optional + 32);
    image->sizeOfHeaders = FileU32(image, optional + 60);
    count = FileU32(image, optional + rvaCountAt);
    count = count < PE_DIRECTORIES ? count : PE_DIRECTORIES;
    /* The directories must lie in the optional header itself. */
    if ((uint64_t)rvaCountAt + 4 + 8u * (uint64_t)count > optionalSize) {
        *why = kReasons[WHY_OPTIONAL_HEADER_SHORT].text;
        return PE_DAMAGED;
    }
    image->directoryCount = count;
    for (i = 0; i < count; ++i) {
        image->directories[i].rva = FileU32(image, optional + rvaCountAt + 4 + 8 * i);
        image->directories[i].size = FileU32(image, optional + rvaCountAt + 8 + 8 * i);
    }
    i = ParseSections(image, (size_t)optional + optionalSize, why);
    if (i != PE_OK) {
        return (int)i;
    }
    /* The signature is the last thing in a signed file. */
    if (image->directories[PE_DIR_SECURITY].size != 0 &&
        image->directories[PE_DIR_SECURITY].rva >= image->size) {
        *why = kReasons[WHY_SIGNATURE_MISSING].text;
        return PE_CUT_SHORT;
    }
    return PE_OK;
}

/* --- the data directories ----------------------------------------------------
 * Each directory the file names lies whole in one section (or in the
 * headers); one that does not would send the loader outside the image. */
static int CheckDirectories(PeImage *image, const char **why) {
    uint32_t i;
    for (i = 0; i < image->directoryCount; ++i) {
        Span span;
        uint32_t rva = image->directories[i].rva, size = image->directories[i].size;
        if (i == PE_DIR_SECURITY || rva == 0 || size == 0) {
            continue;
        }
        if (!Locate(image, rva, &span) || span.mapped < size) {
            return Outside(image, why, i);
        }
    }
    return PE_OK;
}

/* --- the export directory ---------------------------------------------------- */
/* The loader's search: a binary search over the name table, which it takes
 * to be sorted. */
static int SearchName(PeImage *image, PeText name, uint32_t *index) {
    int64_t lo = 0, hi = (int64_t)image->exportNameCount - 1;
    while (lo <= hi) {
        int64_t mid = (lo + hi) / 2;
        int c;
        if (!PeSpend(image, 1 + name.length)) {
            return 0;
        }
        c = PeTextCompare(name, image->exportNames[mid]);
        if (c == 0) {
            *index = (uint32_t)mid;
            return 1;
        }
        if (c < 0) {
            hi = mid - 1;
        } else {
            lo = mid + 1;
        }
    }
    return 0;
}

void PeTextPrintable(PeText text, char *out, size_t size) {
    size_t i, n = text.length < size - 1 ? text.length : size - 1;
    for (i = 0; i < n; ++i) {
        unsigned char c = (unsigned char)text.at[i];
        out[i] = (char)(c >= 0x20 && c < 0x7f ? c : '?');
    }
    out[n] = 0;
}

/* Out of order, a name table hides names from the loader's search; how many
 * it hides decides whether that matters. */
static int CheckNameOrder(PeImage *image, const char **why) {
    uint32_t i, missed = 0, first = 0;
    int sorted = 1;
    for (i = 1; i < image->exportNameCount && sorted; ++i) {
        if (!PeSpend(image, 1 + image->exportNames[i].length)) {
            return Fail(image, PE_DAMAGED, why, "");
        }
        sorted = PeTextCompare(image->exportNames[i - 1], image->exportNames[i]) <= 0;
    }
    if (sorted) {
        return PE_OK;
    }
    for (i = 0; i < image->exportNameCount; ++i) {
        uint32_t found;
        if (!SearchName(image, image->exportNames[i], &found)) {
            if (Spent(image)) {
                return Fail(image, PE_DAMAGED, why, "");
            }
            if (missed++ == 0) {
                first = i;
            }
        }
    }
    if (missed != 0) {
        char name[48], count[16], total[16];
        const char *args[3];
        PeTextPrintable(image->exportNames[first], name, sizeof name);
        snprintf(count, sizeof count, "%lu", (unsigned long)missed);
        snprintf(total, sizeof total, "%lu", (unsigned long)image->exportNameCount);
        args[0] = count;
        args[1] = total;
        args[2] = name;
        *why = ReasonText(image->whyText, sizeof image->whyText, WHY_NAMES_OUT_OF_ORDER, args, 3);
        return PE_DAMAGED;
    }
    return PE_OK;
}

static int ParseExports(PeImage *image, const char **why) {
    unsigned char dir[PE_EXPORT_DIRECTORY_SIZE];
    uint32_t rva = image->directories[PE_DIR_EXPORT].rva, count, names, i;
    Span namesSpan, ordinalsSpan, functions;

    if (rva == 0) {
        return PE_OK;
    }
    if (!ReadAt(image, rva, dir, sizeof dir)) {
        return Outside(image, why, PE_DIR_EXPORT);
    }
    image->exportBase = Le32(dir + 16);
    count = Le32(dir + 20);
    names = Le32(dir + 24);
    if (count != 0) {
        if (!Locate(image, Le32(dir + 28), &functions) || functions.mapped / 4 < count) {
            return Fail(image, PE_DAMAGED, why, kReasons[WHY_EXPORT_TABLE_OUT].text);
        }
        image->exportFunctions = Le32(dir + 28);
        image->exportFunctionCount = count;
    }
    if (names == 0) {
        return PE_OK;
    }
    if (!Locate(image, Le32(dir + 32), &namesSpan) || namesSpan.mapped / 4 < names ||
        !Locate(image, Le32(dir + 36), &ordinalsSpan) || ordinalsSpan.mapped / 2 < names) {
        return Fail(image, PE_DAMAGED, why, kReasons[WHY_EXPORT_TABLE_OUT].text);
    }
    if (!PeSpend(image, names)) {
        return Fail(image, PE_DAMAGED, why, "");
    }
    image->exportNames = (PeText *)malloc((size_t)names * sizeof *image->exportNames);
    image->exportOrdinals = (uint16_t *)malloc((size_t)names * sizeof *image->exportOrdinals);
    if (image->exportNames == NULL || image->exportOrdinals == NULL) {
        *why = "out of memory";
        return PE_NO_MEMORY;
    }
    for (i = 0; i < names; ++i) {
        uint16_t index = SpanU16(image, &ordinalsSpan, (size_t)i * 2);
        if (!Text(image, SpanU32(image, &namesSpan, (size_t)i * 4), &image->exportNames[i])) {
            return Fail(image, PE_DAMAGED, why, kReasons[WHY_EXPORT_NAME_OUT].text);
        }
        if (index >= count) {
            return Fail(image, PE_DAMAGED, why, kReasons[WHY_EXPORT_NAME_PAST].text);
        }
        image->exportOrdinals[i] = index;
        image->exportNameCount = i + 1;
    }
    return CheckNameOrder(image, why);
}

/* --- the import directory ---------------------------------------------------
 * The descriptor table ends with a descriptor whose name or address table is
 * zero, as the loader reads it; each lookup table ends with a zero entry.
 * Descriptors that share a lookup table share one reading of it. A lookup
 * table that reaches into the descriptor table is a loop: its entries would
 * be read as imports and the descriptors again as tables. */
static uint32_t ThunkSize(const PeImage *image) { return image->magic == 0x20b ? 8 : 4; }

static uint64_t Thunk(const PeImage *image, const Span *span, size_t offset) {
    unsigned char b[8];
    SpanRead(image, span, offset, b, ThunkSize(image));
    return ThunkSize(image) == 8 ? (uint64_t)Le32(b) | (uint64_t)Le32(b + 4) << 32 : Le32(b);
}

/* One entry of a lookup table, checked. Returns PE_OK, or a verdict with
 * *why. */
static int ReadThunk(PeImage *image, const Span *span, uint32_t index, PeImport *entry,
                     const char **why) {
    uint64_t thunk = Thunk(image, span, (size_t)index * ThunkSize(image));
    memset(entry, 0, sizeof *entry);
    if (thunk >> (ThunkSize(image) * 8 - 1)) {
        entry->ordinal = (uint32_t)(thunk & 0xffffu);
        entry->name.at = "";
        return PE_OK;
    }
    {
        unsigned char hint[2];
        if (thunk > 0x7fffffffu || !ReadAt(image, (uint32_t)thunk, hint, sizeof hint) ||
            !Text(image, (uint32_t)thunk + 2, &entry->name)) {
            return Fail(image, PE_DAMAGED, why, kReasons[WHY_IMPORT_NAME_OUT].text);
        }
        entry->hint = Le16(hint);
        entry->byName = 1;
    }
    return PE_OK;
}

static int ParseTable(PeImage *image, uint32_t lookup, uint32_t importRva, uint64_t tableEnd,
                      PeImportTable *table, const char **why) {
    Span span;
    uint32_t t;
    uint32_t size = ThunkSize(image);
    if (!Locate(image, lookup, &span)) {
        return Fail(image, PE_DAMAGED, why, kReasons[WHY_IMPORT_TABLE_OUTSIDE].text);
    }
    for (t = 0;; ++t) {
        uint64_t rva = (uint64_t)lookup + (uint64_t)t * size;
        PeImport entry;
        int verdict;
        if (rva + size > importRva && rva < tableEnd) {
            return Fail(image, PE_DAMAGED, why, kReasons[WHY_IMPORT_TABLES_LOOP].text);
        }
        if (span.mapped / size <= t) {
            return Fail(image, PE_DAMAGED, why, kReasons[WHY_IMPORT_TABLE_NO_END].text);
        }
        if (Thunk(image, &span, (size_t)t * size) == 0) {
            break;
        }
        if (!PeSpend(image, 1)) {
            return Fail(image, PE_DAMAGED, why, "");
        }
        if ((verdict = ReadThunk(image, &span, t, &entry, why)) != PE_OK) {
            return verdict;
        }
    }
    table->rva = lookup;
    table->count = t;
    return PE_OK;
}

/* The table read at `lookup` already, by a hash of open addressing. */
static uint32_t *FindTable(uint32_t *slots, uint32_t mask, const PeImportTable *tables,
                           uint32_t lookup) {
    uint32_t at = (lookup * 2654435761u) & mask;
    while (slots[at] != 0 && tables[slots[at] - 1].rva != lookup) {
        at = (at + 1) & mask;
    }
    return &slots[at];
}

static int ParseImports(PeImage *image, const char **why) {
    uint32_t rva = image->directories[PE_DIR_IMPORT].rva, count, d, mask = 1;
    uint32_t *slots;
    uint64_t tableEnd;
    Span dir;
    int verdict = PE_OK;

    if (rva == 0) {
        return PE_OK;
    }
    if (!Locate(image, rva, &dir)) {
        return Outside(image, why, PE_DIR_IMPORT);
    }
    for (count = 0;; ++count) {
        size_t entry = (size_t)count * PE_IMPORT_DESCRIPTOR_SIZE;
        if (dir.mapped / PE_IMPORT_DESCRIPTOR_SIZE <= count) {
            return Fail(image, PE_DAMAGED, why, kReasons[WHY_IMPORT_DIRECTORY_NO_END].text);
        }
        if (SpanU32(image, &dir, entry + 12) == 0 || SpanU32(image, &dir, entry + 16) == 0) {
            break;
        }
        if (!PeSpend(image, 1)) {
            return Fail(image, PE_DAMAGED, why, "");
        }
    }
    tableEnd = (uint64_t)rva + ((uint64_t)count + 1) * PE_IMPORT_DESCRIPTOR_SIZE;
    while (mask < 2 * (uint64_t)count) {
        mask <<= 1;
    }
    image->imports = (PeImportDll *)calloc(count ? count : 1, sizeof *image->imports);
    image->importTables = (PeImportTable *)calloc(count ? count : 1, sizeof *image->importTables);
    slots = (uint32_t *)calloc(mask, sizeof *slots);
    --mask;
    if (image->imports == NULL || image->importTables == NULL || slots == NULL) {
        free(slots);
        *why = "out of memory";
        return PE_NO_MEMORY;
    }
    for (d = 0; d < count && verdict == PE_OK; ++d) {
        size_t entry = (size_t)d * PE_IMPORT_DESCRIPTOR_SIZE;
        uint32_t lookup = SpanU32(image, &dir, entry), *slot;
        PeImportDll *item = &image->imports[d];
        if (!Text(image, SpanU32(image, &dir, entry + 12), &item->dll)) {
            verdict = Fail(image, PE_DAMAGED, why, kReasons[WHY_IMPORT_DLL_NAME_OUT].text);
            break;
        }
        if (lookup == 0) {
            lookup = SpanU32(image, &dir, entry + 16);
        }
        slot = FindTable(slots, mask, image->importTables, lookup);
        if (*slot == 0) {
            PeImportTable *table = &image->importTables[image->importTableCount];
            verdict = ParseTable(image, lookup, rva, tableEnd, table, why);
            if (verdict != PE_OK) {
                break;
            }
            *slot = ++image->importTableCount;
        }
        item->table = *slot - 1;
        image->importCount = d + 1;
    }
    free(slots);
    return verdict;
}

int PeImportAt(PeImage *image, uint32_t table, uint32_t index, PeImport *entry) {
    Span span;
    const char *why;
    const PeImportTable *t = &image->importTables[table];
    if (index >= t->count || !PeSpend(image, 1) || !Locate(image, t->rva, &span)) {
        return 0;
    }
    return ReadThunk(image, &span, index, entry, &why) == PE_OK;
}

/* --- the lookups ------------------------------------------------------------- */
static int ByIndex(PeImage *image, uint32_t index, PeText *forward) {
    uint32_t function;
    unsigned char b[4];
    uint32_t exportRva = image->directories[PE_DIR_EXPORT].rva;
    uint32_t exportSize = image->directories[PE_DIR_EXPORT].size;
    if (index >= image->exportFunctionCount ||
        !ReadAt(image, image->exportFunctions + index * 4u, b, sizeof b)) {
        return PE_EXPORT_MISSING;
    }
    function = Le32(b);
    if (function == 0) {
        return PE_EXPORT_MISSING;
    }
    /* An address inside the export directory is a forwarder's text. */
    if (function >= exportRva && function - exportRva < exportSize) {
        return Text(image, function, forward) ? PE_EXPORT_FORWARDED : PE_EXPORT_MISSING;
    }
    return PE_EXPORT_FOUND;
}

int PeFindOrdinal(PeImage *image, uint32_t ordinal, PeText *forward) {
    if (ordinal < image->exportBase) {
        return PE_EXPORT_MISSING;
    }
    return ByIndex(image, ordinal - image->exportBase, forward);
}

int PeFindExport(PeImage *image, PeText name, uint16_t hint, PeText *forward) {
    uint32_t index;
    if (hint < image->exportNameCount && PeSpend(image, 1 + name.length) &&
        PeTextCompare(name, image->exportNames[hint]) == 0) {
        return ByIndex(image, image->exportOrdinals[hint], forward);
    }
    /* PeParse refused a table whose order hides a name from this search. */
    if (SearchName(image, name, &index)) {
        return ByIndex(image, image->exportOrdinals[index], forward);
    }
    return PE_EXPORT_MISSING;
}

int PeExportsName(PeImage *image, const char *name) {
    PeText forward;
    uint32_t index;
    return SearchName(image, PeTextOf(name), &index) &&
           ByIndex(image, image->exportOrdinals[index], &forward) != PE_EXPORT_MISSING;
}

int PeIsX86(const PeImage *image) { return image->machine == 0x014c && image->magic == 0x10b; }

int PeIsX64(const PeImage *image) { return image->machine == 0x8664 && image->magic == 0x20b; }

int PeIsProgram(const PeImage *image) {
    return (image->characteristics & 0x2000u) == 0 && (image->characteristics & 0x0002u) != 0;
}

/* --- the certificate table and the CLR header --------------------------------- */
int PeSignature(const PeImage *image) {
    size_t at = image->directories[PE_DIR_SECURITY].rva;
    size_t size = image->directories[PE_DIR_SECURITY].size;
    uint32_t length;
    if (at == 0 && size == 0) {
        return PE_UNSIGNED;
    }
    /* WIN_CERTIFICATE: dwLength, wRevision, wCertificateType, then the
     * data; type 2 is WIN_CERT_TYPE_PKCS_SIGNED_DATA. */
    if (at > image->size || image->size - at < size || size < 8) {
        return PE_SIGNED_OTHER;
    }
    length = FileU32(image, at);
    if (length < 8 || length > size || FileU16(image, at + 6) != 0x0002) {
        return PE_SIGNED_OTHER;
    }
    return PE_SIGNED_PKCS7;
}

int PeClrFlags(PeImage *image, uint32_t *flags) {
    unsigned char header[20];
    uint32_t rva = image->directoryCount > PE_DIR_CLR ? image->directories[PE_DIR_CLR].rva : 0;
    if (rva == 0 || !ReadAt(image, rva, header, sizeof header)) {
        return 0;
    }
    *flags = Le32(header + 16);
    return 1;
}

/* --- the version resource ------------------------------------------------------
 * The resource tree's three levels (type, name, language), taking RT_VERSION
 * and then the first entry of each level, to the data entry; then the
 * VS_VERSIONINFO block it points to, copied (at most 64 KiB, its length's
 * limit) and read as nested blocks, each within its parent. */
typedef struct Block {
    size_t start, end;      /* the block, within its parent */
    size_t key, keyEnd;     /* its UTF-16 key, without the zero */
    size_t value, valueEnd; /* its value */
    size_t children;
    uint16_t type;
} Block;

static size_t Align4(size_t at) { return (at + 3) & ~(size_t)3; }

static int ReadBlock(const unsigned char *data, size_t at, size_t end, Block *b) {
    size_t length, valueBytes;
    if (at > end || end - at < 6 || (length = Le16(data + at)) < 6) {
        return 0;
    }
    b->start = at;
    b->end = at + length < end ? at + length : end;
    b->type = Le16(data + at + 4);
    valueBytes = (size_t)Le16(data + at + 2) * (b->type == 1 ? 2 : 1);
    b->key = at + 6;
    for (b->keyEnd = b->key; b->keyEnd + 2 <= b->end && Le16(data + b->keyEnd) != 0;
         b->keyEnd += 2) {
    }
    b->value = Align4(b->keyEnd + 2) < b->end ? Align4(b->keyEnd + 2) : b->end;
    b->valueEnd = valueBytes < b->end - b->value ? b->value + valueBytes : b->end;
    b->children = Align4(b->valueEnd) < b->end ? Align4(b->valueEnd) : b->end;
    return 1;
}

/* Whether a block's key is `want` (ASCII), case-sensitively or not. */
static int KeyIs(const unsigned char *data, const Block *b, const char *want, int anyCase) {
    size_t i, n = strlen(want);
    if ((b->keyEnd - b->key) / 2 != n) {
        return 0;
    }
    for (i = 0; i < n; ++i) {
        unsigned c = Le16(data + b->key + 2 * i), w = (unsigned char)want[i];
        if (anyCase && c < 0x80) {
            c = (unsigned)(c >= 'A' && c <= 'Z' ? c + 32 : c);
            w = w >= 'A' && w <= 'Z' ? w + 32 : w;
        }
        if (c != w) {
            return 0;
        }
    }
    return 1;
}

/* The first child of `parent` whose key is `want` (or any child for NULL). */
static int Child(const unsigned char *data, const Block *parent, const char *want, int anyCase,
                 Block *out) {
    size_t at = parent->children;
    Block b;
    while (ReadBlock(data, at, parent->end, &b)) {
        if (want == NULL || KeyIs(data, &b, want, anyCase)) {
            *out = b;
            return 1;
        }
        at = Align4(b.end);
        if (at <= b.start) {
            break;
        }
    }
    return 0;
}

/* UTF-16LE text from `at` to its zero or `end`, as UTF-8 (an unpaired
 * surrogate as U+FFFD), cut to fit. */
static void Utf8Of(const unsigned char *data, size_t at, size_t end, char *out, size_t size) {
    size_t used = 0;
    while (at + 2 <= end) {
        unsigned long c = Le16(data + at);
        unsigned char b[4];
        size_t n;
        at += 2;
        if (c == 0) {
            break;
        }
        if (c >= 0xD800 && c < 0xDC00 && at + 2 <= end && Le16(data + at) >= 0xDC00 &&
            Le16(data + at) < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (Le16(data + at) - 0xDC00u);
            at += 2;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            b[0] = (unsigned char)c;
            n = 1;
        } else if (c < 0x800) {
            b[0] = (unsigned char)(0xC0 | c >> 6);
            b[1] = (unsigned char)(0x80 | (c & 0x3F));
            n = 2;
        } else if (c < 0x10000) {
            b[0] = (unsigned char)(0xE0 | c >> 12);
            b[1] = (unsigned char)(0x80 | ((c >> 6) & 0x3F));
            b[2] = (unsigned char)(0x80 | (c & 0x3F));
            n = 3;
        } else {
            b[0] = (unsigned char)(0xF0 | c >> 18);
            b[1] = (unsigned char)(0x80 | ((c >> 12) & 0x3F));
            b[2] = (unsigned char)(0x80 | ((c >> 6) & 0x3F));
            b[3] = (unsigned char)(0x80 | (c & 0x3F));
            n = 4;
        }
        if (used + n >= size) {
            break;
        }
        memcpy(out + used, b, n);
        used += n;
    }
    out[used] = 0;
}

static void ReadVersionInfo(const unsigned char *data, size_t size, PeVersion *version) {
    Block root, info, table, text, var, translation;
    char key[16];
    if (!ReadBlock(data, 0, size, &root) || !KeyIs(data, &root, "VS_VERSION_INFO", 0)) {
        return;
    }
    /* VS_FIXEDFILEINFO: its signature, then the file version's two DWORDs. */
    if (root.valueEnd - root.value >= 52 && Le32(data + root.value) == 0xFEEF04BDu) {
        uint32_t ms = Le32(data + root.value + 8), ls = Le32(data + root.value + 12);
        version->hasVersion = 1;
        version->version[0] = (uint16_t)(ms >> 16);
        version->version[1] = (uint16_t)ms;
        version->version[2] = (uint16_t)(ls >> 16);
        version->version[3] = (uint16_t)ls;
    }
    if (!Child(data, &root, "StringFileInfo", 0, &info)) {
        return;
    }
    /* The table of the first language VarFileInfo lists, else the first. */
    key[0] = 0;
    if (Child(data, &root, "VarFileInfo", 0, &var) &&
        Child(data, &var, "Translation", 0, &translation) &&
        translation.valueEnd - translation.value >= 4) {
        snprintf(key, sizeof key, "%04x%04x", Le16(data + translation.value),
                 Le16(data + translation.value + 2));
    }
    if ((key[0] == 0 || !Child(data, &info, key, 1, &table)) &&
        !Child(data, &info, NULL, 0, &table)) {
        return;
    }
    if (Child(data, &table, "FileDescription", 0, &text)) {
        Utf8Of(data, text.value, text.end, version->description, sizeof version->description);
        version->hasDescription = 1;
    }
}

/* One level of the resource tree: the entry with `id` (or the first entry
 * for id 0), its offset and whether it is a subdirectory. */
static int ResourceLevel(PeImage *image, const Span *root, uint32_t offset, uint32_t id,
                         uint32_t *next, int *directory) {
    unsigned char head[16];
    uint32_t named, ids, i;
    if (offset > root->mapped || root->mapped - offset < sizeof head) {
        return -1;
    }
    SpanRead(image, root, offset, head, sizeof head);
    named = Le16(head + 12);
    ids = Le16(head + 14);
    if ((root->mapped - offset - sizeof head) / 8 < named + ids) {
        return -1;
    }
    if (!PeSpend(image, named + ids)) {
        return -1;
    }
    for (i = id ? named : 0; i < named + ids; ++i) {
        size_t at = offset + sizeof head + (size_t)i * 8;
        uint32_t name = SpanU32(image, root, at), data = SpanU32(image, root, at + 4);
        if (id == 0 || name == id) {
            *next = data & 0x7fffffffu;
            *directory = (data & 0x80000000u) != 0;
            return *next < root->mapped ? 1 : -1;
        }
    }
    return 0;
}

int PeReadVersion(PeImage *image, PeVersion *version, const char **why) {
    const char *kOutside = kReasons[WHY_VERSION_OUTSIDE].text;
    uint32_t rva =
        image->directoryCount > PE_DIR_RESOURCE ? image->directories[PE_DIR_RESOURCE].rva : 0;
    uint32_t offset = 0, level, dataRva, dataSize;
    unsigned char entry[16], *data;
    int directory = 1;
    Span root, span;

    memset(version, 0, sizeof *version);
    *why = "";
    if (rva == 0) {
        return PE_OK;
    }
    if (!Locate(image, rva, &root)) {
        return Fail(image, PE_DAMAGED, why, kOutside);
    }
    for (level = 0; level < 3; ++level) {
        int found;
        if (!directory) {
            return Fail(image, PE_DAMAGED, why, kReasons[WHY_RESOURCE_TREE].text);
        }
        found = ResourceLevel(image, &root, offset, level == 0 ? PE_RT_VERSION : 0, &offset,
                              &directory);
        if (found < 0) {
            return Fail(image, PE_DAMAGED, why, kReasons[WHY_RESOURCE_TREE].text);
        }
        if (found == 0) {
            return PE_OK; /* no version resource */
        }
    }
    if (directory || root.mapped - offset < sizeof entry) {
        return Fail(image, PE_DAMAGED, why, kReasons[WHY_RESOURCE_TREE].text);
    }
    SpanRead(image, &root, offset, entry, sizeof entry);
    dataRva = Le32(entry);
    dataSize = Le32(entry + 4);
    if (!Locate(image, dataRva, &span) || span.mapped < dataSize) {
        return Fail(image, PE_DAMAGED, why, kOutside);
    }
    if (dataSize > PE_VERSION_MAX) {
        dataSize = PE_VERSION_MAX;
    }
    if (!PeSpend(image, dataSize) || (data = (unsigned char *)malloc(dataSize + 1)) == NULL) {
        return Fail(image, Spent(image) ? PE_DAMAGED : PE_NO_MEMORY, why, "out of memory");
    }
    SpanRead(image, &span, 0, data, dataSize);
    ReadVersionInfo(data, dataSize, version);
    free(data);
    return PE_OK;
}

/* --- reading a file ------------------------------------------------------------ */
int PeParse(const unsigned char *bytes, size_t size, PeImage *image, const char **why) {
    int verdict;
    uint64_t budget = PE_WORK_BASE + (uint64_t)PE_WORK_PER_BYTE * size;
    memset(image, 0, sizeof *image);
    image->bytes = bytes;
    image->size = size;
    image->budget = budget < PE_WORK_CAP ? (size_t)budget : PE_WORK_CAP;
    if ((verdict = ParseHeaders(image, why)) == PE_OK &&
        (verdict = CheckDirectories(image, why)) == PE_OK &&
        (verdict = ParseExports(image, why)) == PE_OK) {
        verdict = ParseImports(image, why);
    }
    return verdict;
}

void PeFree(PeImage *image) {
    free(image->sections);
    free(image->exportNames);
    free(image->exportOrdinals);
    free(image->imports);
    free(image->importTables);
    image->sections = NULL;
    image->exportNames = NULL;
    image->exportOrdinals = NULL;
    image->imports = NULL;
    image->importTables = NULL;
    image->sectionCount = image->exportNameCount = image->importCount = 0;
    image->importTableCount = 0;
}
