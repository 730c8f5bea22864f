/*
 * doctor.h - what the doctor's Windows files share: the report every check
 * writes to, the sections of a run, and each file's entry points.
 *
 * Inside, every name is UTF-8 and reaches Windows through its wide-character
 * calls, so a folder of any name is read as it is.
 */
#ifndef DOCTOR_H
#define DOCTOR_H

#include <windows.h>

#include <stddef.h>

#include "tools/cardreader-doctor/child_protocol.h"
#include "tools/cardreader-doctor/import_graph.h"
#include "tools/cardreader-doctor/options.h"
#include "tools/cardreader-doctor/pe_tables.h"
#include "tools/cardreader-doctor/report.h"

/* A path in UTF-8: MAX_PATH characters of three bytes each, with room for
 * the longer ones a folder may hold. */
#define PATH_BYTES GRAPH_PATH_BYTES
/* A path in UTF-16 units, with room for the \\?\ of a long one. */
#define WIDE_PATH 1040

/* --- output.c: the report on the console, the time limit, a fault -------- */
extern Report g_report;
/* The sections of a run, in order. */
enum { SECTION_LIBRARIES, SECTION_WINDOWS, SECTION_TEXT, SECTION_PORTS, SECTION_COUNT };
void OutputStart(void);
void OutputSection(int section);
/* Starts the time limit of the whole run; a fault inside the doctor ends
 * the run the same way, with the summary. */
void OutputWatch(unsigned seconds);
/* The summary, unless the time limit is ending the run already. */
void OutputFinish(void);
void OutputUsage(const char *why, const char *what);

/* --- files.c: names, and a file read as data ------------------------------ */
int ToWide(const char *utf8, WCHAR *wide, int size);
int ToUtf8(const WCHAR *wide, char *utf8, int size);
/* A path for the file calls: wide, with \\?\ before one too long for them. */
int WidePath(const char *utf8, WCHAR *wide, int size);
DWORD Attributes(const char *path);
int FullPath(const char *name, char *full);
/* The file system as the import graph touches it. */
extern const GraphFiles kWindowsFiles;

typedef struct PeFile {
    unsigned char *bytes;
    size_t size;
    PeImage image;
    int verdict; /* PE_*, or the GRAPH_READ_* + 100 of a file not read */
    const char *why;
    unsigned long error;
} PeFile;
#define FILE_NOT_READ 100
int ReadPe(const char *path, PeFile *file);
void FreePe(PeFile *file);
/* The one PROBLEM line for a file of the 64-bit set whose reading failed. */
void ReportUnreadable(const char *subject, const char *path, const PeFile *file, const char *good);

/* --- loader.c: where the loader looks, and the system's lists ------------ */
#define LOADER_MAX_DIRS 1024 /* the folder, the system's, and the PATH's */
typedef struct WindowsLoader {
    LoaderModel model;
    char *dirs[LOADER_MAX_DIRS];
    const char *dirList[LOADER_MAX_DIRS];
    char systemDir[PATH_BYTES], windowsDir[PATH_BYTES], oldSystemDir[PATH_BYTES];
    const char *systemDirs[3];
    char *known[GRAPH_MAX_NODES];
    const char *knownList[GRAPH_MAX_NODES];
    char where[PATH_BYTES + 200];
} WindowsLoader;
void LoaderBuild(WindowsLoader *loader, const char *folder, int folderNamed, int testKit);
void LoaderFree(WindowsLoader *loader);

/* --- child.c: a child of the doctor's own, for what could end or hang it -- */
#define CHILD_LIMIT_SECONDS 10
enum { CHILD_ANSWERED, CHILD_ENDED, CHILD_TIMED_OUT, CHILD_NOT_STARTED };
typedef struct Child {
    HANDLE process, answer;
    DWORD started, error;
} Child;
typedef struct ChildOutcome {
    int how;
    ChildAnswer answer;
    DWORD exitCode, error;
} ChildOutcome;
void ChildSetup(void);
/* Starts a child for one request; 0 with child->error when it cannot. */
int ChildStart(const ChildRequest *request, Child *child);
/* Waits for it within CHILD_LIMIT_SECONDS of its start, ending it then. */
void ChildFinish(Child *child, ChildOutcome *outcome);
void ChildRun(const ChildRequest *request, ChildOutcome *outcome);
/* Ends every child still running: the run is ending early. */
void ChildEndAll(void);
/* "crashed with 0xC0000005 (access violation)", "ended the process with
 * code 3", "did not finish within 10 s": what became of a child. */
void ChildWhat(const ChildOutcome *outcome, char *out, size_t size);
int ChildCrashed(const ChildOutcome *outcome);

/* --- check_mode.c: the child's side ------------------------------------- */
int RunCheckMode(void);

/* --- library.c: Tarvex.dll and Morbel.dll, and what they import -------- */
/* Checks both; *morbel gets Morbel.dll's path when it loaded, for the
 * probes, else "". */
void CheckLibraries(const char *folder, int folderNamed, int testKit, char *morbel);

/* --- signature.c ---------------------------------------------------------- */
void CheckSignature(const char *name, const char *path, int signature);
/* The child's side: WinVerifyTrust on path. */
void TrustInChild(const char *path, ChildAnswer *answer);

/* --- host.c: Windows and the host, 32- or 64-bit ------------------------- */
int WindowsIs64Bit(void);
/* Returns the host's bits as Windows runs it, 0 when it cannot run here. */
int CheckHost(const char *host, int windows64, const char *folder);
/* The folder's path and name; 0 when its path is too long for Windows to
 * load the kit from it, which makes every check of the libraries moot. */
int CheckFolder(const char *folder, int wants64);

/* --- text.c: the ANSI code page, names, a Big5 font ---------------------- */
int CheckAnsiName(const char *subject, const char *path);
void CheckText(void);

/* --- ports.c ---------------------------------------------------------------- */
void CheckPorts(const unsigned char *ports, int count, int listed, const char *morbel, int probe);

#define KY_PROC(type, module, name) ((type)(void (*)(void))GetProcAddress(module, name))

#endif
