"""table_rows.py - a Python test's loop over a table that cannot pass having
checked nothing, as tests/support/table_rows.h is for the GoogleTest ones.

    for case in table_rows.rows("the weakened kits", CASES):
        ...

rows() prints a FAIL line and sets failed() when the table has no rows (a
filter that came out empty, a list that lost its rows), and when the loop
left before the last row (a break or return that left the rest unchecked).
"""

_failed = False


def failed():
    """Whether a table of this run came out empty or was left early."""
    return _failed


def rows(what, table):
    global _failed
    table = list(table)
    if not table:
        print("FAIL %s: the table has no rows, so nothing was checked" % what)
        _failed = True
        return
    ran = 0
    try:
        for row in table:
            ran += 1
            yield row
    finally:
        if ran < len(table):
            print("FAIL %s: %d of the table's %d rows ran" % (what, ran, len(table)))
            _failed = True
