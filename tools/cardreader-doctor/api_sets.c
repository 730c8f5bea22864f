/*
 * api_sets.c - reading the API set schema of api_sets.h.
 *
 * Version 6: a header (version, size, flags, count, the offset of the
 * entries), entries of 24 bytes (flags, the name's offset and length, the
 * length of the part of the name that is hashed, the offset and count of
 * its values) and values of 20 bytes (flags, the importer's name, the
 * host's name). Names are UTF-16, without ".dll"; an entry matches a name
 * by its part up to the last hyphen, so a set's later minor versions find
 * it too, as the loader finds them.
 */
#include "tools/cardreader-doctor/api_sets.h"

#include <string.h>

#define SCHEMA_V6_HEADER 28
#define SCHEMA_V6_ENTRY  24
#define SCHEMA_V6_VALUE  20

static uint32_t Le32(const unsigned char *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static int Lower(int c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

int ApiSetIsName(const char *name) {
    return (Lower(name[0]) == 'a' && Lower(name[1]) == 'p' && Lower(name[2]) == 'i' &&
            name[3] == '-') ||
           (Lower(name[0]) == 'e' && Lower(name[1]) == 'x' && Lower(name[2]) == 't' &&
            name[3] == '-');
}

uint32_t ApiSetVersion(const unsigned char *schema, size_t size) {
    return schema != NULL && size >= 4 ? Le32(schema) : 0;
}

/* Whether the UTF-16 text of `bytes` bytes at `at` is `text` (n bytes of
 * ASCII), ignoring case. */
static int SameName(const unsigned char *schema, size_t size, uint32_t at, uint32_t bytes,
                    const char *text, size_t n) {
    size_t i;
    if (bytes != 2 * (uint64_t)n || at > size || size - at < bytes) {
        return 0;
    }
    for (i = 0; i < n; ++i) {
        unsigned c = (unsigned)schema[at + 2 * i] | (unsigned)schema[at + 2 * i + 1] << 8;
        if (c >= 0x80 || Lower((int)c) != Lower((unsigned char)text[i])) {
            return 0;
        }
    }
    return 1;
}

/* The UTF-16 text at `at` as ASCII into out; 0 when it is not ASCII or does
 * not fit. */
static int Ascii(const unsigned char *schema, size_t size, uint32_t at, uint32_t bytes, char *out,
                 size_t outSize) {
    size_t i, n = bytes / 2;
    if (at > size || size - at < bytes || n + 1 > outSize || n == 0) {
        return 0;
    }
    for (i = 0; i < n; ++i) {
        unsigned c = (unsigned)schema[at + 2 * i] | (unsigned)schema[at + 2 * i + 1] << 8;
        if (c == 0 || c >= 0x80) {
            return 0;
        }
        out[i] = (char)c;
    }
    out[n] = 0;
    return 1;
}

int ApiSetResolve(const unsigned char *schema, size_t size, const char *name, const char *importer,
                  char *host, size_t hostSize) {
    size_t length = strlen(name), hashed, i, count, entries;
    const char *dash;
    host[0] = 0;
    if (ApiSetVersion(schema, size) != 6 || size < SCHEMA_V6_HEADER) {
        return APISET_NO_SCHEMA;
    }
    if (length >= 4 && Lower(name[length - 4]) == '.' && Lower(name[length - 3]) == 'd' &&
        Lower(name[length - 2]) == 'l' && Lower(name[length - 1]) == 'l') {
        length -= 4;
    }
    for (dash = NULL, i = 0; i < length; ++i) {
        if (name[i] == '-') {
            dash = name + i;
        }
    }
    hashed = dash ? (size_t)(dash - name) : length;
    count = Le32(schema + 12);
    entries = Le32(schema + 16);
    if (entries > size || (size - entries) / SCHEMA_V6_ENTRY < count) {
        return APISET_NO_SCHEMA;
    }
    for (i = 0; i < count; ++i) {
        const unsigned char *entry = schema + entries + i * SCHEMA_V6_ENTRY;
        uint32_t values = Le32(entry + 16), valueCount = Le32(entry + 20), chosen = 0, v;
        const unsigned char *value;
        if (!SameName(schema, size, Le32(entry + 4), Le32(entry + 12), name, hashed)) {
            continue;
        }
        if (valueCount == 0) {
            return APISET_NO_HOST;
        }
        if (values > size || (size - values) / SCHEMA_V6_VALUE < valueCount) {
            return APISET_NO_SCHEMA;
        }
        /* The first value is the default; a later one names an importer
         * that gets another host. */
        for (v = 1; importer != NULL && v < valueCount; ++v) {
            const unsigned char *other = schema + values + (size_t)v * SCHEMA_V6_VALUE;
            if (SameName(schema, size, Le32(other + 4), Le32(other + 8), importer,
                         strlen(importer))) {
                chosen = v;
                break;
            }
        }
        value = schema + values + (size_t)chosen * SCHEMA_V6_VALUE;
        if (Le32(value + 16) == 0) {
            return APISET_NO_HOST;
        }
        return Ascii(schema, size, Le32(value + 12), Le32(value + 16), host, hostSize)
                   ? APISET_HOST
                   : APISET_NO_SCHEMA;
    }
    return APISET_UNKNOWN;
}
