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

#include "tools/cardreader-doctor/options.h"
#include "tools/cardreader-doctor/pe_tables.h"
#include "tools/cardreader-doctor/report.h"

/* A path in UTF-8: MAX_PATH characters of three bytes each, with room for a
 * name a hostile folder makes longer. */
#define PATH_BYTES 2048

/* --- output.c: the report on the console, the time limit, a fault -------- */
extern Report g_report;
/* The sections of a run, in order, and the one running now. */
enum { SECTION_LIBRARIES, SECTION_WINDOWS, SECTION_TEXT, SECTION_PORTS, SECTION_COUNT };
void OutputStart(void);
void OutputSection(int section);
/* Starts the time limit of the whole run; a fault inside the doctor ends
 * the run the same way, with the summary. */
void OutputWatch(unsigned seconds);
/* The summary, unless the time limit is ending the run already. */
void OutputFinish(void);
void OutputUsage(const char *why, const char *what);

/* --- files.c: names, and a file read as data ---------------------------- */
int ToWide(const char *utf8, WCHAR *wide, int size);
int ToUtf8(const WCHAR *wide, char *utf8, int size);
DWORD Attributes(const char *path);
int FullPath(const char *name, char *full);
void Join(char *out, size_t size, const char *dir, const char *name);

typedef struct PeFile {
    unsigned char *bytes;
    size_t size;
    PeImage image;
    int verdict;         /* PE_* or FILE_* below */
    const char *why;     /* what PeParse found wrong */
    unsigned long error; /* the Windows error of a file that cannot be read */
} PeFile;
/* Verdicts of a file that was not read as far as its tables. */
enum { FILE_UNREADABLE = 100, FILE_LOCKED, FILE_HUGE };
int ReadPe(const char *path, PeFile *file);
void FreePe(PeFile *file);
/* The one PROBLEM line for a file whose reading failed; `good` is what to
 * replace it with ("Tarvex.dll from the kit"). */
void ReportUnreadable(const char *subject, const char *path, const PeFile *file, const char *good);

/* --- loader.c: where the loader looks ------------------------------------ */
typedef struct LoaderSearch {
    char **dirs;
    int count, capacity;
    char systemDir[PATH_BYTES], windowsDir[PATH_BYTES];
    int folderNamed; /* FOLDER was given, not taken from the current folder */
} LoaderSearch;
void BuildSearchPath(LoaderSearch *search, const char *folder);
int Find(const LoaderSearch *search, const char *name, char *found);
int InFolder(const char *path, const char *dir);
void Where(const LoaderSearch *search, char *text, size_t size);

/* --- library.c: Tarvex.dll and Morbel.dll, and what they import --------- */
HMODULE CheckLibrary(const LoaderSearch *search, const char *name, int testKit);

/* --- signature.c ---------------------------------------------------------- */
void CheckSignature(const char *name, const char *path, int signature);

/* --- host.c: Windows and the host, 32- or 64-bit ------------------------- */
int WindowsIs64Bit(void);
int CheckHost(const char *host, int windows64, const char *folder);

/* --- text.c: the ANSI code page, names, a Big5 font ---------------------- */
int CheckAnsiName(const char *subject, const char *path);
void CheckText(void);

/* --- ports.c ---------------------------------------------------------------- */
void CheckPorts(const unsigned char *ports, int count, int listed, HMODULE morbel, int probe);

#define KY_PROC(type, module, name) ((type)(void (*)(void))GetProcAddress(module, name))

#endif
