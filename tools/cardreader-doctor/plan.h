/*
 * plan.h - the plan of checks: how Windows runs the host, and so which DLLs
 * it asks for; the limits of a folder's path. Platform-free.
 *
 * A host's bitness is read as Windows reads it: a PE32+ program is 64-bit;
 * a PE32 program is 32-bit, unless it is .NET code only (ILONLY in its CLR
 * header) without 32BITREQUIRED, which 64-bit Windows runs as a 64-bit
 * process (an "AnyCPU" build). 32BITPREFERRED, set beside 32BITREQUIRED by
 * "Prefer 32-bit" (the default of Visual Studio 2012 and later for an
 * AnyCPU .exe of .NET Framework 4.5 and later), makes it 32-bit again.
 */
#ifndef DOCTOR_PLAN_H
#define DOCTOR_PLAN_H

#include <stddef.h>

#include "tools/cardreader-doctor/messages.h"
#include "tools/cardreader-doctor/pe_tables.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HostPlan {
    int bits;          /* 32 or 64 as this Windows runs it; 0 when it cannot run */
    MessageId problem; /* MSG_COUNT when there is none */
    const char *what;  /* "is a 32-bit program", "is a .NET program for any CPU, ..." */
} HostPlan;

/* The host read with PeParse (verdict) on Windows of `windows64` bits. */
void PlanHost(PeImage *image, int verdict, int windows64, HostPlan *plan);

/* The longest path Windows takes for a program or a DLL without opting in
 * to long paths: MAX_PATH less the terminating zero. */
#define PLAN_MAX_PATH 259

/* Whether a folder of `length` UTF-16 units can hold a host and the kit:
 * MSG_COUNT, MSG_FOLDER_TOO_LONG, or MSG_PATH_TOO_LONG with *longest the
 * name of the kit's file whose path would be too long. `wants64` adds the
 * 64-bit set's names. */
MessageId PlanFolderLength(size_t length, int wants64, const char **longest, size_t *pathLength);

#ifdef __cplusplus
}
#endif

#endif
