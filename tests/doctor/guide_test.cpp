// The guide's section 9 has a row for every PROBLEM and note line the
// doctor writes, and for every reason it gives, as the doctor writes them:
// the rows are written by hand, and this test checks that each of the
// doctor's tables has its row in the guide, that each row is one of the
// doctor's, and that they read the same (a <...> of the guide where the
// doctor fills in a {N}).
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tools/cardreader-doctor/messages.h"
#include "tools/cardreader-doctor/options.h"

namespace {

struct Row {
    std::vector<std::string> cells;
    bool used = false;
};

struct Guide {
    std::vector<Row> problems, notes, reasons;
};

std::string Trim(const std::string &s) {
    const size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

std::vector<std::string> Cells(const std::string &line) {
    std::vector<std::string> cells;
    std::stringstream in(line.substr(1, line.size() - 2));
    std::string cell;
    while (std::getline(in, cell, '|')) {
        cells.push_back(Trim(cell));
    }
    return cells;
}

std::string Section9() {
    std::ifstream file(KY_GUIDE);
    std::stringstream all;
    all << file.rdbuf();
    const std::string text = all.str();
    const size_t from = text.find("\n## 9. "), to = text.find("\n## 10. ");
    return from == std::string::npos || to == std::string::npos ? "" : text.substr(from, to - from);
}

// The tables of section 9, by their header.
Guide ReadGuide() {
    const std::string text = Section9();
    EXPECT_FALSE(text.empty()) << KY_GUIDE << " has no section 9";
    std::stringstream section(text);
    Guide guide;
    std::vector<Row> *table = nullptr;
    std::string line;
    while (std::getline(section, line)) {
        if (line.size() < 2 || line.front() != '|' || line.back() != '|') {
            table = nullptr;
            continue;
        }
        const std::vector<std::string> cells = Cells(line);
        if (cells.size() >= 2 && cells[1] == "PROBLEM line") {
            table = &guide.problems;
        } else if (cells.size() >= 2 && cells[1] == "note line") {
            table = &guide.notes;
        } else if (!cells.empty() && cells[0] == "Reason") {
            table = &guide.reasons;
        } else if (table != nullptr && line.rfind("|---", 0) != 0) {
            table->push_back(Row{cells});
        }
    }
    return guide;
}

// The usage the guide shows is the doctor's, byte for byte.
TEST(DoctorGuide, TheUsageIsTheDoctors) {
    const std::string section = Section9();
    const size_t at = section.find("```\nusage: ");
    ASSERT_NE(at, std::string::npos) << "section 9 shows no usage";
    const size_t end = section.find("```", at + 4);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(section.substr(at + 4, end - at - 4), kUsage);
}

// A text as the doctor has it ({N}) or as the guide shows it (`<...>`),
// with each thing filled in made the same mark.
std::string Doctor(const char *text) {
    return text == nullptr ? "" : std::regex_replace(text, std::regex("\\{[1-9]\\}"), "<>");
}

std::string Shown(const std::string &cell) {
    if (cell.size() < 2 || cell.front() != '`' || cell.back() != '`') {
        return "(not code: " + cell + ")";
    }
    return std::regex_replace(cell.substr(1, cell.size() - 2), std::regex("<[^<>]*>"), "<>");
}

bool SubjectMatches(const char *subject, const std::string &cell) {
    return subject == nullptr ? Shown(cell) == "<>" : cell == "`" + std::string(subject) + "`";
}

TEST(DoctorGuide, EveryLineHasItsRowAndEveryRowIsALine) {
    Guide guide = ReadGuide();
    ASSERT_FALSE(guide.problems.empty());
    ASSERT_FALSE(guide.notes.empty());
    ASSERT_GT(MSG_COUNT, 0);
    for (int i = 0; i < MSG_COUNT; ++i) {
        const Message &m = kMessages[i];
        SCOPED_TRACE(m.name);
        const bool problem = std::string(m.kind) == MESSAGE_PROBLEM;
        std::vector<Row> &rows = problem ? guide.problems : guide.notes;
        bool found = false;
        for (Row &row : rows) {
            if (row.cells.size() < 3 || !SubjectMatches(m.subject, row.cells[0]) ||
                Shown(row.cells[1]) != Doctor(m.text) ||
                (problem && Shown(row.cells[2]) != Doctor(m.fix))) {
                continue;
            }
            row.used = found = true;
        }
        EXPECT_TRUE(found) << "docs/INTEGRATION.md, section 9, has no row for the " << m.kind
                           << " line \"" << m.text << "\""
                           << (problem ? std::string(" with the fix \"") + m.fix + "\"" : "")
                           << " (subject " << (m.subject ? m.subject : "<...>") << ")";
    }
    for (const std::vector<Row> *rows : {&guide.problems, &guide.notes}) {
        for (const Row &row : *rows) {
            EXPECT_TRUE(row.used) << "a row of section 9 the doctor never writes: "
                                  << (row.cells.size() > 1 ? row.cells[1] : "");
        }
    }
}

TEST(DoctorGuide, EveryReasonHasItsRow) {
    Guide guide = ReadGuide();
    ASSERT_FALSE(guide.reasons.empty());
    ASSERT_GT(WHY_COUNT, 0);
    for (int i = 0; i < WHY_COUNT; ++i) {
        SCOPED_TRACE(kReasons[i].name);
        bool found = false;
        for (Row &row : guide.reasons) {
            if (!row.cells.empty() && Shown(row.cells[0]) == Doctor(kReasons[i].text)) {
                row.used = found = true;
            }
        }
        EXPECT_TRUE(found) << "docs/INTEGRATION.md, section 9, has no row for the reason \""
                           << kReasons[i].text << "\"";
    }
    for (const Row &row : guide.reasons) {
        EXPECT_TRUE(row.used) << "a reason in section 9 the doctor never gives: "
                              << (row.cells.empty() ? "" : row.cells[0]);
    }
}

}  // namespace
