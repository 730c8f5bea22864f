// The import graph over a file system in memory: the culprit is the file
// that really fails, at any depth, in one line that names what needs it;
// names are resolved as the loader resolves them (the search order, the
// KnownDLLs from the system folder whatever the host's folder holds, API
// sets by the schema, a folder in the way); forwarded exports are
// followed, a loop found; each DLL is read once; the loads come bottom up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/doctor/pe_builder.h"
#include "tests/support/table_rows.h"
#include "tools/cardreader-doctor/import_graph.h"
#include "tools/cardreader-doctor/pe_tables.h"

namespace {

using ky::doctor_test::ByOrdinal;
using ky::doctor_test::Bytes;
using ky::doctor_test::Export;
using ky::doctor_test::Import;
using ky::doctor_test::Pe;

constexpr const char *kHost = "C:\\Host";
constexpr const char *kSystem = "C:\\Windows\\system32";
constexpr const char *kWindows = "C:\\Windows";
constexpr const char *kPath = "D:\\Kit";

std::string Fold(std::string s) {
    for (char &c : s) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    return s;
}

// Files and folders by path, case-insensitively, as Windows finds them.
struct Disk {
    std::map<std::string, Bytes> files;
    std::map<std::string, int> folders;
    std::map<std::string, int> reads;

    void Put(const std::string &path, Bytes bytes) { files[Fold(path)] = std::move(bytes); }
    void Folder(const std::string &path) { folders[Fold(path)] = 1; }

    size_t looks = 0;

    static int Kind(void *context, const char *path) {
        Disk *disk = static_cast<Disk *>(context);
        ++disk->looks;
        if (disk->files.count(Fold(path))) {
            return GRAPH_FILE;
        }
        if (disk->folders.count(Fold(path))) {
            return GRAPH_DIRECTORY;
        }
        return GRAPH_NONE;
    }
    static int Read(void *context, const char *path, unsigned char **bytes, size_t *size,
                    unsigned long *error) {
        Disk *disk = static_cast<Disk *>(context);
        auto it = disk->files.find(Fold(path));
        ++disk->reads[Fold(path)];
        if (it == disk->files.end()) {
            *error = 2;
            return GRAPH_READ_FAILED;
        }
        *size = it->second.size();
        *bytes = static_cast<unsigned char *>(std::malloc(*size ? *size : 1));
        std::memcpy(*bytes, it->second.data(), *size);
        return GRAPH_READ_OK;
    }
    static void Release(void *, unsigned char *bytes) { std::free(bytes); }
};

Pe Dll(std::vector<Export> exports, std::vector<ky::doctor_test::ImportDll> imports) {
    Pe pe;
    pe.exports = std::move(exports);
    pe.imports = std::move(imports);
    pe.hasVersion = true;
    return pe;
}

std::vector<Export> Names(std::initializer_list<const char *> names) {
    std::vector<Export> out;
    for (const char *n : names) {
        out.push_back({n, ""});
    }
    return out;
}

// A healthy install: the kit's two DLLs and the card system's three, with
// what Windows itself holds.
struct Install {
    Disk disk;
    std::vector<std::string> knownDlls = {"KERNEL32.dll", "msvcrt.dll"};
    Bytes schema;
    std::string report;
    int problems = 0;

