/*
 * child_protocol.c - the request and the answer of child_protocol.h.
 *
 *   request:  "cardreader-doctor child 1\n" "answer HANDLE\n"
 *             then "load PATH\n", "probe PORT PATH\n" or "trust PATH\n"
 *   answer:   "loaded\n", "failed ERROR EXCEPTION\n", "probed RESULT MS\n",
 *             "trusted RESULT SIGNER\n" or "refused\n"
 *
 * Numbers in hexadecimal. A path never holds a line break (Windows allows
 * none in a name); a signer's name has its line breaks made spaces.
 */
#include "tools/cardreader-doctor/child_protocol.h"

#include <stdio.h>
#include <string.h>

static const char kHello[] = "cardreader-doctor child 1\n";

size_t ChildEncodeRequest(const ChildRequest *request, char *out, size_t size) {
    int n;
    if (strchr(request->path, '\n') != NULL || strchr(request->path, '\r') != NULL) {
        return 0;
    }
    switch (request->kind) {
    case CHILD_LOAD:
        n = snprintf(out, size, "%sanswer %lx\nload %s\n", kHello,
                     (unsigned long)request->answerHandle, request->path);
        break;
    case CHILD_PROBE:
        n = snprintf(out, size, "%sanswer %lx\nprobe %x %s\n", kHello,
                     (unsigned long)request->answerHandle, request->port, request->path);
        break;
    case CHILD_TRUST:
        n = snprintf(out, size, "%sanswer %lx\ntrust %s\n", kHello,
                     (unsigned long)request->answerHandle, request->path);
        break;
    default:
        return 0;
    }
    return n > 0 && (size_t)n < size ? (size_t)n : 0;
}

/* A hexadecimal number of 1 to 8 digits at *p, ending at `end`. */
static int Hex(const char **p, const char *end, char stop, uint32_t *value) {
    int digits = 0;
    uint32_t v = 0;
    while (*p < end && **p != stop && digits < 9) {
        char c = **p;
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0) {
            return 0;
        }
        v = v << 4 | (uint32_t)d;
        ++digits;
        ++*p;
    }
    if (digits == 0 || digits > 8 || *p == end || **p != stop) {
        return 0;
    }
    ++*p;
    *value = v;
    return 1;
}

static int Word(const char **p, const char *end, const char *word) {
    size_t n = strlen(word);
    if ((size_t)(end - *p) < n || memcmp(*p, word, n) != 0) {
        return 0;
    }
    *p += n;
    return 1;
}

int ChildDecodeRequest(const char *text, size_t n, ChildRequest *request) {
    const char *p = text, *end = text + n, *line;
    size_t length;
    memset(request, 0, sizeof *request);
    if (n > CHILD_REQUEST_BYTES) {
        return -1;
    }
    /* Whole once its third line has ended; more is no request. */
    for (length = 0, line = text; line < end && (line = memchr(line, '\n', (size_t)(end - line)));
         ++line) {
        ++length;
    }
    if (length < 3 || text[n - 1] != '\n') {
        return length < 3 && n < CHILD_REQUEST_BYTES ? 0 : -1;
    }
    if (length > 3) {
        return -1;
    }
    if (!Word(&p, end, kHello) || !Word(&p, end, "answer ") ||
        !Hex(&p, end, '\n', &request->answerHandle)) {
        return -1;
    }
    if (Word(&p, end, "load ")) {
        request->kind = CHILD_LOAD;
    } else if (Word(&p, end, "trust ")) {
        request->kind = CHILD_TRUST;
    } else if (Word(&p, end, "probe ")) {
        uint32_t port;
        request->kind = CHILD_PROBE;
        if (!Hex(&p, end, ' ', &port) || port < 1 || port > 16) {
            return -1;
        }
        request->port = port;
    } else {
        return -1;
    }
    line = memchr(p, '\n', (size_t)(end - p));
    if (line == NULL) {
        return 0;
    }
    length = (size_t)(line - p);
    if (length == 0 || length >= sizeof request->path || line + 1 != end ||
        memchr(p, 0, length) != NULL) {
        return -1;
    }
    memcpy(request->path, p, length);
    request->path[length] = 0;
    return 1;
}

size_t ChildEncodeAnswer(const ChildAnswer *answer, char *out, size_t size) {
    char text[CHILD_TEXT_BYTES];
    size_t i;
    int n;
    switch (answer->kind) {
    case CHILD_LOADED:
        n = snprintf(out, size, "loaded\n");
        break;
    case CHILD_FAILED:
        n = snprintf(out, size, "failed %lx %lx\n", (unsigned long)answer->error,
                     (unsigned long)answer->exception);
        break;
    case CHILD_PROBED:
        n = snprintf(out, size, "probed %lx %lx\n", (unsigned long)answer->result,
                     (unsigned long)answer->ms);
        break;
    case CHILD_TRUSTED:
        snprintf(text, sizeof text, "%s", answer->text);
        for (i = 0; text[i]; ++i) {
            if (text[i] == '\n' || text[i] == '\r') {
                text[i] = ' ';
            }
        }
        n = snprintf(out, size, "trusted %lx %s\n", (unsigned long)answer->result, text);
        break;
    default:
        n = snprintf(out, size, "refused\n");
        break;
    }
    return n > 0 && (size_t)n < size ? (size_t)n : 0;
}

int ChildDecodeAnswer(const char *text, size_t n, ChildAnswer *answer) {
    const char *p = text, *end = text + n;
    memset(answer, 0, sizeof *answer);
    if (n == 0 || n > CHILD_ANSWER_BYTES || text[n - 1] != '\n' ||
        memchr(text, '\n', n) != text + n - 1 || memchr(text, 0, n) != NULL) {
        return 0;
    }
    if (Word(&p, end, "loaded\n")) {
        answer->kind = CHILD_LOADED;
    } else if (Word(&p, end, "failed ")) {
        answer->kind = CHILD_FAILED;
        if (!Hex(&p, end, ' ', &answer->error) || !Hex(&p, end, '\n', &answer->exception)) {
            return 0;
        }
    } else if (Word(&p, end, "probed ")) {
        answer->kind = CHILD_PROBED;
        if (!Hex(&p, end, ' ', &answer->result) || !Hex(&p, end, '\n', &answer->ms)) {
            return 0;
        }
    } else if (Word(&p, end, "trusted ")) {
        size_t length;
        answer->kind = CHILD_TRUSTED;
        if (!Hex(&p, end, ' ', &answer->result)) {
            return 0;
        }
        length = (size_t)(end - 1 - p);
        if (length >= sizeof answer->text) {
            return 0;
        }
        memcpy(answer->text, p, length);
        answer->text[length] = 0;
        p = end;
    } else if (Word(&p, end, "refused\n")) {
        answer->kind = CHILD_REFUSED;
    } else {
        return 0;
    }
    return p == end;
}
