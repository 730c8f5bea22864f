/*
 * child_protocol.h - what the doctor says to a child of its own and what the
 * child answers.
 *
 * Everything that runs code the doctor examines (a DLL's start-up, fnMorbel
 * on a port, WinVerifyTrust on a file) runs in a child: the doctor's own
 * .exe started in its check mode. The request arrives on the child's
 * standard input, the answer goes to a pipe whose handle the request names;
 * both are one short text of lines, so a child that ends without an answer
 * is told apart from one that answered. Platform-free.
 */
#ifndef DOCTOR_CHILD_PROTOCOL_H
#define DOCTOR_CHILD_PROTOCOL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A request's and an answer's most bytes; a path is at most CHILD_PATH_BYTES. */
#define CHILD_REQUEST_BYTES 4096
#define CHILD_ANSWER_BYTES  512
#define CHILD_PATH_BYTES    2048
#define CHILD_TEXT_BYTES    300

enum { CHILD_LOAD, CHILD_PROBE, CHILD_TRUST };

typedef struct ChildRequest {
    int kind;
    uint32_t answerHandle;       /* the answer pipe's write end, inherited */
    unsigned port;               /* CHILD_PROBE: 1..16 */
    char path[CHILD_PATH_BYTES]; /* the DLL (Morbel.dll for a probe), UTF-8 */
} ChildRequest;

/* Writes a request into out; returns its length, or 0 when it does not fit. */
size_t ChildEncodeRequest(const ChildRequest *request, char *out, size_t size);
/* 1 with *request filled when text (n bytes) is one whole request; 0 when
 * it is not (yet) one, -1 when it never will be. */
int ChildDecodeRequest(const char *text, size_t n, ChildRequest *request);

enum {
    CHILD_LOADED,  /* LoadLibrary returned the module */
    CHILD_FAILED,  /* LoadLibrary failed: error, and the exception seen meanwhile */
    CHILD_PROBED,  /* fnMorbel returned: result, ms */
    CHILD_TRUSTED, /* WinVerifyTrust answered: result, signer */
    CHILD_REFUSED  /* the request could not be used */
};

typedef struct ChildAnswer {
    int kind;
    uint32_t error, exception;   /* CHILD_FAILED */
    uint32_t result, ms;         /* CHILD_PROBED; result for CHILD_TRUSTED too */
    char text[CHILD_TEXT_BYTES]; /* CHILD_TRUSTED: the signer's name, or "" */
} ChildAnswer;

size_t ChildEncodeAnswer(const ChildAnswer *answer, char *out, size_t size);
/* 1 when text (n bytes) is exactly one whole answer. */
int ChildDecodeAnswer(const char *text, size_t n, ChildAnswer *answer);

#ifdef __cplusplus
}
#endif

#endif