    Install() {
        Pe tarvex = Dll(Names({"kyUploadData", "kyVerifySAMDC"}),
                        {{"Lumbra.dll", {{"kyConnectDC", 0, 0}, {"st1", 0, 0}}},
                         {"Reader.dll", {ByOrdinal(1), ByOrdinal(18)}},
                         {"SHA.dll", {{"SHA", 0, 0}}},
                         {"KERNEL32.dll", {{"GetFileType", 0, 0}}}});
        tarvex.version[0] = 1;
        disk.Put(std::string(kHost) + "\\Tarvex.dll", tarvex.Build());
        Pe morbel = Dll(Names({"fnMorbel"}), {{"KERNEL32.dll", {{"CreateFileA", 0, 0}}}});
        disk.Put(std::string(kHost) + "\\Morbel.dll", morbel.Build());
        Put("Lumbra.dll", Dll(Names({"kyConnectDC", "st1", "kyDisconnectDC"}),
                              {{"msvcrt.dll", {{"malloc", 0, 0}}}}));
        Pe reader = Dll({}, {});
        for (int i = 1; i <= 18; ++i) {
            reader.exports.push_back({"", ""});
        }
        Put("Reader.dll", reader);
        Put("SHA.dll", Dll(Names({"SHA"}), {}));
        disk.Put(std::string(kSystem) + "\\KERNEL32.dll",
                 Dll(Names({"CreateFileA", "GetFileType", "GetVersion"}), {}).Build());
        disk.Put(std::string(kSystem) + "\\msvcrt.dll", Dll(Names({"free", "malloc"}), {}).Build());
    }
    void Put(const std::string &name, const Pe &pe, const char *where = kHost) {
        disk.Put(std::string(where) + "\\" + name, pe.Build());
    }

    // Builds the graph and writes every root's lines; returns the graph.
    Graph *Run(std::vector<int> *clean = nullptr) {
        static const char *const kRoots[] = {"Tarvex.dll", "Morbel.dll"};
        dirs = {kHost, kSystem, kWindows, kPath};
        for (const std::string &more : pathDirs) {
            dirs.push_back(more.c_str());
        }
        systemDirs = {kSystem, kWindows};
        known.clear();
        for (const std::string &k : knownDlls) {
            known.push_back(k.c_str());
        }
        LoaderModel model{};
        model.dirs = dirs.data();
        model.dirCount = dirs.size();
        model.systemDir = kSystem;
        model.windowsDir = kWindows;
        model.systemDirs = systemDirs.data();
        model.systemDirCount = systemDirs.size();
        model.knownDlls = known.data();
        model.knownCount = known.size();
        model.apiSchema = schema.empty() ? nullptr : schema.data();
        model.apiSchemaSize = schema.size();
        model.where = "into C:\\Host";
        model.testKit = 1;
        this->model = model;
        files = GraphFiles{&disk, Disk::Kind, Disk::Read, Disk::Release};
        Graph *graph = GraphBuild(&this->model, &files, kRoots, 2);
        EXPECT_NE(graph, nullptr);
        ReportSink sink{&report, Collect, nullptr, nullptr};
        Report out;
        ReportInit(&out, &sink);
        for (size_t r = 0; r < 2; ++r) {
            const int ok = GraphReportRoot(graph, r, &out, nullptr);
            if (clean != nullptr) {
                clean->push_back(ok);
            }
        }
        problems = out.problems;
        return graph;
    }
    // The PROBLEM lines, one a string.
    std::vector<std::string> Problems() const {
        std::vector<std::string> out;
        size_t at = 0;
        while ((at = report.find("  PROBLEM  ", at)) != std::string::npos) {
            const size_t end = report.find('\n', at);
            out.push_back(report.substr(at + 11, end - at - 11));
            at = end;
        }
        return out;
    }

