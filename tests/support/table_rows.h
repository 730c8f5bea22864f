/*
 * table_rows.h - a table-driven test's loop that cannot pass having checked
 * nothing.
 *
 *     for (const Case &c : support::Rows(cases)) { ... }
 *
 * Rows(table) fails the test, at the line of the loop, when the table has no
 * rows (a filter that came out empty, a list that lost its rows), and when
 * the loop ended before the last row: a `return` or `break` in the body
 * that left the rest of the table unchecked. A fatal failure or a skip
 * inside the loop ends it as it would without Rows, with no second
 * message. The table is held by reference when it is a name, and kept when
 * it is a temporary (a function's result, a braced list).
 *
 * The shell tests have the same in tools/harness.sh (row and rows_ran),
 * the Python ones in tests/support/table_rows.py.
 */
#ifndef TESTS_SUPPORT_TABLE_ROWS_H
#define TESTS_SUPPORT_TABLE_ROWS_H

#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <utility>
#include <vector>

namespace ky::support {

template <typename Table>
class TableRows {
public:
    TableRows(Table &&table, const char *file, int line)
        : table_(std::forward<Table>(table)), file_(file), line_(line) {
        total_ = static_cast<size_t>(std::distance(std::begin(table_), std::end(table_)));
        if (total_ == 0) {
            ADD_FAILURE_AT(file_, line_) << "the table has no rows: the test checked nothing";
        }
    }
    TableRows(const TableRows &) = delete;
    TableRows &operator=(const TableRows &) = delete;

    ~TableRows() {
        if (total_ != 0 && reached_ != total_ && !::testing::Test::HasFatalFailure() &&
            !::testing::Test::IsSkipped()) {
            ADD_FAILURE_AT(file_, line_) << "only " << reached_ << " of the table's " << total_
                                         << " rows ran: the loop ended early";
        }
    }

    using Inner = decltype(std::begin(std::declval<Table &>()));

    // The table's own iterator, counting the rows it hands out.
    class Iterator {
    public:
        Iterator(Inner it, size_t *reached) : it_(it), reached_(reached) {}
        decltype(auto) operator*() const { return *it_; }
        Iterator &operator++() {
            ++it_;
            return *this;
        }
        bool operator!=(const Iterator &end) const {
            // Asked once before each row, and once more when none is left.
            const bool more = it_ != end.it_;
            *reached_ += more ? 1 : 0;
            return more;
        }

    private:
        Inner it_;
        size_t *reached_;
    };

    Iterator begin() { return Iterator(std::begin(table_), &reached_); }
    Iterator end() { return Iterator(std::end(table_), &reached_); }

private:
    Table table_;
    const char *file_;
    int line_;
    size_t total_ = 0;
    size_t reached_ = 0;
};

// The rows of `table`; the loop's file and line are the caller's.
template <typename Table>
TableRows<Table> Rows(Table &&table, const char *file = __builtin_FILE(),
                      int line = __builtin_LINE()) {
    return TableRows<Table>(std::forward<Table>(table), file, line);
}

// A braced list of rows, copied: its own storage ends with the statement.
template <typename Row>
TableRows<std::vector<Row>> Rows(std::initializer_list<Row> rows,
                                 const char *file = __builtin_FILE(), int line = __builtin_LINE()) {
    return TableRows<std::vector<Row>>(std::vector<Row>(rows), file, line);
}

}  // namespace ky::support

#endif
