/*
 * messages.c - the table of messages.h, the filling of its {N}, and the
 * names of the codes a process can end with.
 */
#include "tools/cardreader-doctor/messages.h"

#include <stdio.h>
#include <string.h>

const Message kMessages[MSG_COUNT] = {
#define DOCTOR_MESSAGE_ROW(name, kind, subject, text, fix) {#name, kind, subject, text, fix},
    DOCTOR_MESSAGES(DOCTOR_MESSAGE_ROW)
#undef DOCTOR_MESSAGE_ROW
};

const Reason kReasons[WHY_COUNT] = {
#define DOCTOR_REASON_ROW(name, text) {#name, text},
    DOCTOR_REASONS(DOCTOR_REASON_ROW)
#undef DOCTOR_REASON_ROW
};

const char *ReasonText(char *out, size_t size, ReasonId id, const char *const *args, size_t count) {
    MessageFormat(out, size, kReasons[id].text, args, count);
    return out;
}

size_t MessageFormat(char *out, size_t size, const char *format, const char *const *args,
                     size_t count) {
    size_t used = 0;
    const char *p = format;
    if (size == 0) {
        return 0;
    }
    while (*p != 0 && used + 1 < size) {
        const char *piece = p;
        size_t length = 1;
        if (p[0] == '{' && p[1] >= '1' && p[1] <= '9' && p[2] == '}') {
            size_t index = (size_t)(p[1] - '1');
            piece = index < count && args[index] != NULL ? args[index] : "";
            length = strlen(piece);
            p += 3;
        } else {
            ++p;
        }
        if (length > size - 1 - used) {
            length = size - 1 - used;
        }
        memcpy(out + used, piece, length);
        used += length;
    }
    out[used] = 0;
    return used;
}

/* The codes a DLL's start-up or a probe most often ends a process with. */
static const struct {
    uint32_t code;
    const char *name;
} kStatusNames[] = {
    {0x80000003u, "a breakpoint"},
    {0xC0000005u, "access violation"},
    {0xC0000008u, "invalid handle"},
    {0xC000001Du, "illegal instruction"},
    {0xC0000017u, "out of memory"},
    {0xC0000025u, "an exception that cannot be continued"},
    {0xC000008Cu, "array bounds exceeded"},
    {0xC000008Eu, "floating-point division by zero"},
    {0xC0000094u, "integer division by zero"},
    {0xC0000095u, "integer overflow"},
    {0xC0000096u, "privileged instruction"},
    {0xC00000FDu, "stack overflow"},
    {0xC0000135u, "a DLL was not found"},
    {0xC0000139u, "a function was not found in a DLL"},
    {0xC0000142u, "a DLL's initialisation failed"},
    {0xC000013Au, "ended by Ctrl+C"},
    {0xC0000374u, "heap corruption"},
    {0xC0000409u, "stack buffer overrun, or a fast fail"},
    {0xC0000420u, "an assertion failed"},
    {0xE06D7363u, "a C++ exception that nothing caught"},
    {0x40000015u, "the C runtime's abort()"},
};

const char *MessageStatusName(uint32_t code) {
    size_t i;
    for (i = 0; i < sizeof kStatusNames / sizeof kStatusNames[0]; ++i) {
        if (kStatusNames[i].code == code) {
            return kStatusNames[i].name;
        }
    }
    return NULL;
}

/* Bit 29 marks a code that a program defines for itself (RaiseException). */
#define STATUS_CUSTOMER_BIT 0x20000000u

void MessageStatusText(uint32_t code, char *out, size_t size) {
    const char *name = MessageStatusName(code);
    if (name == NULL && (code & STATUS_CUSTOMER_BIT) != 0 && code >= 0xC0000000u) {
        name = "an exception the program raised itself";
    }
    if (name != NULL) {
        snprintf(out, size, "0x%08lX (%s)", (unsigned long)code, name);
    } else {
        snprintf(out, size, "0x%08lX", (unsigned long)code);
    }
}