    static void Collect(void *context, const char *text) {
        *static_cast<std::string *>(context) += text;
    }
    std::vector<std::string> pathDirs;  // more folders of the PATH
    std::vector<const char *> dirs, systemDirs, known;
    LoaderModel model{};
    GraphFiles files{};
};

struct Freed {
    Graph *graph;
    ~Freed() { GraphFree(graph); }
};

TEST(ImportGraph, AHealthyInstallHasNoProblemAndLoadsBottomUp) {
    Install install;
    std::vector<int> clean;
    Freed g{install.Run(&clean)};
    EXPECT_EQ(install.problems, 0) << install.report;
    EXPECT_EQ(clean, (std::vector<int>{1, 1}));
    EXPECT_NE(install.report.find("ok       Reader.dll   C:\\Host\\Reader.dll, 32-bit, exports "
                                  "ordinals 1, 18, which Tarvex.dll imports"),
              std::string::npos)
        << install.report;
    EXPECT_NE(install.report.find("ok       Lumbra.dll   C:\\Host\\Lumbra.dll, 32-bit, exports "
                                  "the 2 names that Tarvex.dll imports"),
              std::string::npos)
        << install.report;
    size_t order[GRAPH_MAX_NODES];
    const size_t n = GraphLoadOrder(g.graph, 0, order, GRAPH_MAX_NODES);
    std::vector<std::string> names;
    for (size_t i = 0; i < n; ++i) {
        names.push_back(GraphNodeName(g.graph, order[i]));
    }
    // Each before what needs it, Windows' own not at all.
    EXPECT_EQ(names,
              (std::vector<std::string>{"Lumbra.dll", "Reader.dll", "SHA.dll", "Tarvex.dll"}));
    // Each file read once, however many import it.
    for (const auto &read : install.disk.reads) {
        EXPECT_EQ(read.second, 1) << read.first;
    }
}

// The culprit three levels down: Tarvex.dll -> Reader.dll -> ReaderKey.dll
// -> KeyCore.dll, missing, cut short, or without the function.
TEST(ImportGraph, TheCulpritAtAnyDepth) {
    struct Case {
        const char *label;
        int keyCore;  // 0 missing, 1 cut short, 2 without KeyOf, 3 right
        const char *line;
    } cases[] = {
        {"missing", 0,
         "KeyCore.dll  not found where Windows looks for it (the folder, C:\\Windows\\system32, "
         "C:\\Windows, the PATH); ReaderKey.dll needs it (Windows would refuse to load "
         "ReaderKey.dll: error 126)"},
        {"cut short", 1, "KeyCore.dll  C:\\Host\\KeyCore.dll is cut short: "},
        {"without its function", 2,
         "KeyCore.dll  C:\\Host\\KeyCore.dll does not export KeyOf, which ReaderKey.dll imports"},
        {"right", 3, nullptr},
    };
    for (const Case &c : ky::support::Rows(cases)) {
        SCOPED_TRACE(c.label);
        Install install;
        Pe reader = Dll({}, {{"ReaderKey.dll", {{"Key", 0, 0}}}});
        for (int i = 1; i <= 18; ++i) {
            reader.exports.push_back({"", ""});
        }
        install.Put("Reader.dll", reader);
        install.Put("ReaderKey.dll", Dll(Names({"Key"}), {{"KeyCore.dll", {{"KeyOf", 0, 0}}}}));
        if (c.keyCore == 1) {
            Bytes cut = Dll(Names({"KeyOf"}), {}).Build();
            cut.resize(300);
            install.disk.Put(std::string(kHost) + "\\KeyCore.dll", cut);
        } else if (c.keyCore >= 2) {
            install.Put("KeyCore.dll", Dll(Names({c.keyCore == 2 ? "KeyOther" : "KeyOf"}), {}));
        }
        std::vector<int> clean;
        Freed g{install.Run(&clean)};
        const std::vector<std::string> problems = install.Problems();
        if (c.line == nullptr) {
            EXPECT_TRUE(problems.empty()) << install.report;
            EXPECT_EQ(clean[0], 1);
            continue;
        }
        ASSERT_EQ(problems.size(), 1u) << install.report;
        EXPECT_EQ(problems[0].rfind(c.line, 0), 0u) << problems[0];
        EXPECT_EQ(clean[0], 0);  // Tarvex.dll is not loaded
        EXPECT_EQ(clean[1], 1);  // Morbel.dll needs none of it
        EXPECT_NE(install.report.find("note     Tarvex.dll   not loaded: the problem above"),
                  std::string::npos);
    }
}

// One bad file is one line, naming every DLL that imports it; a junk copy
// of a KnownDLL in the folder is never read, as the loader never reads it.
TEST(ImportGraph, KnownDllsComeFromTheSystemWhateverTheFolderHolds) {
    Install install;
    install.disk.Put(std::string(kHost) + "\\msvcrt.dll", Bytes(3000, 0x5A));
    {
        Freed g{install.Run()};
        EXPECT_EQ(install.problems, 0) << install.report;
        EXPECT_NE(install.report.find("note     msvcrt.dll   C:\\Host\\msvcrt.dll is never loaded: "
                                      "msvcrt.dll is one of the KnownDLLs"),
                  std::string::npos)
            << install.report;
        EXPECT_EQ(install.disk.reads.count(Fold(std::string(kHost) + "\\msvcrt.dll")), 0u);
    }
    // Without the list (as under Wine), the junk copy is what the loader
    // takes: one line for it, with both DLLs that need it.
    Install bare;
    bare.knownDlls.clear();
    bare.disk.Put(std::string(kHost) + "\\msvcrt.dll", Bytes(3000, 0x5A));
    bare.Put("SHA.dll", Dll(Names({"SHA"}), {{"msvcrt.dll", {{"free", 0, 0}}}}));
    Freed g{bare.Run()};
    const std::vector<std::string> problems = bare.Problems();
    ASSERT_EQ(problems.size(), 1u) << bare.report;
    EXPECT_EQ(problems[0],
              "msvcrt.dll   C:\\Host\\msvcrt.dll is not a Windows program or DLL; "
              "Lumbra.dll and SHA.dll need it");
}

TEST(ImportGraph, AFolderWhereADllShouldBeStopsTheSearch) {
    Install install;
    install.disk.files.erase(Fold(std::string(kHost) + "\\Reader.dll"));
    install.disk.Folder(std::string(kHost) + "\\Reader.dll");
    Pe reader = Dll({}, {});
    for (int i = 1; i <= 18; ++i) {
        reader.exports.push_back({"", ""});
    }
    install.Put("Reader.dll", reader, kPath);  // a good copy on the PATH
    Freed g{install.Run()};
    const std::vector<std::string> problems = install.Problems();
    ASSERT_EQ(problems.size(), 1u) << install.report;
    EXPECT_EQ(problems[0],
              "Reader.dll   C:\\Host\\Reader.dll is a folder, not a file: Windows "
              "finds it first when it looks for Reader.dll, which Tarvex.dll needs, "
              "and stops there");
}

TEST(ImportGraph, ApiSetsResolvedOrNamedWithTheirImporter) {
    Install install;
    // A schema with one set, hosted by KERNEL32.dll.
    auto put32 = [](Bytes &b, size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k) {
            b[at + k] = static_cast<uint8_t>(v >> (8 * k));
        }
    };
    Bytes schema(28 + 24 + 20);
    auto text = [&](const std::string &s) {
        const uint32_t at = static_cast<uint32_t>(schema.size());
        for (char ch : s) {
            schema.push_back(static_cast<uint8_t>(ch));
            schema.push_back(0);
        }
        return at;
    };
    const std::string set = "api-ms-win-core-file-l1-1-0";
    const uint32_t name = text(set), host = text("KERNEL32.dll");
    put32(schema, 0, 6);
    put32(schema, 12, 1);
    put32(schema, 16, 28);
    put32(schema, 28 + 4, name);
    put32(schema, 28 + 8, static_cast<uint32_t>(2 * set.size()));
    put32(schema, 28 + 12, static_cast<uint32_t>(2 * set.rfind('-')));
    put32(schema, 28 + 16, 52);
    put32(schema, 28 + 20, 1);
    put32(schema, 52 + 12, host);
    put32(schema, 52 + 16, 24);
    put32(schema, 4, static_cast<uint32_t>(schema.size()));
    install.schema = schema;
    install.Put("SHA.dll", Dll(Names({"SHA"}),
                               {{"api-ms-win-core-file-l1-1-0.dll", {{"CreateFileA", 0, 0}}},
                                {"api-ms-win-core-nonsense-l1-1-0.dll", {{"Nonsense", 0, 0}}}}));
    Freed g{install.Run()};
    const std::vector<std::string> problems = install.Problems();
    ASSERT_EQ(problems.size(), 1u) << install.report;
    EXPECT_EQ(problems[0],
              "api-ms-win-core-nonsense-l1-1-0.dll an API set this Windows does not "
              "know; SHA.dll needs it");
}

