/*
 * fuzz_pe - the doctor's whole check pass over files in memory: a file of
 * the card system, damaged, cut short, or made to hurt the reader, with the
 * DLLs it imports from and the API set schema also from the input.
 *
 * The input is up to four parts, split at the marker below: Tarvex.dll (and
 * Morbel.dll, the same bytes), Lumbra.dll beside it, the system's
 * KERNEL32.dll, and the API set schema. A seed with no marker is Tarvex.dll
 * alone. Whatever they hold, the check pass must end within each file's
 * budget: the reader's verdicts, the loader's lookups, the version
 * resource, the CLR header and the host's plan on the first part, then the
 * import graph over all of them with every line it writes laid out as the
 * doctor lays out its lines, the problems counted, and the load order
 * inside the graph. The request and answer of a child are read from the
 * input too. The seeds are real DLLs (a MinGW one, an lld one, 64-bit) and
 * the small damaged kinds of tests/doctor/hostile_pe.py.
 */
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <strings.h>

#include "tools/cardreader-doctor/api_sets.h"
#include "tools/cardreader-doctor/child_protocol.h"
#include "tools/cardreader-doctor/import_graph.h"
#include "tools/cardreader-doctor/pe_tables.h"
#include "tools/cardreader-doctor/plan.h"

namespace {

constexpr char kSplit[] = "\xF0KYPART\xF1";
constexpr size_t kParts = 4;

void Require(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_pe: %s\n", what);
        std::abort();
    }
}

// A text the reader kept must lie inside the input, or be empty.
void RequireText(const uint8_t *data, size_t size, PeText text, const char *what) {
    if (text.length == 0) {
        return;
    }
    const auto *at = reinterpret_cast<const uint8_t *>(text.at);
    Require(at >= data && at + text.length <= data + size, what);
}

// The reader on one file, each of its queries asked.
void ReadOne(const uint8_t *data, size_t size) {
    PeImage image;
    const char *why = nullptr;
    const int verdict = PeParse(data, size, &image, &why);
    Require(verdict >= PE_OK && verdict <= PE_NO_MEMORY, "a verdict outside the list");
    Require(image.work <= image.budget, "more work than the budget");
    Require(image.budget <= PE_WORK_BASE + PE_WORK_PER_BYTE * size,
            "a budget beyond the file's size");
    HostPlan plan;
    PlanHost(&image, verdict, 1, &plan);
    Require((plan.bits != 0) == (plan.problem == MSG_COUNT), "a host both right and wrong");
    if (verdict != PE_OK) {
        // "is not a Windows program or DLL" says it all; the others give their reason.
        Require(why != nullptr && (verdict == PE_NOT_PE || why[0] != 0),
                "a failed read without a reason");
        PeFree(&image);
        return;
    }
    for (uint32_t d = 0; d < image.importCount; ++d) {
        const PeImportDll &dll = image.imports[d];
        RequireText(data, size, dll.dll, "an imported DLL's name outside the file");
        Require(dll.table < image.importTableCount, "a descriptor without its table");
        PeImport entry;
        for (uint32_t i = 0; i < image.importTables[dll.table].count && i < 64; ++i) {
            if (!PeImportAt(&image, dll.table, i, &entry)) {
                break;
            }
            RequireText(data, size, entry.name, "an imported name outside the file");
            PeText forward;
            if (entry.byName) {
                (void)PeFindExport(&image, entry.name, entry.hint, &forward);
            } else {
                (void)PeFindOrdinal(&image, entry.ordinal, &forward);
            }
        }
    }
    for (uint32_t i = 0; i < image.exportNameCount; ++i) {
        RequireText(data, size, image.exportNames[i], "an export name outside the file");
        PeText forward, other;
        // At its own hint a name is found as its ordinal is: the same entry
        // of the address table, as the loader finds it.
        const int byName =
            PeFindExport(&image, image.exportNames[i], static_cast<uint16_t>(i), &forward);
        const uint64_t ordinal = uint64_t{image.exportBase} + image.exportOrdinals[i];
        const int byOrdinal = ordinal <= UINT32_MAX
                                  ? PeFindOrdinal(&image, static_cast<uint32_t>(ordinal), &other)
                                  : byName;
        Require(i > 0xffff || image.work >= image.budget || byName == byOrdinal,
                "a name missed at its own hint");
    }
    PeVersion version;
    const int read = PeReadVersion(&image, &version, &why);
    Require(read == PE_OK || read == PE_DAMAGED || read == PE_NO_MEMORY, "a version verdict");
    Require(std::memchr(version.description, 0, sizeof version.description) != nullptr,
            "a description without its end");
    uint32_t flags;
    (void)PeClrFlags(&image, &flags);
    const int signature = PeSignature(&image);
    Require(
        signature == PE_UNSIGNED || signature == PE_SIGNED_PKCS7 || signature == PE_SIGNED_OTHER,
        "a signature verdict outside the list");
    Require(image.work <= image.budget, "more work than the budget");
    PeFree(&image);
}

struct Disk {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;

