#!/usr/bin/env python3
"""Reads the tables bench/run_db.sh and bench/run_steady.sh wrote in one
sitting and prints them for bench/README.md: time (disk, tmpfs, two
cores), work and yardsticks, the steady start, and every row against the
targets, each marked met or not met.

    mark_targets.py DB_TABLE.md [DB_TABLE.md ...] --steady STEADY.md
"""
import argparse
import re

# Whole-run targets of the migration, one column each: its heading, the
# rows it applies to, the column it reads and the test of that value.
TARGETS = (
    ("CPU ≤ 0.5 s (100 MB server)",
     lambda r: r["file kind"] == "server" and 90 < r["mb"] < 110, "CPU (user+sys)", lambda v: v <= 500),
    ("disk ≤ 1.0x floor (server, nul); ≤ 1.5x (adversarial)", lambda r: True, "ratio",
     lambda v, r=None: v <= (1.5 if r and r["file kind"] == "adversarial" else 1.0)),
    ("tmpfs ≤ 1.5x floor", lambda r: True, "tmpfs: ratio", lambda v: v <= 1.5),
    ("2 cores ≤ 1.3x floor", lambda r: True, "2 cores: ratio", lambda v: v <= 1.3),
    ("Python ≥ 25x slower", lambda r: True, "Python/tool", lambda v: v >= 25),
    ("peak ≤ 1.3x file", lambda r: True, "peak memory (x file)", lambda v: v <= 1.3),
)


def judge(ok, v, r):
    try:
        return ok(v, r)
    except TypeError:
        return ok(v)


def rows(path):
    head = None
    for line in open(path, encoding="utf-8"):
        if not line.startswith("|") or line.startswith("|---"):
            continue
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if head is None:
            head = cells
            continue
        if cells == head:
            continue
        yield dict(zip(head, cells))


def number(cell):
    """The figure a cell is judged by: a ratio "1.58x", a time "580.0 ms" in
    ms, or the multiple in "105.2 MiB (1.11x)"."""
    m = re.search(r"\(([\d.]+)x\)", cell) or re.match(r"([\d.]+)\s*(x|ms)?", cell)
    return float(m.group(1)) if m else None


def table(head, body):
    out = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    out += ["| " + " | ".join(r) + " |" for r in body]
    return "\n".join(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("db", nargs="+")
    ap.add_argument("--steady")
    args = ap.parse_args()
    db = [r for p in args.db for r in rows(p)]
    for r in db:
        r["mb"] = float(r["size"].split()[0])
    order = {"server": 0, "nul": 1, "adversarial": 2}
    db.sort(key=lambda r: (order.get(r["file kind"], 9), r["mb"]))
    key = lambda r: [r["file kind"], r["size"]]

    print("Time: medians, and the ratio to the floor measured in the same session.\n")
    cols = ["tool", "durable floor", "ratio", "tmpfs: tool", "tmpfs: floor", "tmpfs: ratio",
            "2 cores: tool", "2 cores: floor", "2 cores: ratio", "load"]
    print(table(["kind", "size", "disk: tool", "disk: floor", "disk: ratio"] + cols[3:],
                [key(r) + [r[c] for c in cols] for r in db]))
    print("\nWork and yardsticks (Python and Go: session 2, against the tool of that session).\n")
    cols = ["CPU (user+sys)", "peak memory (x file)", "Python", "Python/tool", "Go", "Go/tool",
            "Go: same bytes"]
    print(table(["kind", "size"] + cols, [key(r) + [r[c] for c in cols] for r in db]))

    if args.steady:
        st = list(rows(args.steady))
        print("\nThe steady start (a start on the migrated server-written database).\n")
        print(table(list(st[0].keys()), [list(r.values()) for r in st]))

    body = []
    for r in db:
        cells = key(r)
        for _, applies, col, ok in TARGETS:
            v = number(r[col]) if applies(r) else None
            cells.append("–" if v is None else
                         f"{r[col].split(' (')[-1].rstrip(')')}: {'met' if judge(ok, v, r) else 'not met'}")
        body.append(cells)
    print("\nAgainst the targets.\n")
    print(table(["kind", "size"] + [t[0] for t in TARGETS], body))
    if args.steady:
        body = [[r["size"], f"{r['steady start']} against {r['without + 3x cat']}: "
                 + ("met" if r["time met"] == "yes" else "not met"),
                 f"{r['peak above without']} above: " + ("met" if r["memory met"] == "yes" else "not met")]
                for r in st]
        print()
        print(table(["steady start", "time ≤ without + 3x cat", "peak ≤ without + 32 MiB"], body))


if __name__ == "__main__":
    main()