TEST(ImportGraph, ForwardedExportsAreFollowed) {
    struct Case {
        const char *label;
        const char *forward;
        int core;  // LumbraCore.dll: 0 none, 1 with kyConnectDC, 2 without
        const char *line;
    } cases[] = {
        {"to a DLL that has it", "LumbraCore.kyConnectDC", 1, nullptr},
        {"by ordinal", "LumbraCore.#1", 1, nullptr},
        {"to a DLL that is missing", "LumbraCore.kyConnectDC", 0,
         "LumbraCore.dll not found where Windows looks for it (the folder, C:\\Windows\\system32, "
         "C:\\Windows, the PATH); Lumbra.dll needs it"},
        {"to a function that is missing", "LumbraCore.kyConnectDC", 2,
         "Lumbra.dll   C:\\Host\\Lumbra.dll does not export kyConnectDC (forwarded to "
         "LumbraCore.kyConnectDC, which LumbraCore.dll does not export), which Tarvex.dll "
         "imports"},
        {"to itself", "Lumbra.kyConnectDC", 0,
         "Lumbra.dll   C:\\Host\\Lumbra.dll does not export kyConnectDC (its forward loops: "
         "Lumbra.kyConnectDC -> Lumbra.kyConnectDC), which Tarvex.dll imports"},
        {"to nothing", "kyConnectDC", 0,
         "Lumbra.dll   C:\\Host\\Lumbra.dll does not export kyConnectDC (forwarded to "
         "\"kyConnectDC\", which names no DLL)"},
    };
    for (const Case &c : ky::support::Rows(cases)) {
        SCOPED_TRACE(c.label);
        Install install;
        std::vector<Export> exports = {{"kyConnectDC", c.forward}, {"st1", ""}};
        install.Put("Lumbra.dll", Dll(exports, {}));
        if (c.core) {
            install.Put("LumbraCore.dll",
                        Dll(Names({c.core == 1 ? "kyConnectDC" : "kyOther"}), {}));
        }
        Freed g{install.Run()};
        const std::vector<std::string> problems = install.Problems();
        if (c.line == nullptr) {
            EXPECT_TRUE(problems.empty()) << install.report;
            continue;
        }
        ASSERT_EQ(problems.size(), 1u) << install.report;
        EXPECT_EQ(problems[0].rfind(c.line, 0), 0u) << problems[0];
    }
}

