/*
 * import_graph.c - the walk of import_graph.h. Sections: names and nodes;
 * resolving a name as the loader does; reading a node; looking up what is
 * imported, forwards followed; the walk; the lines; the load order.
 *
 * The work of one file's imports (each lookup in the DLL it imports from,
 * each forward followed) is paid from that file's own budget (pe_tables.h),
 * so a hostile import list costs time linear in its own file and is
 * reported as that file's damage, never as the damage of the DLL it names.
 */
#include "tools/cardreader-doctor/import_graph.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "include/ky_version.h"
#include "tools/cardreader-doctor/api_sets.h"
#include "tools/cardreader-doctor/pe_tables.h"

#define GRAPH_MAX_MISSES   32 /* missing imports kept for one DLL's line */
#define GRAPH_MAX_ORDINALS 64 /* ordinals found kept for its ok line */
#define GRAPH_MISS_BYTES   320
#define GRAPH_LIST_BYTES   1536
#define GRAPH_STANDIN_MARK ", for tests only"
/* Steps of a file's budget that one look at the file system costs: a name
 * searched for in every folder of the PATH is paid by the file that
 * imports it, so a file of a hundred thousand names is stopped by its own
 * budget, not by the time it takes. */
#define GRAPH_SEARCH_COST 64

enum {
    NODE_READ,        /* found, read, its tables right */
    NODE_MISSING,     /* in none of the folders searched */
    NODE_DIRECTORY,   /* a folder of its name stops the search */
    NODE_UNREADABLE,  /* found, but not read: locked, too large, an error */
    NODE_BAD,         /* read, and not a PE file, cut short or damaged */
    NODE_MACHINE,     /* a PE file for another machine */
    NODE_API_UNKNOWN, /* an API set the schema does not list */
    NODE_API_NO_HOST, /* listed, with no DLL behind it */
    NODE_API_UNCHECKED,
    NODE_CAPPED /* past GRAPH_MAX_NODES or GRAPH_MAX_BYTES: not read */
};

typedef struct Miss {
    size_t importer;
    char what[GRAPH_MISS_BYTES];
} Miss;

typedef struct Node {
    char name[GRAPH_NAME_BYTES]; /* as first imported, or the root's */
    char path[GRAPH_PATH_BYTES]; /* where the loader finds it; "" when nowhere */
    char key[GRAPH_PATH_BYTES];  /* path (or name) folded to lower case */
    int state, system, known, card, root;
    int shadowed; /* a KnownDLL of which the folder holds a copy the loader ignores */
    unsigned char *bytes;
    size_t size;
    PeImage image;
    int verdict;
    const char *why;
    unsigned long error;
    PeVersion version;
    int versionRead;

    size_t *importers, importerCount, importerCap; /* who imports it, first seen first */
    size_t *deps, depCount, depCap;                /* what it imports from */
    Miss *misses;
    size_t missCount, missTotal;
    uint32_t ordinals[GRAPH_MAX_ORDINALS];
    size_t ordinalCount, namesFound;
    int hasOrdinals;

    size_t firstRoot, order; /* the root that first reached it, and when */
    int reported, bad;
    size_t stamp; /* the importer last seen importing from it */
} Node;

struct Graph {
    const LoaderModel *model;
    const GraphFiles *files;
    Node *nodes[GRAPH_MAX_NODES]; /* each made when first reached, never moved */
    size_t nodeCount, filesRead, bytesRead;
    size_t roots[GRAPH_MAX_NODES];
    size_t rootCount;
    int capped;
};