    static int Kind(void *context, const char *path) {
        for (const auto &f : static_cast<Disk *>(context)->files) {
            if (strcasecmp(f.first.c_str(), path) == 0) {
                return GRAPH_FILE;
            }
        }
        return GRAPH_NONE;
    }
    static int Read(void *context, const char *path, unsigned char **bytes, size_t *size,
                    unsigned long *error) {
        for (const auto &f : static_cast<Disk *>(context)->files) {
            if (strcasecmp(f.first.c_str(), path) == 0) {
                *size = f.second.size();
                *bytes = static_cast<unsigned char *>(std::malloc(*size ? *size : 1));
                if (*size) {
                    std::memcpy(*bytes, f.second.data(), *size);
                }
                return GRAPH_READ_OK;
            }
        }
        *error = 2;
        return GRAPH_READ_FAILED;
    }
    static void Release(void *, unsigned char *bytes) { std::free(bytes); }
};

// Every line as the doctor lays it out: its kind, or the fix's indent.
struct Lines {
    int problems = 0;
    static void Check(void *context, const char *text) {
        Lines *lines = static_cast<Lines *>(context);
        const char *p = text;
        while (*p) {
            const char *end = std::strchr(p, '\n');
            Require(end != nullptr, "a line without its end");
            const std::string line(p, static_cast<size_t>(end - p));
            Require(line.rfind("  ok       ", 0) == 0 || line.rfind("  note     ", 0) == 0 ||
                        line.rfind("  PROBLEM  ", 0) == 0 || line.rfind("           ", 0) == 0,
                    "a line of no kind");
            if (line.rfind("  PROBLEM  ", 0) == 0) {
                ++lines->problems;
            }
            p = end + 1;
        }
    }
};

void CheckAll(const uint8_t *data, size_t size) {
    std::vector<std::vector<uint8_t>> parts;
    const uint8_t *at = data, *end = data + size;
    while (parts.size() < kParts) {
        const uint8_t *next = static_cast<const uint8_t *>(
            memmem(at, static_cast<size_t>(end - at), kSplit, sizeof kSplit - 1));
        if (next == nullptr || parts.size() + 1 == kParts) {
            parts.emplace_back(at, end);
            break;
        }
        parts.emplace_back(at, next);
        at = next + sizeof kSplit - 1;
    }
    for (const auto &part : parts) {
        ReadOne(part.data(), part.size());
    }
    Disk disk;
    disk.files.push_back({"C:\\H\\Tarvex.dll", parts[0]});
    disk.files.push_back({"C:\\H\\Morbel.dll", parts[0]});
    if (parts.size() > 1) {
        disk.files.push_back({"C:\\H\\Lumbra.dll", parts[1]});
    }
    if (parts.size() > 2) {
        disk.files.push_back({"C:\\S\\KERNEL32.dll", parts[2]});
    }
    const char *const dirs[] = {"C:\\H", "C:\\S", "C:\\W"};
    const char *const systemDirs[] = {"C:\\S", "C:\\W"};
    const char *const known[] = {"KERNEL32.dll"};
    LoaderModel model{};
    model.dirs = dirs;
    model.dirCount = 3;
    model.systemDir = "C:\\S";
    model.windowsDir = "C:\\W";
    model.systemDirs = systemDirs;
    model.systemDirCount = 2;
    model.knownDlls = known;
    model.knownCount = 1;
    if (parts.size() > 3) {
        model.apiSchema = parts[3].data();
        model.apiSchemaSize = parts[3].size();
        char host[64];
        (void)ApiSetResolve(model.apiSchema, model.apiSchemaSize,
                            "api-ms-win-core-synch-l1-2-0.dll", "Lumbra.dll", host, sizeof host);
    }
    model.where = "into C:\\H";
    const GraphFiles files{&disk, Disk::Kind, Disk::Read, Disk::Release};
    const char *const roots[] = {"Tarvex.dll", "Morbel.dll"};
    Graph *graph = GraphBuild(&model, &files, roots, 2);
    Require(graph != nullptr, "no graph");
    Lines lines;
    ReportSink sink{&lines, Lines::Check, nullptr, nullptr};
    Report report;
    ReportInit(&report, &sink);
    for (size_t r = 0; r < 2; ++r) {
        (void)GraphReportRoot(graph, r, &report, nullptr);
        size_t order[GRAPH_MAX_NODES];
        const size_t n = GraphLoadOrder(graph, r, order, GRAPH_MAX_NODES);
        for (size_t i = 0; i < n; ++i) {
            Require(order[i] < GraphNodeCount(graph), "a load of no node");
        }
    }
    Require(lines.problems == report.problems, "problems counted but not written");
    Require(GraphFilesRead(graph) <= disk.files.size(), "a file read twice");
    GraphFree(graph);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    CheckAll(data, size);
    ChildRequest request;
    ChildAnswer answer;
    const size_t n = size < CHILD_REQUEST_BYTES ? size : CHILD_REQUEST_BYTES;
    (void)ChildDecodeRequest(reinterpret_cast<const char *>(data), n, &request);
    (void)ChildDecodeAnswer(reinterpret_cast<const char *>(data),
                            size < CHILD_ANSWER_BYTES ? size : CHILD_ANSWER_BYTES, &answer);
    return 0;
}
