/*
 * import_graph.h - the DLLs a host's loader brings in with Tarvex.dll and
 * Morbel.dll, found and read as the loader finds and reads them.
 *
 * From each root, every DLL imported is resolved as the loader resolves it:
 * an API set to its host by the schema of this Windows, one of the
 * KnownDLLs from the system folder whatever the host's folder holds, any
 * other name in the search order (the host's folder, the system folders,
 * the PATH), where a folder of that name stops the search. Each DLL found
 * is read once; those of Windows itself (found in the system folders) are
 * checked for what is imported from them, the rest also for what they
 * import in turn, at any depth. Every name and ordinal imported is looked
 * up as the loader looks it up, forwarded exports followed (bounded, loops
 * found), so the culprit is the file that really fails.
 *
 * Platform-free: the file system is a small table of calls (GraphFiles),
 * the search order and the system's lists are data (LoaderModel); the
 * doctor fills them from Windows, the tests from files built in memory.
 */
#ifndef DOCTOR_IMPORT_GRAPH_H
#define DOCTOR_IMPORT_GRAPH_H

#include <stddef.h>

#include "tools/cardreader-doctor/report.h"

#ifdef __cplusplus
extern "C" {
#endif

#define GRAPH_MAX_NODES    256                 /* DLLs followed, over all roots */
#define GRAPH_MAX_FORWARDS 16                  /* hops of one forwarded export */
#define GRAPH_MAX_BYTES    ((size_t)512 << 20) /* of all the files read */
#define GRAPH_NAME_BYTES   256
#define GRAPH_PATH_BYTES   2048

/* What is at a path. */
enum { GRAPH_NONE, GRAPH_FILE, GRAPH_DIRECTORY };
/* How reading a file went. */
enum { GRAPH_READ_OK, GRAPH_READ_LOCKED, GRAPH_READ_HUGE, GRAPH_READ_FAILED };

typedef struct GraphFiles {
    void *context;
    int (*kind)(void *context, const char *path);
    /* The whole file into *bytes (released with release), or a GRAPH_READ_*
     * with *error (the Windows error) or *size (of a file too large). */
    int (*read)(void *context, const char *path, unsigned char **bytes, size_t *size,
                unsigned long *error);
    void (*release)(void *context, unsigned char *bytes);
} GraphFiles;

typedef struct LoaderModel {
    const char *const *dirs; /* the search order, the host's folder first */
    size_t dirCount;
    const char *systemDir, *windowsDir; /* for the lines */
    const char *const *systemDirs;      /* folders whose DLLs are Windows' own */
    size_t systemDirCount;
    const char *const *knownDlls; /* names, taken from systemDir */
    size_t knownCount;
    const unsigned char *apiSchema; /* this Windows' API set schema, or NULL */
    size_t apiSchemaSize;
    const char *where; /* where a fix copies a missing file: "into C:\Host" */
    int testKit;       /* the kit's stand-ins are expected: a note each */
} LoaderModel;

/* What the graph's lines need of the platform, each may be NULL: whether a
 * host's ANSI calls reach a path (a PROBLEM line of its own when not), and
 * what Windows makes of a root's signature. */
typedef struct GraphChecks {
    void *context;
    void (*ansiName)(void *context, const char *subject, const char *path);
    void (*signature)(void *context, const char *subject, const char *path, int signature);
} GraphChecks;

typedef struct Graph Graph;

/* Resolves, reads and checks everything the roots need. NULL when out of
 * memory. */
Graph *GraphBuild(const LoaderModel *model, const GraphFiles *files, const char *const *roots,
                  size_t rootCount);
void GraphFree(Graph *graph);

/* The lines of root `root` and of the DLLs first reached from it, each DLL
 * once, a bad one in one PROBLEM line that names what needs it. Returns 1
 * when nothing the root needs has a problem, so it may be loaded. */
int GraphReportRoot(Graph *graph, size_t root, Report *report, const GraphChecks *checks);

/* The DLLs to load for `root`, each before those that need it, the root
 * last, and none of Windows' own: node numbers into order. */
size_t GraphLoadOrder(const Graph *graph, size_t root, size_t *order, size_t capacity);
const char *GraphNodeName(const Graph *graph, size_t node);
const char *GraphNodePath(const Graph *graph, size_t node);
int GraphNodeIsCard(const Graph *graph, size_t node);
int GraphNodeIsRoot(const Graph *graph, size_t node);
/* The node of root `root`. */
size_t GraphRootNode(const Graph *graph, size_t root);
size_t GraphNodeCount(const Graph *graph);
/* How many files were read: each DLL once. */
size_t GraphFilesRead(const Graph *graph);

/* One of the card system's own DLLs: Lumbra.dll, Reader.dll, SHA.dll. */
int GraphIsCardLibrary(const char *name);
/* The path of `name` in `dir`: one backslash between them, none added
 * after a dir that ends in one; cut to fit out. */
void GraphJoinPath(char *out, size_t size, const char *dir, const char *name);

#ifdef __cplusplus
}
#endif

#endif
