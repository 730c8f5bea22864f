/*
 * report.h - the doctor's lines: "ok", "note" or "PROBLEM", the subject,
 * then the finding; a problem's fix follows on a "fix:" line that repeats
 * the subject, so `grep PROBLEM` and `grep SUBJECT` each find what they
 * need. Every PROBLEM and note line is a row of the message table
 * (messages.h); "ok" lines say what was found and are free text.
 *
 * Platform-free: the text goes to a sink the caller gives (the console or a
 * pipe in the doctor, a buffer in the tests), which may lock so that lines
 * from two threads never cut into each other.
 */
#ifndef DOCTOR_REPORT_H
#define DOCTOR_REPORT_H

#include <stdarg.h>
#include <stddef.h>

#include "tools/cardreader-doctor/messages.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The longest line, with its fix; longer ones are cut. */
#define REPORT_LINE_BYTES 4096
/* The exit status for a command line the doctor cannot use; a run's status
 * is the number of problems, at most one less. */
#define REPORT_STATUS_USAGE 255

typedef struct ReportSink {
    void *context;
    void (*write)(void *context, const char *text); /* whole lines, in order */
    void (*lock)(void *context);                    /* may be NULL */
    void (*unlock)(void *context);
} ReportSink;

typedef struct Report {
    ReportSink sink;
    int problems;
    int closed; /* the summary is out: nothing more is written */
} Report;

void ReportInit(Report *report, const ReportSink *sink);

/* A row of the message table, with `subject` for a row that has none of its
 * own, and its {1}..{N} filled from args. */
void ReportSayArgs(Report *report, MessageId id, const char *subject, const char *const *args,
                   size_t count);
#ifndef __cplusplus
/* A C++ caller passes an array to ReportSayArgs: it has no compound literals. */
#define REPORT_SAY(report, id, subject, ...)                                     \
    ReportSayArgs((report), (id), (subject), (const char *const[]){__VA_ARGS__}, \
                  sizeof((const char *const[]){__VA_ARGS__}) / sizeof(const char *))
#endif
#define REPORT_SAY0(report, id, subject) ReportSayArgs((report), (id), (subject), NULL, 0)

/* An "ok" line, printf-style. */
void ReportOk(Report *report, const char *subject, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;
/* A line of its own (a heading, the first lines), printf-style. */
void ReportText(Report *report, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

/* "No problems found." or "N problem(s) found.", once; afterwards the
 * report writes nothing more. */
void ReportSummary(Report *report);
/* The exit status: the number of problems, at most REPORT_STATUS_USAGE - 1. */
int ReportStatus(const Report *report);

/* Appends `what` to a ", "-separated list in `list`, as far as it fits; a
 * list cut short ends in ", ...". */
void ReportAppend(char *list, size_t size, const char *what);
/* "A", "A and B", "A, B and C" from count names. */
void ReportJoinAnd(char *out, size_t size, const char *const *names, size_t count);

#ifdef __cplusplus
}
#endif

#endif
