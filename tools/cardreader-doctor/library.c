/*
 * library.c - Tarvex.dll and Morbel.dll, and everything they import.
 *
 * The import graph (import_graph.h) finds and reads both, and every DLL
 * they need, as the loader would for a host in the folder. Only a library
 * whose whole graph is right is loaded, and then each DLL of it that is not
 * Windows' own in a child of its own (child.c), those it needs first: the
 * first whose start-up fails is named, whatever its DllMain does, and no
 * load ever runs inside the doctor.
 */
#include "tools/cardreader-doctor/doctor.h"

#include <stdio.h>
#include <string.h>

static const char *const kLibraries[] = {"Tarvex.dll", "Morbel.dll"};
#define LIBRARY_COUNT (sizeof kLibraries / sizeof kLibraries[0])

static void AnsiName(void *context, const char *subject, const char *path) {
    (void)context;
    CheckAnsiName(subject, path);
}

static void Signature(void *context, const char *subject, const char *path, int signature) {
    (void)context;
    CheckSignature(subject, path, signature);
}

/* What a Windows error from LoadLibrary means, for its line. */
static const char *LoadError(DWORD error) {
    switch (error) {
    case ERROR_DLL_INIT_FAILED:
        return kReasons[WHY_LOAD_INIT_FAILED].text;
    case ERROR_NOACCESS:
        return kReasons[WHY_LOAD_NO_ACCESS].text;
    case ERROR_MOD_NOT_FOUND:
        return kReasons[WHY_LOAD_MOD_NOT_FOUND].text;
    case ERROR_PROC_NOT_FOUND:
        return kReasons[WHY_LOAD_PROC_NOT_FOUND].text;
    case ERROR_BAD_EXE_FORMAT:
        return kReasons[WHY_LOAD_BAD_FORMAT].text;
    case ERROR_ACCESS_DENIED:
        return kReasons[WHY_LOAD_ACCESS_DENIED].text;
    default:
        return "";
    }
}

/* One DLL loaded in a child; 1 when it loaded, else its PROBLEM line. */
static int LoadInChild(const Graph *graph, size_t node) {
    const char *name = GraphNodeName(graph, node);
    char fix[GRAPH_NAME_BYTES + 64], supplier[GRAPH_NAME_BYTES + 64], text[128], code[16];
    ChildRequest request;
    ChildOutcome outcome;

    memset(&request, 0, sizeof request);
    request.kind = CHILD_LOAD;
    snprintf(request.path, sizeof request.path, "%s", GraphNodePath(graph, node));
    ChildRun(&request, &outcome);
    if (outcome.how == CHILD_ANSWERED && outcome.answer.kind == CHILD_LOADED) {
        return 1;
    }
    if (GraphNodeIsRoot(graph, node)) {
        snprintf(fix, sizeof fix, "%s from the kit", name);
        snprintf(supplier, sizeof supplier, "the kit's supplier");
    } else if (GraphNodeIsCard(graph, node)) {
        snprintf(fix, sizeof fix, "the card system's own %s", name);
        snprintf(supplier, sizeof supplier, "the card system's supplier");
    } else {
        snprintf(fix, sizeof fix, "%s (with what installed it)", name);
        snprintf(supplier, sizeof supplier, "the supplier of what installed it");
    }
    switch (outcome.how) {
    case CHILD_NOT_STARTED:
        ChildWhat(&outcome, text, sizeof text);
        REPORT_SAY(&g_report, MSG_LOAD_UNCHECKED, name, text);
        return 0;
    case CHILD_TIMED_OUT:
        snprintf(code, sizeof code, "%d", CHILD_LIMIT_SECONDS);
        REPORT_SAY(&g_report, MSG_LOAD_HUNG, name, code, fix, supplier);
        return 0;
    case CHILD_ENDED:
        if (ChildCrashed(&outcome)) {
            MessageStatusText(outcome.exitCode, text, sizeof text);
            REPORT_SAY(&g_report, MSG_LOAD_CRASHED, name, text, fix, supplier);
        } else {
            snprintf(code, sizeof code, "%lu", (unsigned long)outcome.exitCode);
            REPORT_SAY(&g_report, MSG_LOAD_ENDED, name, code, fix, supplier);
        }
        return 0;
    default:
        break;
    }
    /* It answered: LoadLibrary failed. A fault on the way (which the
     * loader caught) says more than the error it then gives, unless the
     * start-up itself said it failed: DllMain returned FALSE. */
    if (outcome.answer.exception != 0 && outcome.answer.error != ERROR_DLL_INIT_FAILED) {
        MessageStatusText(outcome.answer.exception, text, sizeof text);
        REPORT_SAY(&g_report, MSG_LOAD_CRASHED, name, text, fix, supplier);
    } else {
        snprintf(code, sizeof code, "%lu", (unsigned long)outcome.answer.error);
        REPORT_SAY(&g_report, MSG_LOAD_FAILED, name, code, fix, supplier,
                   LoadError(outcome.answer.error));
    }
    return 0;
}

/* Each DLL the root needs, the root last, once over the run. */
static int LoadRoot(const Graph *graph, size_t root, unsigned char *loaded) {
    size_t order[GRAPH_MAX_NODES], count = GraphLoadOrder(graph, root, order, GRAPH_MAX_NODES);
    size_t i, node = GraphRootNode(graph, root);
    char first[1024];
    const char *names[GRAPH_MAX_NODES];
    size_t named = 0;
    for (i = 0; i < count; ++i) {
        if (loaded[order[i]]) {
            continue;
        }
        if (!LoadInChild(graph, order[i])) {
            if (order[i] != node) {
                REPORT_SAY(&g_report, MSG_NOT_LOADED, GraphNodeName(graph, node), "problem");
            }
            return 0;
        }
        loaded[order[i]] = 1;
        if (order[i] != node) {
            names[named++] = GraphNodeName(graph, order[i]);
        }
    }
    if (named == 0) {
        ReportOk(&g_report, GraphNodeName(graph, node), "loads");
    } else {
        ReportJoinAnd(first, sizeof first, names, named);
        ReportOk(&g_report, GraphNodeName(graph, node),
                 "loads, and so %s %s, each in a process of its own", named == 1 ? "does" : "do",
                 first);
    }
    return 1;
}

void CheckLibraries(const char *folder, int folderNamed, int testKit, char *morbel) {
    static WindowsLoader loader;
    static unsigned char loaded[GRAPH_MAX_NODES];
    GraphChecks checks = {NULL, AnsiName, Signature};
    Graph *graph;
    size_t r;

    morbel[0] = 0;
    LoaderBuild(&loader, folder, folderNamed, testKit);
    graph = GraphBuild(&loader.model, &kWindowsFiles, kLibraries, LIBRARY_COUNT);
    if (graph == NULL) {
        REPORT_SAY(&g_report, MSG_FILE_UNREADABLE, "Tarvex.dll", folder, "8", "");
        LoaderFree(&loader);
        return;
    }
    memset(loaded, 0, sizeof loaded);
    for (r = 0; r < LIBRARY_COUNT; ++r) {
        if (GraphReportRoot(graph, r, &g_report, &checks) && LoadRoot(graph, r, loaded) && r == 1) {
            snprintf(morbel, PATH_BYTES, "%s", GraphNodePath(graph, GraphRootNode(graph, r)));
        }
    }
    GraphFree(graph);
    LoaderFree(&loader);
}