/* --- names and nodes ---------------------------------------------------------- */
static int Fold(int c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

static int SameName(const char *a, const char *b) {
    while (*a && Fold((unsigned char)*a) == Fold((unsigned char)*b)) {
        ++a;
        ++b;
    }
    return *a == 0 && *b == 0;
}

static void FoldInto(char *out, size_t size, const char *text) {
    size_t i;
    for (i = 0; text[i] && i + 1 < size; ++i) {
        out[i] = (char)Fold((unsigned char)text[i]);
    }
    out[i] = 0;
}

int GraphIsCardLibrary(const char *name) {
    static const char *const kCard[] = {"Lumbra.dll", "Reader.dll", "SHA.dll"};
    size_t i;
    for (i = 0; i < sizeof kCard / sizeof kCard[0]; ++i) {
        if (SameName(name, kCard[i])) {
            return 1;
        }
    }
    return 0;
}

void GraphJoinPath(char *out, size_t size, const char *dir, const char *name) {
    size_t length = strlen(dir);
    snprintf(out, size, "%s%s%s", dir,
             length && (dir[length - 1] == '\\' || dir[length - 1] == '/') ? "" : "\\", name);
}

/* Whether path lies directly in dir. */
static int InFolder(const char *path, const char *dir) {
    size_t length = strlen(dir);
    const char *rest = path + length;
    if (length == 0 || strlen(path) <= length) {
        return 0;
    }
    while (*dir) {
        if (Fold((unsigned char)*path++) != Fold((unsigned char)*dir++)) {
            return 0;
        }
    }
    return (*rest == '\\' || *rest == '/') && strchr(rest + 1, '\\') == NULL &&
           strchr(rest + 1, '/') == NULL;
}

static int AddIndex(size_t **list, size_t *count, size_t *cap, size_t value) {
    if (*count == *cap) {
        size_t grown = *cap ? *cap * 2 : 8;
        size_t *items = (size_t *)realloc(*list, grown * sizeof *items);
        if (items == NULL) {
            return 0;
        }
        *list = items;
        *cap = grown;
    }
    (*list)[(*count)++] = value;
    return 1;
}

static size_t FindNode(const Graph *graph, const char *key) {
    size_t i;
    for (i = 0; i < graph->nodeCount; ++i) {
        if (strcmp(graph->nodes[i]->key, key) == 0) {
            return i;
        }
    }
    return (size_t)-1;
}

/* The node of `key`, made with `name` when new; (size_t)-1 when the graph
 * is full (a note says so). */
static size_t NodeFor(Graph *graph, const char *key, const char *name, const char *path, int state,
                      size_t root, int *made) {
    size_t index = FindNode(graph, key);
    Node *node;
    *made = 0;
    if (index != (size_t)-1) {
        return index;
    }
    if (graph->nodeCount == GRAPH_MAX_NODES) {
        graph->capped = 1;
        return (size_t)-1;
    }
    node = (Node *)calloc(1, sizeof *node);
    if (node == NULL) {
        graph->capped = 1;
        return (size_t)-1;
    }
    graph->nodes[graph->nodeCount] = node;
    snprintf(node->name, sizeof node->name, "%s", name);
    snprintf(node->path, sizeof node->path, "%s", path);
    snprintf(node->key, sizeof node->key, "%s", key);
    node->state = state;
    node->card = GraphIsCardLibrary(name);
    node->firstRoot = root;
    node->order = graph->nodeCount;
    node->stamp = (size_t)-1;
    *made = 1;
    return graph->nodeCount++;
}

/* --- resolving a name as the loader does ---------------------------------------- */
static int IsKnown(const LoaderModel *model, const char *name) {
    size_t i;
    for (i = 0; i < model->knownCount; ++i) {
        if (SameName(model->knownDlls[i], name)) {
            return 1;
        }
    }
    return 0;
}

static int InSystemFolder(const LoaderModel *model, const char *path) {
    size_t i;
    for (i = 0; i < model->systemDirCount; ++i) {
        if (InFolder(path, model->systemDirs[i])) {
            return 1;
        }
    }
    return 0;
}

static void ReadNode(Graph *graph, Node *node);

static int Spent(const Node *payer) {
    return payer != NULL && payer->image.work >= payer->image.budget;
}

/* What is at a path, paid for by `payer` (NULL for a root); GRAPH_NONE once
 * its budget is spent. */
static int Kind(Graph *graph, Node *payer, const char *path) {
    if (payer != NULL && !PeSpend(&payer->image, GRAPH_SEARCH_COST)) {
        return GRAPH_NONE;
    }
    return graph->files->kind(graph->files->context, path);
}

/* The node of a name that is no file: prefix ("missing:", "api:") and the
 * name folded are its key. (size_t)-1 when the payer's budget stopped the
 * search, which gives no verdict on the name, or the graph is full. */
static size_t NameNode(Graph *graph, const char *prefix, const char *name, int state,
                       const Node *payer, size_t root) {
    char key[GRAPH_PATH_BYTES];
    size_t length = strlen(prefix);
    int made;
    if (Spent(payer)) {
        return (size_t)-1;
    }
    snprintf(key, sizeof key, "%s", prefix);
    FoldInto(key + length, sizeof key - length, name);
    return NodeFor(graph, key, name, "", state, root, &made);
}

/* The node the loader takes for `name` when `payer` (or a root, for NULL)
 * imports it; (size_t)-1 past the graph's bound or the payer's budget. */
static size_t Resolve(Graph *graph, const char *name, Node *payer, size_t root) {
    const char *importer = payer != NULL ? payer->name : NULL;
    if (graph->nodeCount == GRAPH_MAX_NODES) {
        graph->capped = 1; /* a note says so; no more is searched */
        return (size_t)-1;
    }
    const LoaderModel *model = graph->model;
    char key[GRAPH_PATH_BYTES], path[GRAPH_PATH_BYTES], host[GRAPH_NAME_BYTES];
    size_t i, index;
    int made, state = NODE_MISSING, system = 0, known = 0, shadowed = 0;

    if (ApiSetIsName(name)) {
        switch (ApiSetResolve(model->apiSchema, model->apiSchemaSize, name, importer, host,
                              sizeof host)) {
        case APISET_HOST:
            if (!ApiSetIsName(host)) {
                return Resolve(graph, host, payer, root);
            }
            state = NODE_API_UNKNOWN; /* a host that is a set again: no DLL */
            break;
        case APISET_NO_HOST:
            state = NODE_API_NO_HOST;
            break;
        case APISET_UNKNOWN:
            state = NODE_API_UNKNOWN;
            break;
        default:
            /* No schema this reader knows: the stub files Windows 7 keeps. */
            GraphJoinPath(path, sizeof path, model->systemDir, name);
            if (Kind(graph, payer, path) == GRAPH_FILE) {
                state = NODE_READ;
                system = 1;
            } else {
                state = NODE_API_UNCHECKED;
            }
            break;
        }
        if (state != NODE_READ) {
            return NameNode(graph, "api:", name, state, payer, root);
        }
    } else if (IsKnown(model, name)) {
        /* Taken from the system folder, whatever the host's folder holds. */
        GraphJoinPath(path, sizeof path, model->systemDir, name);
        if (Kind(graph, payer, path) != GRAPH_FILE) {
            return NameNode(graph, "missing:", name, NODE_MISSING, payer, root);
        }
        state = NODE_READ;
        system = known = 1;
        if (model->dirCount > 0) {
            char local[GRAPH_PATH_BYTES];
            GraphJoinPath(local, sizeof local, model->dirs[0], name);
            shadowed = !SameName(local, path) && Kind(graph, payer, local) == GRAPH_FILE;
        }
    } else {
        for (i = 0; i < model->dirCount; ++i) {
            int kind;
            if (strlen(model->dirs[i]) + 1 + strlen(name) >= sizeof path) {
                continue;
            }
            GraphJoinPath(path, sizeof path, model->dirs[i], name);
            kind = Kind(graph, payer, path);
            if (kind == GRAPH_FILE) {
                state = NODE_READ;
                system = InSystemFolder(model, path) && !GraphIsCardLibrary(name);
                break;
            }
            if (kind == GRAPH_DIRECTORY) {
                state = NODE_DIRECTORY;
                break;
            }
        }
        if (state == NODE_MISSING) {
            return NameNode(graph, "missing:", name, NODE_MISSING, payer, root);
        }
    }
    FoldInto(key, sizeof key, path);
    if (Spent(payer)) {
        return (size_t)-1; /* the search stopped: no verdict on the name */
    }
    index = NodeFor(graph, key, name, path, state, root, &made);
    if (made) {
        Node *node = graph->nodes[index];
        node->system = system;
        node->known = known;
        node->shadowed = shadowed;
        if (state == NODE_READ) {
            ReadNode(graph, node);
        }
    }
    return index;
}

/* --- reading a node ----------------------------------------------------------- */
static void ReadNode(Graph *graph, Node *node) {
    int got;
    if (graph->bytesRead >= GRAPH_MAX_BYTES) {
        node->state = NODE_CAPPED;
        graph->capped = 1;
        return;
    }
    got = graph->files->read(graph->files->context, node->path, &node->bytes, &node->size,
                             &node->error);
    if (got != GRAPH_READ_OK) {
        node->state = NODE_UNREADABLE;
        node->verdict = got;
        node->bytes = NULL;
        return;
    }
    ++graph->filesRead;
    graph->bytesRead += node->size;
    node->verdict = PeParse(node->bytes, node->size, &node->image, &node->why);
    if (node->verdict != PE_OK) {
        node->state = NODE_BAD;
        return;
    }
    if (!PeIsX86(&node->image)) {
        node->state = NODE_MACHINE;
        return;
    }
    /* The version resource, read within bounds: the kit's version of a
     * root, the stand-in's mark of a card DLL. */
    if (node->card || node->root) {
        const char *why;
        node->versionRead = 1;
        if (PeReadVersion(&node->image, &node->version, &why) != PE_OK) {
            node->state = NODE_BAD;
            node->verdict = PE_DAMAGED;
            node->why = why;
        }
    }
}

/* --- looking up what is imported, forwards followed ------------------------------ */
/* A name of a file, fit for a line: printable ASCII, or NULL for one the
 * loader could not take as a file's name. */
static int FileName(PeText text, char *out, size_t size) {
    size_t i;
    if (text.length == 0 || text.length >= size) {
        return 0;
    }
    for (i = 0; i < text.length; ++i) {
        unsigned char c = (unsigned char)text.at[i];
        if (c < 0x20 || c >= 0x7f || c == '\\' || c == '/' || c == ':') {
            return 0;
        }
        out[i] = (char)c;
    }
    out[i] = 0;
    return 1;
}

static void AddMiss(Node *node, size_t importer, const char *what) {
    ++node->missTotal;
    if (node->misses == NULL) {
        node->misses = (Miss *)calloc(GRAPH_MAX_MISSES, sizeof *node->misses);
    }
    if (node->misses != NULL && node->missCount < GRAPH_MAX_MISSES) {
        node->misses[node->missCount].importer = importer;
        snprintf(node->misses[node->missCount].what, GRAPH_MISS_BYTES, "%s", what);
        ++node->missCount;
    }
}

static void AddOrdinal(Node *node, uint32_t ordinal) {
    size_t i;
    node->hasOrdinals = 1;
    for (i = 0; i < node->ordinalCount; ++i) {
        if (node->ordinals[i] == ordinal) {
            return;
        }
    }
    if (node->ordinalCount < GRAPH_MAX_ORDINALS) {
        node->ordinals[node->ordinalCount++] = ordinal;
    }
}

static void AddEdge(Graph *graph, size_t from, size_t to) {
    Node *target = graph->nodes[to];
    size_t i;
    if (target->stamp == from) {
        return;
    }
    target->stamp = from;
    for (i = 0; i < target->importerCount; ++i) {
        if (target->importers[i] == from) {
            return;
        }
    }
    AddIndex(&target->importers, &target->importerCount, &target->importerCap, from);
    AddIndex(&graph->nodes[from]->deps, &graph->nodes[from]->depCount, &graph->nodes[from]->depCap,
             to);
}

/* A lookup in `target` paid by `payer`: the target's budget is left as it
 * was. Returns a PE_EXPORT_*, or -1 when the payer's budget is spent. */
static int Lookup(Node *target, Node *payer, int byName, PeText name, uint16_t hint,
                  uint32_t ordinal, PeText *forward) {
    size_t before = target->image.work;
    int found = byName ? PeFindExport(&target->image, name, hint, forward)
                       : PeFindOrdinal(&target->image, ordinal, forward);
    size_t cost = target->image.work - before;
    target->image.work = before;
    return PeSpend(&payer->image, (uint64_t)cost + 1) ? found : -1;
}

/* Follows a forwarded export from `holder` until a DLL that has it; adds
 * to *why what went wrong when it does not end there. Returns 1 when it
 * ends in a function, 0 when it does not, -1 when `payer` ran out. */
static int FollowForward(Graph *graph, size_t holder, PeText forward, size_t payer, char *why,
                         size_t whySize) {
    char chain[GRAPH_MAX_FORWARDS + 1][GRAPH_NAME_BYTES];
    size_t hops, i;
    char text[GRAPH_NAME_BYTES], module[GRAPH_NAME_BYTES], function[GRAPH_NAME_BYTES];
    PeTextPrintable(forward, text, sizeof text);
    for (hops = 0; hops <= GRAPH_MAX_FORWARDS; ++hops) {
        char *dot = strrchr(text, '.');
        size_t target;
        int found;
        PeText next;
        if (graph->nodes[holder]->system) {
            return 1; /* Windows' own forwards are Windows' business */
        }
        snprintf(chain[hops], sizeof chain[hops], "%s", text);
        /* The forward's text names the next lookup whole: seen before, a loop. */
        for (i = 0; i < hops; ++i) {
            if (strcmp(chain[i], text) == 0) {
                char loop[GRAPH_MISS_BYTES];
                const char *arg = loop;
                snprintf(loop, sizeof loop, "%.80s", chain[0]);
                for (i = 1; i <= hops; ++i) {
                    size_t used = strlen(loop);
                    snprintf(loop + used, sizeof loop - used, " -> %.80s", chain[i]);
                }
                ReasonText(why, whySize, WHY_FORWARD_LOOPS, &arg, 1);
                return 0;
            }
        }
        if (dot == NULL || dot == text || dot[1] == 0) {
            const char *arg = text;
            ReasonText(why, whySize, WHY_FORWARD_NO_DLL, &arg, 1);
            return 0;
        }
        snprintf(module, sizeof module, "%.*s%s", (int)(dot - text), text,
                 memchr(text, '.', (size_t)(dot - text)) ? "" : ".dll");
        snprintf(function, sizeof function, "%s", dot + 1);
        target = Resolve(graph, module, graph->nodes[payer], graph->nodes[holder]->firstRoot);
        if (target == (size_t)-1) {
            return 1; /* past the graph's bound: not followed */
        }
        AddEdge(graph, holder, target);
        if (graph->nodes[target]->state != NODE_READ) {
            return 1; /* the line of that DLL says what is wrong with it */
        }
        if (function[0] == '#') {
            unsigned long ordinal = strtoul(function + 1, NULL, 10);
            found = Lookup(graph->nodes[target], graph->nodes[payer], 0, PeTextOf(""), 0,
                           (uint32_t)ordinal, &next);
        } else {
            found = Lookup(graph->nodes[target], graph->nodes[payer], 1, PeTextOf(function), 0, 0,
                           &next);
        }
        if (found < 0) {
            return -1;
        }
        if (found == PE_EXPORT_FOUND) {
            /* The loader looked it up there on the holder's behalf. */
            if (function[0] == '#') {
                AddOrdinal(graph->nodes[target], (uint32_t)strtoul(function + 1, NULL, 10));
            } else {
                ++graph->nodes[target]->namesFound;
            }
            return 1;
        }
        if (found != PE_EXPORT_FORWARDED) {
            const char *args[2];
            args[0] = text;
            args[1] = graph->nodes[target]->name;
            ReasonText(why, whySize, WHY_FORWARD_MISSING, args, 2);
            return 0;
        }
        holder = target;
        PeTextPrintable(next, text, sizeof text);
    }
    {
        char count[16];
        const char *arg = count;
        snprintf(count, sizeof count, "%d", GRAPH_MAX_FORWARDS);
        ReasonText(why, whySize, WHY_FORWARD_TOO_DEEP, &arg, 1);
    }
    return 0;
}

/* Every import of one lookup table of `from`, looked up in `to`. */
static int CheckTable(Graph *graph, size_t from, size_t to, uint32_t table) {
    Node *importer = graph->nodes[from];
    uint32_t i, count = importer->image.importTables[table].count;
    for (i = 0; i < count; ++i) {
        PeImport entry;
        PeText forward;
        char what[GRAPH_MISS_BYTES + 160], name[128], why[GRAPH_MISS_BYTES];
        int found;
        if (!PeImportAt(&importer->image, table, i, &entry)) {
            return 0;
        }
        found = Lookup(graph->nodes[to], importer, entry.byName, entry.name, entry.hint,
                       entry.ordinal, &forward);
        if (found < 0) {
            return 0;
        }
        if (entry.byName) {
            PeTextPrintable(entry.name, name, sizeof name);
        } else {
            snprintf(name, sizeof name, "ordinal %lu", (unsigned long)entry.ordinal);
        }
        if (found == PE_EXPORT_FORWARDED) {
            int ends = FollowForward(graph, to, forward, from, why, sizeof why);
            if (ends < 0) {
                return 0;
            }
            if (ends) {
                found = PE_EXPORT_FOUND;
            } else {
                snprintf(what, sizeof what, "%.120s (%s)", name, why);
                AddMiss(graph->nodes[to], from, what);
                continue;
            }
        }
        if (found == PE_EXPORT_FOUND) {
            if (entry.byName) {
                ++graph->nodes[to]->namesFound;
            } else {
                AddOrdinal(graph->nodes[to], entry.ordinal);
            }
        } else {
            AddMiss(graph->nodes[to], from, name);
        }
    }
    return 1;
}

/* --- the walk --------------------------------------------------------------------- */
/* Resolves every DLL that node `from` imports from and checks what it
 * wants of each; the new ones join the queue. */
static void FollowImports(Graph *graph, size_t from) {
    Node *node = graph->nodes[from];
    uint32_t d, *checked;
    if (node->state != NODE_READ || (node->system && !node->root)) {
        return;
    }
    checked = (uint32_t *)calloc(node->image.importTableCount + 1, sizeof *checked);
    if (checked == NULL) {
        return;
    }
    for (d = 0; d < node->image.importCount; ++d) {
        const PeImportDll *item = &graph->nodes[from]->image.imports[d];
        char name[GRAPH_NAME_BYTES];
        size_t to;
        if (!PeSpend(&graph->nodes[from]->image, 1)) {
            break;
        }
        if (!FileName(item->dll, name, sizeof name)) {
            node = graph->nodes[from];
            node->state = NODE_BAD;
            node->verdict = PE_DAMAGED;
            node->why = kReasons[WHY_IMPORT_NOT_A_NAME].text;
            break;
        }
        to = Resolve(graph, name, graph->nodes[from], graph->nodes[from]->firstRoot);
        if (to == (size_t)-1) {
            continue;
        }
        AddEdge(graph, from, to);
        /* Descriptors of one DLL that share a lookup table are read once. */
        if (graph->nodes[to]->state == NODE_READ && checked[item->table] != to + 1) {
            checked[item->table] = (uint32_t)(to + 1);
            if (!CheckTable(graph, from, to, item->table)) {
                break;
            }
        }
    }
    node = graph->nodes[from];
    if (node->state == NODE_READ && node->image.work >= node->image.budget) {
        node->state = NODE_BAD;
        node->verdict = PE_DAMAGED;
        node->why = PE_BUDGET_SPENT;
    }
    free(checked);
}

Graph *GraphBuild(const LoaderModel *model, const GraphFiles *files, const char *const *roots,
                  size_t rootCount) {
    Graph *graph = (Graph *)calloc(1, sizeof *graph);
    size_t next, r;
    if (graph == NULL) {
        return NULL;
    }
    graph->model = model;
    graph->files = files;
    for (r = 0; r < rootCount && r < GRAPH_MAX_NODES; ++r) {
        /* A root is resolved as a name like any other, and read as a root
         * too (its version resource). */
        size_t index = Resolve(graph, roots[r], NULL, r);
        if (index == (size_t)-1) {
            break;
        }
        graph->nodes[index]->root = 1;
        if (graph->nodes[index]->state == NODE_READ && !graph->nodes[index]->versionRead) {
            const char *why;
            graph->nodes[index]->versionRead = 1;
            if (PeReadVersion(&graph->nodes[index]->image, &graph->nodes[index]->version, &why) !=
                PE_OK) {
                graph->nodes[index]->state = NODE_BAD;
                graph->nodes[index]->verdict = PE_DAMAGED;
                graph->nodes[index]->why = why;
            }
        }
        graph->roots[graph->rootCount++] = index;
    }
    /* Breadth first: each node once, in the order first reached. */
    for (next = 0; next < graph->nodeCount; ++next) {
        Node *node = graph->nodes[next];
        if (node->state == NODE_READ && (!node->system || node->root)) {
            FollowImports(graph, next);
        }
    }
    for (next = 0; next < graph->nodeCount; ++next) {
        Node *node = graph->nodes[next];
        /* A DLL of Windows that cannot be read is a note: its exports
         * could not be checked, which says nothing against it. */
        int note = node->state == NODE_API_UNCHECKED || node->state == NODE_CAPPED ||
                   (node->system && (node->state == NODE_BAD || node->state == NODE_UNREADABLE ||
                                     node->state == NODE_MACHINE));
        node->bad = (node->state != NODE_READ && !note) || node->missTotal != 0;
    }
    return graph;
}

void GraphFree(Graph *graph) {
    size_t i;
    if (graph == NULL) {
        return;
    }
    for (i = 0; i < graph->nodeCount; ++i) {
        Node *node = graph->nodes[i];
        PeFree(&node->image);
        if (node->bytes != NULL) {
            graph->files->release(graph->files->context, node->bytes);
        }
        free(node->importers);
        free(node->deps);
        free(node->misses);
        free(node);
    }
    free(graph);
}

/* --- the lines -------------------------------------------------------------------- */
/* "Tarvex.dll", "Tarvex.dll and Lumbra.dll", with the verb that fits. */
static void Importers(const Graph *graph, const Node *node, char *names, size_t size,
                      const char **verb, const char *one, const char *many) {
    const char *list[8];
    size_t i, n = node->importerCount < 8 ? node->importerCount : 8;
    for (i = 0; i < n; ++i) {
        list[i] = graph->nodes[node->importers[i]]->name;
    }
    ReportJoinAnd(names, size, list, n);
    if (node->importerCount > n) {
        size_t used = strlen(names);
        snprintf(names + used, size - used, " and %lu more",
                 (unsigned long)(node->importerCount - n));
    }
    *verb = node->importerCount > 1 ? many : one;
}

/* The missing imports of a node, by importer: "kyA, kyB, which Tarvex.dll
 * imports; ordinal 3, which Foo.dll imports". */
static void MissList(const Graph *graph, const Node *node, char *out, size_t size, char *who,
                     size_t whoSize) {
    const char *names[8];
    size_t i, j, w = 0;
    out[0] = 0;
    for (i = 0; i < node->importerCount; ++i) {
        size_t importer = node->importers[i];
        char list[GRAPH_LIST_BYTES];
        list[0] = 0;
        for (j = 0; j < node->missCount; ++j) {
            if (node->misses[j].importer == importer) {
                ReportAppend(list, sizeof list, node->misses[j].what);
            }
        }
        if (list[0]) {
            size_t used = strlen(out);
            snprintf(out + used, size - used, "%s%s, which %s imports", used ? "; " : "", list,
                     graph->nodes[importer]->name);
            if (w < 8) {
                names[w++] = graph->nodes[importer]->name;
            }
        }
    }
    if (node->missTotal > node->missCount) {
        size_t used = strlen(out);
        snprintf(out + used, size - used, "; and %lu more",
                 (unsigned long)(node->missTotal - node->missCount));
    }
    ReportJoinAnd(who, whoSize, names, w);
}

static int CompareOrdinals(const void *a, const void *b) {
    uint32_t x = *(const uint32_t *)a, y = *(const uint32_t *)b;
    return x < y ? -1 : x > y;
}

/* The words for a fix: what to put in the place of the file. */
static void GoodCopy(const Node *node, char *out, size_t size) {
    if (node->root) {
        snprintf(out, size, "%s from the kit", node->name);
    } else if (node->card) {
        snprintf(out, size, "a good copy of the card system's %s", node->name);
    } else {
        snprintf(out, size, "a good copy of %s", node->name);
    }
}

static void FileProblem(Report *report, const Graph *graph, const Node *node) {
    char good[GRAPH_NAME_BYTES + 64], needs[GRAPH_LIST_BYTES + 32], number[32];
    char list[GRAPH_LIST_BYTES];
    const char *verb;
    GoodCopy(node, good, sizeof good);
    needs[0] = 0;
    if (!node->root) {
        Importers(graph, node, list, sizeof list, &verb, "needs", "need");
        snprintf(needs, sizeof needs, "; %s %s it", list, verb);
    }
    if (node->state == NODE_UNREADABLE) {
        switch (node->verdict) {
        case GRAPH_READ_LOCKED:
            REPORT_SAY(report, MSG_FILE_LOCKED, node->name, node->path, needs);
            return;
        case GRAPH_READ_HUGE:
            snprintf(number, sizeof number, "%lu", (unsigned long)node->size);
            REPORT_SAY(report, MSG_FILE_HUGE, node->name, node->path, number, good, needs);
            return;
        default:
            snprintf(number, sizeof number, "%lu", node->error);
            REPORT_SAY(report, MSG_FILE_UNREADABLE, node->name, node->path, number, needs);
            return;
        }
    }
    switch (node->verdict) {
    case PE_NOT_PE:
        REPORT_SAY(report, MSG_FILE_NOT_PE, node->name, node->path, "", good, needs);
        break;
    case PE_CUT_SHORT:
        REPORT_SAY(report, MSG_FILE_CUT_SHORT, node->name, node->path, node->why, good, needs);
        break;
    case PE_NO_MEMORY:
        REPORT_SAY(report, MSG_FILE_UNREADABLE, node->name, node->path, "8", needs);
        break;
    default:
        REPORT_SAY(report, MSG_FILE_DAMAGED, node->name, node->path, node->why, good, needs);
        break;
    }
}

static void OkLine(Report *report, const Graph *graph, Node *node) {
    char who[GRAPH_LIST_BYTES], list[512];
    const char *verb;
    size_t i;
    Importers(graph, node, who, sizeof who, &verb, "imports", "import");
    if (node->hasOrdinals) {
        qsort(node->ordinals, node->ordinalCount, sizeof node->ordinals[0], CompareOrdinals);
        list[0] = 0;
        for (i = 0; i < node->ordinalCount; ++i) {
            char number[16];
            snprintf(number, sizeof number, "%lu", (unsigned long)node->ordinals[i]);
            ReportAppend(list, sizeof list, number);
        }
        ReportOk(report, node->name, "%s, 32-bit, exports ordinals %s%s, which %s %s", node->path,
                 list, node->namesFound ? " and the names" : "", who, verb);
    } else {
        ReportOk(report, node->name, "%s, 32-bit, exports the %lu name%s that %s %s", node->path,
                 (unsigned long)node->namesFound, node->namesFound == 1 ? "" : "s", who, verb);
    }
}

static void StandIn(Report *report, const Graph *graph, const Node *node) {
    size_t length = strlen(node->version.description), mark = strlen(GRAPH_STANDIN_MARK);
    if (!node->version.hasDescription || length < mark ||
        strcmp(node->version.description + length - mark, GRAPH_STANDIN_MARK) != 0) {
        return;
    }
    if (graph->model->testKit) {
        REPORT_SAY(report, MSG_STAND_IN_EXPECTED, node->name, node->version.description);
    } else {
        REPORT_SAY(report, MSG_STAND_IN, node->name, node->path, node->version.description,
                   node->name);
    }
}

/* The one line of a DLL that is not right, or its ok line. */
static void NodeLines(Report *report, Graph *graph, Node *node, const GraphChecks *checks) {
    const LoaderModel *model = graph->model;
    char who[GRAPH_LIST_BYTES], miss[3 * GRAPH_LIST_BYTES], copy[GRAPH_NAME_BYTES + 32];
    const char *verb, *imports = node->importerCount > 1 ? "import" : "imports";
    Importers(graph, node, who, sizeof who, &verb, "needs", "need");
    if (node->shadowed) {
        char local[GRAPH_PATH_BYTES];
        GraphJoinPath(local, sizeof local, model->dirs[0], node->name);
        REPORT_SAY(report, MSG_KNOWN_DLL_IGNORED, node->name, local, node->name, model->systemDir);
    }
    switch (node->state) {
    case NODE_MISSING:
        snprintf(copy, sizeof copy, "%s%s", node->card ? "the card system's " : "", node->name);
        REPORT_SAY(report, MSG_NEEDED_NOT_FOUND, node->name, model->systemDir, model->windowsDir,
                   who, verb, who, copy, model->where);
        return;
    case NODE_DIRECTORY:
        snprintf(miss, sizeof miss, ", which %s %s", who, verb);
        REPORT_SAY(report, MSG_DIRECTORY_IN_WAY, node->name, node->path, node->name, miss);
        return;
    case NODE_API_UNKNOWN:
        REPORT_SAY(report, MSG_API_UNKNOWN, node->name, who, verb);
        return;
    case NODE_API_NO_HOST:
        REPORT_SAY(report, MSG_API_NO_HOST, node->name, who, verb);
        return;
    case NODE_API_UNCHECKED: {
        char version[16];
        snprintf(version, sizeof version, "%lu",
                 (unsigned long)ApiSetVersion(model->apiSchema, model->apiSchemaSize));
        REPORT_SAY(report, MSG_API_UNCHECKED, node->name, who, verb, version, model->systemDir);
        return;
    }
    case NODE_CAPPED:
        return;
    case NODE_UNREADABLE:
    case NODE_BAD:
        if (node->system) {
            char why[PE_WHY_BYTES + 32];
            if (node->state == NODE_UNREADABLE) {
                snprintf(why, sizeof why, "error %lu", node->error);
            } else {
                snprintf(why, sizeof why, "%s",
                         node->why && node->why[0] ? node->why : "not a PE file");
            }
            REPORT_SAY(report, MSG_SYSTEM_UNREAD, node->name, node->path, why, who, imports);
            return;
        }
        FileProblem(report, graph, node);
        return;
    case NODE_MACHINE:
        if (node->system) {
            REPORT_SAY(report, MSG_SYSTEM_UNREAD, node->name, node->path, "not a 32-bit DLL", who,
                       imports);
            return;
        }
        snprintf(copy, sizeof copy, "%s%s", node->card ? "card system's " : "", node->name);
        REPORT_SAY(report, MSG_WRONG_MACHINE, node->name, node->path,
                   PeIsX64(&node->image) ? "64-bit" : "non-x86", who,
                   node->importerCount > 1 ? "are" : "is", copy);
        return;
    default:
        break;
    }
    if (!node->system && checks != NULL && checks->ansiName != NULL && model->dirCount > 0 &&
        !InFolder(node->path, model->dirs[0])) {
        checks->ansiName(checks->context, node->name, node->path);
    }
    if (node->card) {
        StandIn(report, graph, node);
    }
    if (node->missTotal != 0) {
        char whom[GRAPH_LIST_BYTES], own[GRAPH_NAME_BYTES + 32];
        MissList(graph, node, miss, sizeof miss, whom, sizeof whom);
        if (node->system) {
            REPORT_SAY(report, MSG_SYSTEM_MISSING_EXPORTS, node->name, node->path, miss, whom);
        } else {
            snprintf(own, sizeof own, "%s%s", node->card ? "card system's own " : "", node->name);
            REPORT_SAY(report, MSG_MISSING_EXPORTS, node->name, node->path, miss, whom, node->name,
                       own);
        }
        return;
    }
    if (!node->system) {
        OkLine(report, graph, node);
    }
}

/* The lines of a root itself. */
static void RootLines(Report *report, Graph *graph, Node *node, const GraphChecks *checks) {
    const LoaderModel *model = graph->model;
    char text[GRAPH_NAME_BYTES + 32];
    switch (node->state) {
    case NODE_MISSING:
        snprintf(text, sizeof text, "%s from the kit", node->name);
        REPORT_SAY(report, MSG_NOT_FOUND, node->name, model->systemDir, model->windowsDir, text,
                   model->where);
        return;
    case NODE_DIRECTORY:
        REPORT_SAY(report, MSG_DIRECTORY_IN_WAY, node->name, node->path, node->name, "");
        return;
    case NODE_UNREADABLE:
    case NODE_BAD:
        FileProblem(report, graph, node);
        return;
    case NODE_MACHINE:
        REPORT_SAY(report, MSG_NOT_32_BIT, node->name, node->path, node->name, model->where);
        return;
    case NODE_READ:
        break;
    default:
        return;
    }
    if (checks != NULL && checks->ansiName != NULL && model->dirCount > 0 &&
        !InFolder(node->path, model->dirs[0])) {
        checks->ansiName(checks->context, node->name, node->path);
    }
    ReportOk(report, node->name, "%s, 32-bit, its tables read right", node->path);
    if (!node->version.hasVersion) {
        REPORT_SAY(report, MSG_NO_VERSION, node->name, node->name);
    } else {
        snprintf(text, sizeof text, "%u.%u.%u.%u", node->version.version[0],
                 node->version.version[1], node->version.version[2], node->version.version[3]);
        if (strcmp(text, KY_VERSION_TEXT) != 0) {
            REPORT_SAY(report, MSG_OTHER_VERSION, node->name, text, KY_VERSION_TEXT);
        } else {
            ReportOk(report, node->name, "version %s", text);
        }
    }
    if (checks != NULL && checks->signature != NULL) {
        checks->signature(checks->context, node->name, node->path, PeSignature(&node->image));
    }
}

/* Whether anything `from` needs, itself included, is bad. */
static int Reaches(const Graph *graph, size_t from, unsigned char *seen) {
    const Node *node = graph->nodes[from];
    size_t i;
    if (seen[from]) {
        return 0;
    }
    seen[from] = 1;
    if (node->bad) {
        return 1;
    }
    for (i = 0; i < node->depCount; ++i) {
        if (Reaches(graph, node->deps[i], seen)) {
            return 1;
        }
    }
    return 0;
}

int GraphReportRoot(Graph *graph, size_t root, Report *report, const GraphChecks *checks) {
    size_t r = graph->roots[root], i;
    unsigned char seen[GRAPH_MAX_NODES];
    int problems = report->problems;
    if (!graph->nodes[r]->reported) {
        graph->nodes[r]->reported = 1;
        RootLines(report, graph, graph->nodes[r], checks);
        if (graph->nodes[r]->missTotal) {
            NodeLines(report, graph, graph->nodes[r], checks);
        }
    }
    for (i = 0; i < graph->nodeCount; ++i) {
        Node *node = graph->nodes[i];
        if (node->firstRoot == root && !node->reported) {
            node->reported = 1;
            NodeLines(report, graph, node, checks);
        }
    }
    if (graph->capped && root == 0) {
        char count[16];
        snprintf(count, sizeof count, "%d", GRAPH_MAX_NODES);
        REPORT_SAY(report, MSG_GRAPH_CAPPED, NULL, count);
    }
    memset(seen, 0, sizeof seen);
    if (Reaches(graph, r, seen) || report->problems != problems) {
        int count = report->problems - problems;
        REPORT_SAY(report, MSG_NOT_LOADED, graph->nodes[r]->name,
                   count == 1 || count == 0 ? "problem" : "problems");
        return 0;
    }
    return 1;
}

/* --- the load order ------------------------------------------------------------------ */
static void PostOrder(const Graph *graph, size_t at, unsigned char *seen, size_t *order,
                      size_t capacity, size_t *count) {
    const Node *node = graph->nodes[at];
    size_t i;
    if (seen[at] || (node->system && !node->root) || node->state != NODE_READ) {
        return;
    }
    seen[at] = 1;
    for (i = 0; i < node->depCount; ++i) {
        PostOrder(graph, node->deps[i], seen, order, capacity, count);
    }
    if (*count < capacity) {
        order[(*count)++] = at;
    }
}

size_t GraphLoadOrder(const Graph *graph, size_t root, size_t *order, size_t capacity) {
    unsigned char seen[GRAPH_MAX_NODES];
    size_t count = 0;
    memset(seen, 0, sizeof seen);
    if (root < graph->rootCount) {
        PostOrder(graph, graph->roots[root], seen, order, capacity, &count);
    }
    return count;
}

const char *GraphNodeName(const Graph *graph, size_t node) { return graph->nodes[node]->name; }
const char *GraphNodePath(const Graph *graph, size_t node) { return graph->nodes[node]->path; }
int GraphNodeIsCard(const Graph *graph, size_t node) { return graph->nodes[node]->card; }
int GraphNodeIsRoot(const Graph *graph, size_t node) { return graph->nodes[node]->root; }
size_t GraphRootNode(const Graph *graph, size_t root) { return graph->roots[root]; }
size_t GraphNodeCount(const Graph *graph) { return graph->nodeCount; }
size_t GraphFilesRead(const Graph *graph) { return graph->filesRead; }
