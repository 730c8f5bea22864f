/*
 * options.h - the doctor's command line, read before anything is checked.
 *
 * Every value is checked before it is used; anything the doctor cannot use
 * gives the usage and status 255, and no check runs. Platform-free: the
 * arguments arrive as UTF-8; whether FOLDER or the --host file exists is
 * asked of Windows afterwards.
 */
#ifndef DOCTOR_OPTIONS_H
#define DOCTOR_OPTIONS_H

#ifdef __cplusplus
extern "C" {
#endif

#define OPTIONS_MAX_PORTS          16  /* COM1..COM16, what fnMorbel probes */
#define OPTIONS_DEFAULT_TIME_LIMIT 120 /* seconds for the whole run */

/* The argument that starts a child of the doctor in its check mode (a DLL
 * loaded, a port probed, a signature asked after); never typed by a user. */
#define OPTIONS_CHECK_MODE "--check-in-child"

typedef struct DoctorOptions {
    unsigned char ports[OPTIONS_MAX_PORTS];
    int portCount;
    int listed; /* --ports was given; else every one of COM1..COM16 */
    int probe, testKit;
    unsigned timeLimit;
    const char *host;   /* --host as given, or NULL */
    const char *folder; /* FOLDER as given, or NULL */
} DoctorOptions;

enum { OPTIONS_RUN, OPTIONS_HELP, OPTIONS_BAD, OPTIONS_CHILD };

/* Reads argv[1..argc-1]. On OPTIONS_BAD, *why says what is wrong and *what
 * names the argument (or is NULL). */
int ParseOptions(int argc, char **argv, DoctorOptions *options, const char **why,
                 const char **what);

extern const char kUsage[];

#ifdef __cplusplus
}
#endif

#endif
