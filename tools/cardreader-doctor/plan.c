/*
 * plan.c - the plan of checks of plan.h.
 */
#include "tools/cardreader-doctor/plan.h"

#include <string.h>

void PlanHost(PeImage *image, int verdict, int windows64, HostPlan *plan) {
    uint32_t flags = 0;
    int dotnet;
    plan->bits = 0;
    plan->problem = MSG_COUNT;
    plan->what = "";
    if (verdict == PE_NOT_PE) {
        plan->problem = MSG_HOST_NOT_PROGRAM;
        return;
    }
    if (verdict != PE_OK) {
        plan->problem = MSG_HOST_UNREADABLE;
        return;
    }
    if (!PeIsProgram(image)) {
        plan->problem = MSG_HOST_IS_DLL;
        return;
    }
    dotnet = PeClrFlags(image, &flags) && (flags & PE_CLR_ILONLY) != 0;
    if (PeIsX64(image)) {
        plan->bits = 64;
        plan->what = dotnet ? "is a .NET program for x64, a 64-bit program" : "is a 64-bit program";
    } else if (!PeIsX86(image)) {
        plan->problem = MSG_HOST_NOT_X86;
        return;
    } else if (!dotnet) {
        plan->bits = 32;
        plan->what = "is a 32-bit program";
    } else if ((flags & PE_CLR_32BITREQUIRED) && (flags & PE_CLR_32BITPREFERRED)) {
        plan->bits = 32;
        plan->what =
            "is a .NET program for any CPU with \"Prefer 32-bit\", which Windows runs "
            "as a 32-bit program";
    } else if (flags & PE_CLR_32BITREQUIRED) {
        plan->bits = 32;
        plan->what = "is a .NET program for x86, a 32-bit program";
    } else {
        plan->bits = windows64 ? 64 : 32;
        plan->what = windows64 ? "is a .NET program for any CPU, which this 64-bit Windows runs "
                                 "as a 64-bit program"
                               : "is a .NET program for any CPU, which this 32-bit Windows runs "
                                 "as a 32-bit program";
    }
    if (plan->bits == 64 && !windows64) {
        plan->bits = 0;
        plan->problem = MSG_HOST_64_ON_32;
    }
}

MessageId PlanFolderLength(size_t length, int wants64, const char **longest, size_t *pathLength) {
    /* The longest names of the kit's files a host in the folder loads. */
    const char *name = wants64 ? "kybridge32.exe" : "Tarvex.dll";
    *longest = name;
    *pathLength = length + 1 + strlen(name);
    if (length >= PLAN_MAX_PATH) {
        return MSG_FOLDER_TOO_LONG;
    }
    if (*pathLength > PLAN_MAX_PATH) {
        return MSG_PATH_TOO_LONG;
    }
    return MSG_COUNT;
}
