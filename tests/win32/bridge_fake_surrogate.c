/*
 * bridge_fake_surrogate.c - kybridge32_fake.exe: a surrogate that fails as
 * KY_FAKE_SURROGATE says, installed as kybridge32.exe by the 64-bit tests.
 *
 *   silent   ends at once, reading nothing and answering nothing
 *   killed   reads the first bytes of the request, then is terminated as a
 *            user or a crash would end it, mid-call
 *   garbage  reads the request and writes ten bytes that are no answer to
 *            the handle it names
 *   flood    reads the request and writes 1 MiB to the answer handle, far
 *            more than the pipe holds: it ends only when it is ended
 *   wide     answers the call with the result 0x100, which no probe gives
 *   marker   creates the file KY_FAKE_SURROGATE_MARKER names and ends: a
 *            test that must never start this copy looks for the file
 */
#include <windows.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

/* The request's fixed start: magic, call, the answer handle (LE). */
#define REQUEST_HEADER 9
#define ANSWER_SIZE    10
#define FLOOD_BYTES    (1024 * 1024)

/* The answer handle the request names. */
static HANDLE AnswerHandle(const unsigned char *header) {
    uint32_t value = (uint32_t)header[5] | (uint32_t)header[6] << 8 | (uint32_t)header[7] << 16 |
                     (uint32_t)header[8] << 24;
    return (HANDLE)(uintptr_t)value;
}

static DWORD ReadSome(unsigned char *buf, DWORD size) {
    DWORD got = 0, total = 0;
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    while (total < size && ReadFile(in, buf + total, size - total, &got, NULL) && got > 0) {
        total += got;
    }
    return total;
}

int main(void) {
    const char *mode = getenv("KY_FAKE_SURROGATE");
    unsigned char header[REQUEST_HEADER];
    if (mode == NULL) {
        return 10;
    }
    if (strcmp(mode, "silent") == 0) {
        return 0;
    }
    if (strcmp(mode, "marker") == 0) {
        const char *marker = getenv("KY_FAKE_SURROGATE_MARKER");
        HANDLE f = marker ? CreateFileA(marker, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL)
                          : INVALID_HANDLE_VALUE;
        if (f != INVALID_HANDLE_VALUE) {
            CloseHandle(f);
        }
        return 0;
    }
    if (ReadSome(header, sizeof header) != sizeof header) {
        return 11;
    }
    if (strcmp(mode, "killed") == 0) {
        TerminateProcess(GetCurrentProcess(), 9);
        return 12;
    }
    if (strcmp(mode, "garbage") == 0) {
        static const unsigned char junk[ANSWER_SIZE] = "no answer";
        DWORD written;
        WriteFile(AnswerHandle(header), junk, sizeof junk, &written, NULL);
        return 0;
    }
    if (strcmp(mode, "flood") == 0) {
        unsigned char *flood = (unsigned char *)calloc(FLOOD_BYTES, 1);
        DWORD written;
        if (flood == NULL) {
            return 14;
        }
        WriteFile(AnswerHandle(header), flood, FLOOD_BYTES, &written, NULL);
        return 0;
    }
    if (strcmp(mode, "wide") == 0) {
        /* magic, the request's call, status "called", result 0x100 */
        unsigned char answer[ANSWER_SIZE] = {'K', 'Y', 'B', 'A', 0, 0, 0x00, 0x01, 0, 0};
        DWORD written;
        answer[4] = header[4];
        WriteFile(AnswerHandle(header), answer, sizeof answer, &written, NULL);
        return 0;
    }
    return 13;
}
