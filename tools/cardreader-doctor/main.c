/*
 * cardreader-doctor - checks a PC where a host application of Tarvex.dll
 * and Morbel.dll runs, and says in plain words what is wrong and how to fix
 * it. Meant for the IT person at the site: run it in the host
 * application's folder (or name that folder), read the PROBLEM lines.
 *
 *   cardreader-doctor.exe [--probe] [--ports N[,N...]] [--host EXE]
 *                         [--test-kit] [--time-limit SECONDS] [FOLDER]
 *
 * The files, by concern. Platform-free (doctor_core, tested natively):
 * options.c (the command line), report.c and messages.c (the lines and
 * their one table), pe_tables.c (a PE file's tables as the loader reads
 * them), api_sets.c (the API set schema), import_graph.c (what the loader
 * brings in, and the culprit), plan.c (how Windows runs the host),
 * child_protocol.c (what a child is asked and answers). Windows: output.c
 * (the console, the time limit), files.c (a file read as data), loader.c
 * (where the loader looks, the system's lists), child.c and check_mode.c
 * (whatever could end or hang the doctor, run in a child of its own),
 * library.c (the two libraries, loaded in children), signature.c, host.c
 * (the host, the 64-bit set, the folder's path), text.c (code page, names,
 * fonts), ports.c (the COM ports and the probes).
 *
 * The exit status is the number of problems found, or 255 for a command
 * line it cannot use.
 */
#include "tools/cardreader-doctor/doctor.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "include/ky_version.h"

static char **Utf8Arguments(int argc, WCHAR **wargv) {
    int i;
    char **argv = (char **)calloc((size_t)argc + 1, sizeof *argv);
    if (argv == NULL) {
        return NULL;
    }
    for (i = 0; i < argc; ++i) {
        int size = WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, NULL, 0, NULL, NULL);
        argv[i] = (char *)malloc(size > 0 ? (size_t)size : 1);
        if (argv[i] != NULL && (size <= 0 || !WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, argv[i],
                                                                  size, NULL, NULL))) {
            argv[i][0] = 0;
        }
    }
    return argv;
}

/* The folder the checks look at: FOLDER, the --host program's, or the
 * current one. Returns 0 with the usage written when it cannot be used. */
static int ChooseFolder(const DoctorOptions *options, const char *host, char *folder) {
    DWORD attributes;
    if (options->folder != NULL) {
        if (!FullPath(options->folder, folder)) {
            OutputUsage("FOLDER cannot be read as a path", options->folder);
            return 0;
        }
        attributes = Attributes(folder);
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            OutputUsage("FOLDER does not exist", folder);
            return 0;
        }
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            OutputUsage("FOLDER is a file; name the folder that holds the host application",
                        folder);
            return 0;
        }
    } else if (host[0]) {
        char *slash;
        snprintf(folder, PATH_BYTES, "%s", host);
        if ((slash = strrchr(folder, '\\')) != NULL) {
            *slash = 0;
        }
    } else {
        WCHAR current[PATH_BYTES];
        DWORD length = GetCurrentDirectoryW(PATH_BYTES, current);
        if (length == 0 || length >= PATH_BYTES || !ToUtf8(current, folder, PATH_BYTES)) {
            OutputUsage("the current folder cannot be read; name FOLDER", NULL);
            return 0;
        }
    }
    return 1;
}

int wmain(int argc, WCHAR **wargv) {
    char folder[PATH_BYTES], host[PATH_BYTES], **argv;
    const char *why, *what;
    DoctorOptions options;
    char morbel[PATH_BYTES];
    DWORD attributes;
    int windows64, bits = 0;

    OutputStart();
    if ((argv = Utf8Arguments(argc, wargv)) == NULL) {
        return REPORT_STATUS_USAGE;
    }
    // argv lives as long as the process, whose end frees it, on every way out.
    // NOLINTNEXTLINE(clang-analyzer-unix.Malloc)
    switch (ParseOptions(argc, argv, &options, &why, &what)) {
    case OPTIONS_CHILD:
        return RunCheckMode();
    case OPTIONS_HELP:
        ReportText(&g_report, "%s", kUsage);
        return 0;
    case OPTIONS_BAD:
        OutputUsage(why, what);
        return REPORT_STATUS_USAGE;
    default:
        break;
    }
    host[0] = 0;
    if (options.host != NULL) {
        if (!FullPath(options.host, host)) {
            OutputUsage("--host wants the host application's .exe, once", options.host);
            return REPORT_STATUS_USAGE;
        }
        attributes = Attributes(host);
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            OutputUsage("--host names no file", host);
            return REPORT_STATUS_USAGE;
        }
    }
    if (!ChooseFolder(&options, host, folder)) {
        return REPORT_STATUS_USAGE;
    }

    ChildSetup();
    OutputWatch(options.timeLimit);
    {
        WCHAR wide[WIDE_PATH];
        /* The children's loads search the current folder as a host started
         * there would. */
        if (ToWide(folder, wide, WIDE_PATH)) {
            SetCurrentDirectoryW(wide);
        }
    }

    ReportText(&g_report,
               "cardreader-doctor %s: the PC as a host application in this folder sees it\n",
               KY_VERSION_TEXT);
    ReportText(&g_report, "  folder: %s\n", folder);
    windows64 = WindowsIs64Bit();

    OutputSection(SECTION_LIBRARIES);
    if (host[0]) {
        bits = CheckHost(host, windows64, folder);
    }
    morbel[0] = 0;
    if (CheckFolder(folder, bits == 64)) {
        CheckLibraries(folder, options.folder != NULL || host[0] != 0, options.testKit, morbel);
    } else {
        /* The loader opens no path that long: every DLL would be "not
         * found" beside the one line that says why. */
        REPORT_SAY0(&g_report, MSG_LIBRARIES_NOT_CHECKED, NULL);
    }

    OutputSection(SECTION_WINDOWS);
    ReportOk(&g_report, "Windows", "%s",
             windows64 ? "64-bit Windows (this doctor runs under WoW64): 32-bit hosts load the "
                         "kit's DLLs, 64-bit hosts its 64-bit set"
                       : "32-bit Windows: only 32-bit hosts run here");

    OutputSection(SECTION_TEXT);
    CheckText();

    OutputSection(SECTION_PORTS);
    CheckPorts(options.ports, options.portCount, options.listed, morbel, options.probe);

    OutputFinish();
    return ReportStatus(&g_report);
}
