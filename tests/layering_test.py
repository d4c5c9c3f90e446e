#!/usr/bin/env python3
"""Every component includes only the components the README's source-tree
table says it may depend on.

    tests/layering_test.py [ROOT]

A component is a folder of src/ with its own CMakeLists.txt; each must have
a row in the table ("| folder | what lives there | may depend on |"), and a
file belongs to the component of the longest such folder that holds it. A
project include ("a/b.h", rooted at src/) is allowed when it is the file's
own component, or one its row lists. The "may depend on" cell is a list of
components, "nothing" or "everything below" (any component), and may go on
after a ";" with clauses for some folders of the row or for its tests:

    config, encoding/json; v2 also config/v1     v2's row is the list plus config/v1
    net, process: errors; session: nothing       a list for the named folders only
    errors, io/file; its tests also os/exec      the tests (*_test.cpp) may also use os/exec

Text in parentheses (libraries of the system) is not read. The test helpers
(the components in a folder named "testing") are for tests: any test may use
them, other code only where its row names them, and "everything below" does
not cover them.

Prints every include that its row does not allow, naming the file, the
include and the row, and exits 1 then.
"""

import os
import re
import sys

HEADER = "| folder | what lives there | may depend on |"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
ANY = "everything below"


class TableError(Exception):
    pass


def table_rows(readme):
    """The rows of the table: (line number, folder cell, dependency cell, the row's text)."""
    with open(readme, encoding="utf-8") as f:
        lines = f.read().split("\n")
    try:
        start = next(i for i, line in enumerate(lines) if line.strip() == HEADER)
    except StopIteration:
        raise TableError("README.md: no table headed %r" % HEADER)
    rows = []
    for i in range(start + 2, len(lines)):
        line = lines[i].strip()
        if not line.startswith("|"):
            break
        cells = [c.strip() for c in line.strip("|").split("|")]
        if len(cells) != 3:
            raise TableError("README.md:%d: a row of %d cells, not 3" % (i + 1, len(cells)))
        rows.append((i + 1, cells[0], cells[2], line))
    return rows


def names(text):
    """The comma-separated names of `text`, parentheses and blanks dropped."""
    return [n.strip() for n in text.split(",") if n.strip()]


class Row:
    def __init__(self, line, text):
        self.line = line
        self.text = text
        self.allowed = {}  # folder -> components, or ANY
        self.tests_also = set()


def parse_rows(rows, components):
    """Each src/ component's Row, from the table's rows."""
    by_folder = {}
    for line, folder_cell, deps_cell, text in rows:
        folders = re.findall(r"`src/([^`]+?)/?`", folder_cell)
        if not folders:
            continue  # tests/, fuzz/, bench/ and the rest: not components of src/
        row = Row(line, text)
        where = "README.md:%d" % line

        def known(name):
            if name == "nothing":
                return None
            if name not in components:
                raise TableError("%s: %r is not a component of src/" % (where, name))
            return name

        def scope(text):
            picked = []
            for name in names(text):
                match = [f for f in folders if f == name or f.rsplit("/", 1)[-1] == name]
                if len(match) != 1:
                    raise TableError("%s: %r names no one folder of the row" % (where, name))
                picked.append(match[0])
            return picked

        def listed(text):
            if text.strip() == ANY:
                return ANY
            return {n for n in map(known, names(text)) if n is not None}

        cell = re.sub(r"\([^)]*\)", "", deps_cell)
        for f in folders:
            row.allowed[f] = set()
        for clause in cell.split(";"):
            clause = clause.strip()
            m = re.fullmatch(r"(?:(.+?) |its )?(tests )?also (.+)", clause)
            if m:
                more = listed(m.group(3))
                if more == ANY:
                    raise TableError("%s: %r: \"also\" takes a list" % (where, clause))
                if m.group(2):
                    row.tests_also |= more
                else:
                    for f in scope(m.group(1) or ""):
                        if row.allowed[f] != ANY:
                            row.allowed[f] = row.allowed[f] | more
                continue
            m = re.fullmatch(r"(.+?):(.+)", clause)
            for f in scope(m.group(1)) if m else folders:
                row.allowed[f] = listed(m.group(2) if m else clause)
        for f in folders:
            if f not in components:
                raise TableError("%s: src/%s is not a component (no CMakeLists.txt)" % (where, f))
            if f in by_folder:
                raise TableError("%s: src/%s has a row already" % (where, f))
            by_folder[f] = row
    missing = sorted(set(components) - set(by_folder))
    if missing:
        raise TableError("README.md: no row for " + ", ".join("src/" + c for c in missing))
    return by_folder


def component_of(path, components):
    """The component of a path relative to src/ (the longest folder that holds it)."""
    best = None
    for c in components:
        if path.startswith(c + "/") and (best is None or len(c) > len(best)):
            best = c
    return best


def is_helper(component):
    return "testing" in component.split("/")


def check(root):
    src = os.path.join(root, "src")
    components = sorted(
        os.path.relpath(d, src) for d, _, files in os.walk(src)
        if d != src and "CMakeLists.txt" in files)
    rows = parse_rows(table_rows(os.path.join(root, "README.md")), set(components))
    faults = []
    for d, _, files in sorted(os.walk(src)):
        for name in sorted(files):
            if not name.endswith((".cpp", ".h")):
                continue
            path = os.path.relpath(os.path.join(d, name), src)
            own = component_of(path, components)
            if own is None:
                faults.append("src/%s: in no component" % path)
                continue
            row = rows[own]
            allowed = row.allowed[own]
            test = name.endswith("_test.cpp")
            with open(os.path.join(src, path), encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    included = m.group(1)
                    # A quoted include of a system library ("re2/re2.h").
                    if not os.path.isfile(os.path.join(src, included)):
                        continue
                    other = component_of(included, components)
                    if other is None or other == own:
                        continue
                    if test and (is_helper(other) or other in row.tests_also):
                        continue
                    if allowed == ANY and not is_helper(other):
                        continue
                    if allowed != ANY and other in allowed:
                        continue
                    faults.append('src/%s:%d: #include "%s" (%s), which the row of src/%s does '
                                  "not list (README.md:%d):\n    %s"
                                  % (path, number, included, other, own, row.line, row.text))
    return faults


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    try:
        faults = check(os.path.abspath(root))
    except TableError as e:
        print(e)
        return 1
    for fault in faults:
        print(fault)
    if faults:
        print("%d includes the README's table does not allow" % len(faults))
        return 1
    print("every include is one the README's table allows")
    return 0


if __name__ == "__main__":
    sys.exit(main())
