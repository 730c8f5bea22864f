/*
 * report.c - laying out the doctor's lines and counting its problems.
 */
#include "tools/cardreader-doctor/report.h"

#include <stdio.h>
#include <string.h>

/* The columns: "  KIND     SUBJECT      text". */
#define KIND_WIDTH    8
#define SUBJECT_WIDTH 12

void ReportInit(Report *report, const ReportSink *sink) {
    memset(report, 0, sizeof *report);
    report->sink = *sink;
}

static void Lock(Report *report) {
    if (report->sink.lock != NULL) {
        report->sink.lock(report->sink.context);
    }
}

static void Unlock(Report *report) {
    if (report->sink.unlock != NULL) {
        report->sink.unlock(report->sink.context);
    }
}

/* "  KIND     SUBJECT      " then text, into line; returns its length. */
static size_t Lay(char *line, size_t size, const char *kind, const char *subject,
                  const char *text) {
    int used = snprintf(line, size, "  %-*s %-*s %s\n", KIND_WIDTH, kind, SUBJECT_WIDTH,
                        subject != NULL ? subject : "", text);
    if (used < 0) {
        line[0] = 0;
        return 0;
    }
    if ((size_t)used >= size) {
        /* Cut short: the line still ends in a newline. */
        line[size - 2] = '\n';
        return size - 1;
    }
    return (size_t)used;
}

void ReportSayArgs(Report *report, MessageId id, const char *subject, const char *const *args,
                   size_t count) {
    const Message *message = &kMessages[id];
    char text[REPORT_LINE_BYTES], fix[REPORT_LINE_BYTES], out[2 * REPORT_LINE_BYTES + 64];
    size_t used;
    const char *who = message->subject != NULL ? message->subject : subject;

    MessageFormat(text, sizeof text, message->text, args, count);
    used = Lay(out, sizeof out, message->kind, who, text);
    if (message->fix != NULL) {
        char fixLine[REPORT_LINE_BYTES + 8];
        MessageFormat(fix, sizeof fix, message->fix, args, count);
        snprintf(fixLine, sizeof fixLine, "fix: %s", fix);
        Lay(out + used, sizeof out - used, "", who, fixLine);
    }
    Lock(report);
    if (!report->closed) {
        if (strcmp(message->kind, MESSAGE_PROBLEM) == 0) {
            ++report->problems;
        }
        report->sink.write(report->sink.context, out);
    }
    Unlock(report);
}

static void Write(Report *report, const char *text) {
    Lock(report);
    if (!report->closed) {
        report->sink.write(report->sink.context, text);
    }
    Unlock(report);
}

void ReportOk(Report *report, const char *subject, const char *format, ...) {
    char text[REPORT_LINE_BYTES], line[REPORT_LINE_BYTES + 32];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Lay(line, sizeof line, "ok", subject, text);
    Write(report, line);
}

void ReportText(Report *report, const char *format, ...) {
    char text[REPORT_LINE_BYTES];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Write(report, text);
}

void ReportSummary(Report *report) {
    char text[64];
    Lock(report);
    if (!report->closed) {
        if (report->problems == 0) {
            snprintf(text, sizeof text, "No problems found.\n");
        } else {
            snprintf(text, sizeof text, "%d problem%s found.\n", report->problems,
                     report->problems == 1 ? "" : "s");
        }
        report->sink.write(report->sink.context, text);
        report->closed = 1;
    }
    Unlock(report);
}

int ReportStatus(const Report *report) {
    return report->problems < REPORT_STATUS_USAGE ? report->problems : REPORT_STATUS_USAGE - 1;
}

void ReportAppend(char *list, size_t size, const char *what) {
    static const char kMore[] = ", ...";
    size_t length = strlen(list), need = strlen(what) + (length ? 2 : 0);
    if (length >= sizeof kMore - 1 && strcmp(list + length - (sizeof kMore - 1), kMore) == 0) {
        return; /* already cut */
    }
    if (length + need + sizeof kMore <= size) {
        snprintf(list + length, size - length, "%s%s", length ? ", " : "", what);
    } else if (length + sizeof kMore <= size) {
        snprintf(list + length, size - length, "%s", kMore);
    }
}

void ReportJoinAnd(char *out, size_t size, const char *const *names, size_t count) {
    size_t i, used = 0;
    if (size == 0) {
        return;
    }
    out[0] = 0;
    for (i = 0; i < count && used + 1 < size; ++i) {
        const char *glue = i == 0 ? "" : i + 1 == count ? " and " : ", ";
        int n = snprintf(out + used, size - used, "%s%s", glue, names[i]);
        if (n < 0) {
            break;
        }
        used += (size_t)n < size - used ? (size_t)n : size - used - 1;
    }
}
