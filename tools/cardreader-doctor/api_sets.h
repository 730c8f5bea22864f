/*
 * api_sets.h - the API set schema: how the loader turns a name such as
 * api-ms-win-core-synch-l1-2-0.dll into the DLL of Windows that holds its
 * functions (its host), as the schema that Windows maps into every process
 * says. Platform-free: the schema is bytes the caller hands in (the
 * process's own, or one a test builds).
 *
 * The schema of Windows 10 and later (version 6) is read; an older one
 * (Windows 7 has version 2, 8.1 version 4) is reported as not read, and the
 * caller falls back on the stub files those systems keep in the system
 * folder.
 */
#ifndef DOCTOR_API_SETS_H
#define DOCTOR_API_SETS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A name the loader treats as an API set: "api-" or "ext-" first. */
int ApiSetIsName(const char *name);

enum {
    APISET_HOST,     /* *host names the DLL behind it */
    APISET_NO_HOST,  /* the schema lists it, with no DLL behind it on this Windows */
    APISET_UNKNOWN,  /* the schema does not list it */
    APISET_NO_SCHEMA /* no schema, or one of a version not read here */
};

/* The host of API set `name` (with or without ".dll") for a DLL named
 * `importer` (some sets have a host of their own for one importer), into
 * host (UTF-8, ASCII in practice). Every offset of the schema is checked
 * against its size. */
int ApiSetResolve(const unsigned char *schema, size_t size, const char *name, const char *importer,
                  char *host, size_t hostSize);

/* The schema's version, or 0 when there is none. */
uint32_t ApiSetVersion(const unsigned char *schema, size_t size);

#ifdef __cplusplus
}
#endif

#endif