// A forward that goes through two DLLs and back: a loop however long.
TEST(ImportGraph, AForwardLoopThroughOtherDllsEnds) {
    Install install;
    install.Put("Lumbra.dll", Dll({{"kyConnectDC", "LumbraA.kyConnectDC"}, {"st1", ""}}, {}));
    install.Put("LumbraA.dll", Dll({{"kyConnectDC", "LumbraB.kyConnectDC"}}, {}));
    install.Put("LumbraB.dll", Dll({{"kyConnectDC", "LumbraA.kyConnectDC"}}, {}));
    Freed g{install.Run()};
    const std::vector<std::string> problems = install.Problems();
    ASSERT_EQ(problems.size(), 1u) << install.report;
    EXPECT_NE(problems[0].find("(its forward loops: LumbraA.kyConnectDC -> LumbraB.kyConnectDC -> "
                               "LumbraA.kyConnectDC)"),
              std::string::npos)
        << problems[0];
}

TEST(ImportGraph, A64BitCardDllIsNamedWithWhatNeedsIt) {
    Install install;
    Pe sha = Dll(Names({"SHA"}), {});
    sha.machine = 0x8664;
    sha.plus = true;
    install.Put("SHA.dll", sha);
    Freed g{install.Run()};
    const std::vector<std::string> problems = install.Problems();
    ASSERT_EQ(problems.size(), 1u) << install.report;
    EXPECT_EQ(problems[0],
              "SHA.dll      C:\\Host\\SHA.dll is a 64-bit DLL; Tarvex.dll is 32-bit "
              "and cannot use it");
}

TEST(ImportGraph, TheStandInsAreNamed) {
    Install install;
    Pe sha = Dll(Names({"SHA"}), {});
    sha.description = "SHA stand-in, for tests only";
    install.Put("SHA.dll", sha);
    Freed g{install.Run()};
    EXPECT_EQ(install.problems, 0);
    EXPECT_NE(install.report.find("note     SHA.dll      the kit's stand-in (\"SHA stand-in, for "
                                  "tests only\"), as --test-kit expects"),
              std::string::npos)
        << install.report;
}

