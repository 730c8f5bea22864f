/*
 * options.c - reading the command line of options.h.
 */
#include "tools/cardreader-doctor/options.h"

#include <string.h>

const char kUsage[] =
    "usage: cardreader-doctor.exe [--probe] [--ports N[,N...]] [--host EXE] [--test-kit]\n"
    "                             [--time-limit SECONDS] [FOLDER]\n"
    "  FOLDER        the host application's folder (default: the --host program's folder,\n"
    "                else the current folder)\n"
    "  --ports       the COM ports to check, 1 to 16 (default: every one of COM1..COM16)\n"
    "  --probe       also ask fnMorbel what answers on each free port, all at once\n"
    "  --host        the host application's .exe: whether Windows runs it as 32- or 64-bit\n"
    "                decides which DLLs it needs\n"
    "  --test-kit    the kit's stand-ins are expected (the demo, the tests): a note,\n"
    "                not a problem\n"
    "  --time-limit  seconds for the whole run (default 120)\n"
    "The exit status is the number of problems found, or 255 for a command line\n"
    "it cannot use.\n";

/* "3", "3,5,16": each port once, 1 to 16, digits and commas only. Returns
 * the number of ports, or -1. */
static int ParsePorts(const char *text, unsigned char *ports) {
    int count = 0, seen[OPTIONS_MAX_PORTS + 1] = {0};
    const char *p = text;
    if (*p == 0) {
        return -1;
    }
    for (;;) {
        int n = 0, digits = 0;
        while (*p >= '0' && *p <= '9' && digits < 3) {
            n = n * 10 + (*p++ - '0');
            ++digits;
        }
        if (digits == 0 || n < 1 || n > OPTIONS_MAX_PORTS || (*p != ',' && *p != 0)) {
            return -1;
        }
        if (!seen[n]) {
            seen[n] = 1;
            ports[count++] = (unsigned char)n;
        }
        if (*p == 0) {
            return count;
        }
        ++p;
    }
}

/* 1 to 999999 seconds, digits only. */
static int ParseSeconds(const char *text, unsigned *seconds) {
    unsigned long n = 0;
    int digits = 0;
    for (; *text >= '0' && *text <= '9' && digits < 6; ++text, ++digits) {
        n = n * 10 + (unsigned long)(*text - '0');
    }
    if (digits == 0 || *text != 0 || n == 0) {
        return 0;
    }
    *seconds = (unsigned)n;
    return 1;
}

static int Bad(const char **why, const char **what, const char *reason, const char *arg) {
    *why = reason;
    *what = arg;
    return OPTIONS_BAD;
}

int ParseOptions(int argc, char **argv, DoctorOptions *options, const char **why,
                 const char **what) {
    int i;
    memset(options, 0, sizeof *options);
    options->timeLimit = OPTIONS_DEFAULT_TIME_LIMIT;
    *why = *what = NULL;
    if (argc == 2 && strcmp(argv[1], OPTIONS_CHECK_MODE) == 0) {
        return OPTIONS_CHILD;
    }
    for (i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : NULL;
        if (strcmp(arg, "/?") == 0 || strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
            return OPTIONS_HELP;
        } else if (strcmp(arg, "--probe") == 0) {
            options->probe = 1;
        } else if (strcmp(arg, "--test-kit") == 0) {
            options->testKit = 1;
        } else if (strcmp(arg, "--ports") == 0) {
            ++i;
            if (value == NULL || options->listed ||
                (options->portCount = ParsePorts(value, options->ports)) <= 0) {
                return Bad(why, what,
                           "--ports wants one list of port numbers 1 to 16, such as 3 or 3,5",
                           value);
            }
            options->listed = 1;
        } else if (strcmp(arg, "--time-limit") == 0) {
            ++i;
            if (value == NULL || !ParseSeconds(value, &options->timeLimit)) {
                return Bad(why, what, "--time-limit wants a number of seconds, 1 or more", value);
            }
        } else if (strcmp(arg, "--host") == 0) {
            ++i;
            if (value == NULL || value[0] == 0 || options->host != NULL) {
                return Bad(why, what, "--host wants the host application's .exe, once", value);
            }
            options->host = value;
        } else if (arg[0] == '-' || (arg[0] == '/' && arg[1] != 0 && arg[2] == 0)) {
            return Bad(why, what, "unknown option", arg);
        } else if (options->folder != NULL) {
            return Bad(why, what, "one FOLDER only", arg);
        } else if (arg[0] == 0) {
            return Bad(why, what, "FOLDER cannot be read as a path", arg);
        } else {
            options->folder = arg;
        }
    }
    if (!options->listed) {
        for (options->portCount = 0; options->portCount < OPTIONS_MAX_PORTS; ++options->portCount) {
            options->ports[options->portCount] = (unsigned char)(options->portCount + 1);
        }
    }
    return OPTIONS_RUN;
}
