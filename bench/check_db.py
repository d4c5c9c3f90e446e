#!/usr/bin/env python3
"""Checks one migration of a generated database, so that the timings of the
same run mean something.

    check_db.py KIND ORIGINAL DATABASE_DIR [--light]

The backup must hold the original bytes, and db.json the original database
with "-stimeout" made "-timeout" in every RTSP input and nowhere else. For
the kinds written as the server writes (server, nul) db.json must be exactly
those bytes, since reading and writing such a file changes nothing else; an
adversarial file is compared as JSON values. --light (for files too large
to hold twice in Python) only checks that no RTSP input keeps "-stimeout"
and that some other input does.
"""

import filecmp
import io
import json
import os
import re
import sys

import gen_db

RTSP = re.compile(r"^rtsps?://")


def inputs(db):
    for proc in (db.get("process") or {}).values():
        for inp in ((proc or {}).get("config") or {}).get("input") or []:
            yield inp


def migrate(db):
    for inp in inputs(db):
        if RTSP.match(inp["address"]) and inp["options"]:
            inp["options"] = ["-timeout" if o == "-stimeout" else o for o in inp["options"]]
    return db


def fail(what):
    print(f"check_db.py: {what}", file=sys.stderr)
    sys.exit(1)


def main():
    if len(sys.argv) not in (4, 5):
        fail("usage: check_db.py KIND ORIGINAL DATABASE_DIR [--light]")
    kind, original, directory = sys.argv[1:4]
    light = sys.argv[4:] == ["--light"]
    migrated = os.path.join(directory, "db.json")
    if not filecmp.cmp(original, os.path.join(directory, "db_ff4.json"), shallow=False):
        fail(f"the backup in {directory} is not the original {original}")
    if light:
        with open(migrated, encoding="utf-8") as f:
            opts = [(bool(RTSP.match(i["address"])), i["options"] or []) for i in inputs(json.load(f))]
        if any(rtsp and "-stimeout" in o for rtsp, o in opts):
            fail(f"an RTSP input in {migrated} keeps -stimeout")
        if not any(not rtsp and "-stimeout" in o for rtsp, o in opts):
            fail(f"no input other than RTSP keeps -stimeout in {migrated}: nothing to tell them apart")
        return
    # The tool holds metadata numbers as doubles, so an integral one may come
    # back in other digits: adversarial files are compared as doubles.
    numbers = {"parse_int": float} if kind == "adversarial" else {}
    with open(original, encoding="utf-8") as f:
        want = migrate(json.load(f, **numbers))
    if kind == "adversarial":
        with open(migrated, encoding="utf-8") as f:
            if json.load(f, **numbers) != want:
                fail(f"{migrated} does not hold the migrated records of {original}")
        return
    text = io.StringIO()
    gen_db.write_server(want, text)
    with open(migrated, "rb") as f:
        got = f.read()
    expected = text.getvalue().encode()
    if got != expected:
        at = next((i for i, (a, b) in enumerate(zip(got, expected)) if a != b), min(len(got), len(expected)))
        fail(f"{migrated} differs from the expected bytes at offset {at}: "
             f"{got[max(0, at - 40):at + 40]!r} against {expected[max(0, at - 40):at + 40]!r}")


if __name__ == "__main__":
    main()
