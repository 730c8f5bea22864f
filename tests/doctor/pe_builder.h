// pe_builder.h - small PE files built in memory for the doctor's tests: a
// DLL (or program) with the exports, imports, version resource and CLR
// header a test names, laid out in one section, and the knobs that make one
// table wrong the way a damaged or hostile file is wrong.
#ifndef TESTS_DOCTOR_PE_BUILDER_H
#define TESTS_DOCTOR_PE_BUILDER_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ky::doctor_test {

using Bytes = std::vector<uint8_t>;

struct Import {
    std::string name;      // empty: by ordinal
    uint32_t ordinal = 0;  // when name is empty
    uint16_t hint = 0;
};

inline Import ByOrdinal(uint32_t ordinal) { return Import{"", ordinal, 0}; }

struct ImportDll {
    std::string dll;
    std::vector<Import> functions;
};

struct Export {
    std::string name;     // empty: by ordinal only
    std::string forward;  // "DLL.name": a forwarder
};

struct Pe {
    uint16_t machine = 0x14c;
    bool plus = false;  // PE32+
    bool dll = true;
    std::vector<Export> exports;  // at ordinals base, base + 1, ...
    uint32_t exportBase = 1;
    std::vector<ImportDll> imports;
    bool hasVersion = false;
    uint16_t version[4] = {1, 0, 0, 0};
    std::string description;  // FileDescription, ASCII
    bool hasClr = false;
    uint32_t clrFlags = 0;

    // The knobs of a damaged or hostile file.
    bool unsortedNames = false;      // the name table in the reverse order
    uint32_t sharedLookups = 1;      // each import descriptor this many times, one table
    bool lookupInZeroTail = false;   // the first lookup table's RVA in the section's zero tail
    bool lookupPastSection = false;  // ... or past everything the section maps
    uint32_t zeroTail = 0;           // bytes of virtual size past the raw data
    bool secondSectionOverlaps = false;
    uint32_t versionDataRva = 0;   // nonzero: the version data entry's RVA
    uint32_t versionDataSize = 0;  // nonzero: its size

    Bytes Build() const;
};