// A DLL of Windows that lacks what a card DLL imports: the card DLL needs a
// newer Windows.
TEST(ImportGraph, AFunctionThisWindowsLacksIsNamed) {
    Install install;
    install.Put("SHA.dll", Dll(Names({"SHA"}), {{"KERNEL32.dll", {{"GetTickCount64", 0, 0}}}}));
    Freed g{install.Run()};
    const std::vector<std::string> problems = install.Problems();
    ASSERT_EQ(problems.size(), 1u) << install.report;
    EXPECT_EQ(problems[0],
              "KERNEL32.dll C:\\Windows\\system32\\KERNEL32.dll, a DLL of this "
              "Windows, does not export GetTickCount64, which SHA.dll imports "
              "(Windows would refuse to load SHA.dll: error 127)");
}

// A DLL that imports from thousands of DLLs that are nowhere, on a PATH of
// hundreds of folders: each name searched costs it, so its own budget (or
// the graph's bound) stops the search long before every folder has been
// asked for every name. Names all different fill the graph; one name again
// and again makes no new DLL, and only the budget stops it.
TEST(ImportGraph, AFileOfThousandsOfMissingNamesIsStoppedInBoundedWork) {
    struct Case {
        const char *label;
        int names;  // how many different names the 5,000 descriptors hold
    } cases[] = {
        {"5,000 names", 5000},
        {"one name 5,000 times", 1},
    };
    for (const Case &c : ky::support::Rows(cases)) {
        SCOPED_TRACE(c.label);
        Install install;
        for (int i = 0; i < 400; ++i) {
            install.pathDirs.push_back("E:\\Path" + std::to_string(i));
        }
        std::vector<ky::doctor_test::ImportDll> imports;
        for (int i = 0; i < 5000; ++i) {
            imports.push_back({"Nowhere" + std::to_string(i % c.names) + ".dll", {}});
        }
        install.Put("Lumbra.dll", Dll(Names({"kyConnectDC", "st1"}), imports));
        Freed g{install.Run()};
        EXPECT_LT(install.disk.looks, 404u * GRAPH_MAX_NODES) << install.report;
        const bool stopped =
            install.report.find("Lumbra.dll is damaged: " + std::string(PE_BUDGET_SPENT)) !=
                std::string::npos ||
            install.report.find("note     imports      more than 256 DLLs") != std::string::npos;
        EXPECT_TRUE(stopped) << install.report.substr(0, 2000);
        EXPECT_LE(install.problems, GRAPH_MAX_NODES);
    }
}

// Descriptors that share one lookup table: the table is checked once for
// the DLL they name, so a file whose check would cost its descriptors
// times its imports reads right within its budget. A million imports, or
// 4,096 descriptors of 256 each.
TEST(ImportGraph, SharedLookupTablesAreCheckedOnce) {
    struct Case {
        const char *label;
        uint32_t descriptors, imports;
    } cases[] = {
        {"two descriptors, a million imports", 2, 1000000},
        {"4,096 descriptors, 256 imports", 4096, 256},
    };
    for (const Case &c : ky::support::Rows(cases)) {
        SCOPED_TRACE(c.label);
        Install install;
        Pe sha = Dll(Names({"SHA"}), {{"msvcrt.dll", {}}});
        for (uint32_t i = 0; i < c.imports; ++i) {
            sha.imports[0].functions.push_back(ByOrdinal(1 + i % 2));  // free, malloc
        }
        sha.sharedLookups = c.descriptors;
        install.Put("SHA.dll", sha);
        Freed g{install.Run()};
        EXPECT_EQ(install.problems, 0) << install.report.substr(0, 2000);
        EXPECT_NE(install.report.find("ok       SHA.dll      C:\\Host\\SHA.dll, 32-bit"),
                  std::string::npos)
            << install.report.substr(0, 2000);
    }
}

}  // namespace