// --- the layout -------------------------------------------------------------
namespace pe_detail {

constexpr uint32_t kFileAlign = 0x200, kSectionAlign = 0x1000, kRva = 0x1000;

inline void Put16(Bytes &b, size_t at, uint16_t v) {
    if (b.size() < at + 2) {
        b.resize(at + 2);
    }
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(Bytes &b, size_t at, uint32_t v) {
    Put16(b, at, static_cast<uint16_t>(v));
    Put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}
inline void Put64(Bytes &b, size_t at, uint64_t v) {
    Put32(b, at, static_cast<uint32_t>(v));
    Put32(b, at + 4, static_cast<uint32_t>(v >> 32));
}
inline size_t Align(size_t v, size_t a) { return (v + a - 1) / a * a; }

// The section's bytes, laid out as they are added; RVAs are kRva + offset.
struct Data {
    Bytes b;
    size_t Add(const void *p, size_t n, size_t align = 4) {
        size_t at = Align(b.size(), align);
        b.resize(at + n);
        if (n) {
            std::memcpy(b.data() + at, p, n);
        }
        return at;
    }
    size_t Text(const std::string &s) { return Add(s.c_str(), s.size() + 1, 2); }
    size_t Zeros(size_t n, size_t align = 4) {
        const size_t at = Align(b.size(), align);
        b.resize(at + n);
        return at;
    }
    static uint32_t Rva(size_t offset) { return kRva + static_cast<uint32_t>(offset); }
};

inline Bytes Wide(const std::string &s) {
    Bytes w;
    for (char c : s) {
        w.push_back(static_cast<uint8_t>(c));
        w.push_back(0);
    }
    w.push_back(0);
    w.push_back(0);
    return w;
}

// A VS_VERSIONINFO-style block: wLength, wValueLength, wType, key, value, children.
inline Bytes Block(const std::string &key, const Bytes &value, uint16_t valueLength, uint16_t type,
                   const std::vector<Bytes> &children) {
    Bytes b(6);
    const Bytes name = Wide(key);
    b.insert(b.end(), name.begin(), name.end());
    b.resize(Align(b.size(), 4));
    b.insert(b.end(), value.begin(), value.end());
    for (const Bytes &child : children) {
        b.resize(Align(b.size(), 4));
        b.insert(b.end(), child.begin(), child.end());
    }
    Put16(b, 0, static_cast<uint16_t>(b.size()));
    Put16(b, 2, valueLength);
    Put16(b, 4, type);
    return b;
}

inline Bytes VersionInfo(const uint16_t *version, const std::string &description) {
    Bytes fixed(52, 0);
    Put32(fixed, 0, 0xFEEF04BDu);
    Put32(fixed, 4, 0x00010000u);
    Put32(fixed, 8, static_cast<uint32_t>(version[0]) << 16 | version[1]);
    Put32(fixed, 12, static_cast<uint32_t>(version[2]) << 16 | version[3]);
    Bytes text = Wide(description);
    Bytes str = Block("FileDescription", text, static_cast<uint16_t>(text.size() / 2), 1, {});
    Bytes table = Block("040904b0", {}, 0, 1, {str});
    Bytes strings = Block("StringFileInfo", {}, 0, 1, {table});
    Bytes translation(4);
    Put16(translation, 0, 0x0409);
    Put16(translation, 2, 0x04b0);
    Bytes var = Block("Translation", translation, 4, 0, {});
    Bytes vars = Block("VarFileInfo", {}, 0, 1, {var});
    return Block("VS_VERSION_INFO", fixed, 52, 0, {strings, vars});
}

}  // namespace pe_detail

inline Bytes Pe::Build() const {
    using namespace pe_detail;
    Data d;
    d.Zeros(16);  // no table at RVA kRva itself
    uint32_t exportRva = 0, exportSize = 0, importRva = 0, importSize = 0;
    uint32_t resourceRva = 0, resourceSize = 0, clrRva = 0;

    // Exports: the directory, the address table, the names sorted (or not).
    if (!exports.empty()) {
        std::vector<size_t> order;
        for (size_t i = 0; i < exports.size(); ++i) {
            if (!exports[i].name.empty()) {
                order.push_back(i);
            }
        }
        std::sort(order.begin(), order.end(),
                  [&](size_t a, size_t b) { return exports[a].name < exports[b].name; });
        if (unsortedNames) {
            std::reverse(order.begin(), order.end());
        }
        const size_t code = d.Zeros(16);  // what the functions point to, outside the directory
        const size_t dir = d.Zeros(40);
        const size_t functions = d.Zeros(4 * exports.size());
        const size_t names = d.Zeros(4 * order.size());
        const size_t ordinals = d.Zeros(2 * order.size());
        for (size_t i = 0; i < exports.size(); ++i) {
            uint32_t target = Data::Rva(code);
            if (!exports[i].forward.empty()) {
                target = Data::Rva(d.Text(exports[i].forward));
            }
            Put32(d.b, functions + 4 * i, target);
        }
        for (size_t k = 0; k < order.size(); ++k) {
            Put32(d.b, names + 4 * k, Data::Rva(d.Text(exports[order[k]].name)));
            Put16(d.b, ordinals + 2 * k, static_cast<uint16_t>(order[k]));
        }
        Put32(d.b, dir + 12, Data::Rva(d.Text("built.dll")));
        Put32(d.b, dir + 16, exportBase);
        Put32(d.b, dir + 20, static_cast<uint32_t>(exports.size()));
        Put32(d.b, dir + 24, static_cast<uint32_t>(order.size()));
        Put32(d.b, dir + 28, Data::Rva(functions));
        Put32(d.b, dir + 32, Data::Rva(names));
        Put32(d.b, dir + 36, Data::Rva(ordinals));
        exportRva = Data::Rva(dir);
        // The forwarders' texts lie inside the directory's extent.
        exportSize = static_cast<uint32_t>(d.b.size() - dir);
    }

    // Imports: descriptors, then each DLL's lookup table (shared by its
    // copies), the names.
    uint32_t thunk = plus ? 8 : 4;
    uint32_t tailRva = 0;
    if (!imports.empty()) {
        const size_t count = imports.size() * sharedLookups;
        const size_t descriptors = d.Zeros(20 * (count + 1));
        size_t entry = 0;
        for (size_t i = 0; i < imports.size(); ++i) {
            const ImportDll &dll = imports[i];
            const size_t table = d.Zeros(thunk * (dll.functions.size() + 1), 8);
            for (size_t f = 0; f < dll.functions.size(); ++f) {
                const Import &fn = dll.functions[f];
                uint64_t value;
                if (fn.name.empty()) {
                    value = (plus ? 0x8000000000000000ull : 0x80000000ull) | fn.ordinal;
                } else {
                    Bytes hint(2);
                    Put16(hint, 0, fn.hint);
                    const size_t at = d.Add(hint.data(), 2, 2);
                    d.Text(fn.name);
                    value = Data::Rva(at);
                }
                if (plus) {
                    Put64(d.b, table + 8 * f, value);
                } else {
                    Put32(d.b, table + 4 * f, static_cast<uint32_t>(value));
                }
            }
            const uint32_t name = Data::Rva(d.Text(dll.dll));
            for (uint32_t copy = 0; copy < sharedLookups; ++copy, ++entry) {
                Put32(d.b, descriptors + 20 * entry, Data::Rva(table));
                Put32(d.b, descriptors + 20 * entry + 12, name);
                Put32(d.b, descriptors + 20 * entry + 16, Data::Rva(table));
            }
        }
        importRva = Data::Rva(descriptors);
        importSize = static_cast<uint32_t>(20 * (count + 1));
        if (lookupInZeroTail || lookupPastSection) {
            tailRva = 1;  // set once the raw size is known
        }
    }

    // The version resource: type 16, name 1, language 0x409, its data.
    if (hasVersion) {
        const Bytes info = VersionInfo(version, description);
        const size_t root = d.Zeros(16 + 8);
        const size_t names = d.Zeros(16 + 8);
        const size_t langs = d.Zeros(16 + 8);
        const size_t entry = d.Zeros(16);
        const size_t data = d.Add(info.data(), info.size());
        Put16(d.b, root + 14, 1);
        Put32(d.b, root + 16, 16);
        Put32(d.b, root + 20, 0x80000000u | static_cast<uint32_t>(names - root));
        Put16(d.b, names + 14, 1);
        Put32(d.b, names + 16, 1);
        Put32(d.b, names + 20, 0x80000000u | static_cast<uint32_t>(langs - root));
        Put16(d.b, langs + 14, 1);
        Put32(d.b, langs + 16, 0x409);
        Put32(d.b, langs + 20, static_cast<uint32_t>(entry - root));
        Put32(d.b, entry, versionDataRva ? versionDataRva : Data::Rva(data));
        Put32(d.b, entry + 4,
              versionDataSize ? versionDataSize : static_cast<uint32_t>(info.size()));
        resourceRva = Data::Rva(root);
        resourceSize = static_cast<uint32_t>(d.b.size() - root);
    }

    if (hasClr) {
        const size_t clr = d.Zeros(72);
        Put32(d.b, clr, 72);
        Put16(d.b, clr + 4, 2);
        Put16(d.b, clr + 6, 5);
        Put32(d.b, clr + 16, clrFlags);
        clrRva = Data::Rva(clr);
    }

    d.b.resize(Align(d.b.size(), kFileAlign));
    const uint32_t rawSize = static_cast<uint32_t>(d.b.size());
    const uint32_t virtualSize = rawSize + zeroTail;
    if (tailRva) {
        // The first descriptor's lookup table, moved into the zero tail
        // (the loader reads an empty table there) or past the section.
        const size_t descriptors = importRva - kRva;
        const uint32_t moved =
            lookupPastSection ? kRva + static_cast<uint32_t>(Align(virtualSize, kSectionAlign)) + 8
                              : kRva + rawSize + 8;
        Put32(d.b, descriptors, moved);
        Put32(d.b, descriptors + 16, moved);
    }

    // The headers.
    const uint16_t sections = secondSectionOverlaps ? 2 : 1;
    const uint16_t optionalSize = plus ? 240 : 224;
    const size_t headers = Align(0x40 + 24 + optionalSize + 40 * sections, kFileAlign);
    Bytes f(headers);
    f[0] = 'M';
    f[1] = 'Z';
    Put32(f, 0x3c, 0x40);
    Put32(f, 0x40, 0x00004550);
    Put16(f, 0x44, machine);
    Put16(f, 0x46, sections);
    Put16(f, 0x54, optionalSize);
    Put16(f, 0x56, static_cast<uint16_t>(dll ? 0x2102 : 0x0102));
    const size_t o = 0x58;
    Put16(f, o, plus ? 0x20b : 0x10b);
    Put32(f, o + 32, kSectionAlign);
    Put32(f, o + 36, kFileAlign);
    Put32(f, o + 56,
          static_cast<uint32_t>(kRva + Align(virtualSize, kSectionAlign) +
                                (secondSectionOverlaps ? kSectionAlign : 0)));
    Put32(f, o + 60, static_cast<uint32_t>(headers));
    const size_t rvaCount = o + (plus ? 108 : 92);
    Put32(f, rvaCount, 16);
    const size_t dirs = rvaCount + 4;
    Put32(f, dirs + 0, exportRva);
    Put32(f, dirs + 4, exportSize);
    Put32(f, dirs + 8, importRva);
    Put32(f, dirs + 12, importSize);
    Put32(f, dirs + 16, resourceRva);
    Put32(f, dirs + 20, resourceSize);
    constexpr size_t kClr = size_t{14} * 8;  // the CLR header's directory
    Put32(f, dirs + kClr, clrRva);
    Put32(f, dirs + kClr + 4, clrRva ? 72 : 0);
    const size_t table = o + optionalSize;
    std::memcpy(f.data() + table, ".data\0\0\0", 8);
    Put32(f, table + 8, virtualSize);
    Put32(f, table + 12, kRva);
    Put32(f, table + 16, rawSize);
    Put32(f, table + 20, static_cast<uint32_t>(headers));
    Put32(f, table + 36, 0xC0000040u);
    if (secondSectionOverlaps) {
        // A second section mapped over the first one's last page.
        std::memcpy(f.data() + table + 40, ".evil\0\0\0", 8);
        Put32(f, table + 48, kSectionAlign);
        Put32(f, table + 52,
              kRva + static_cast<uint32_t>(Align(virtualSize, kSectionAlign)) - kSectionAlign);
        Put32(f, table + 56, 0);
        Put32(f, table + 60, 0);
    }
    f.insert(f.end(), d.b.begin(), d.b.end());
    return f;
}

}  // namespace ky::doctor_test

#endif
