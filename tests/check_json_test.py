#!/usr/bin/env python3
"""`orva-migrate --check --json`: the document on standard output, for the
states the check's own tests cover, validated against its schema (version 1)
and against the WARN and ERROR lines on standard error.

Usage: check_json_test.py --binary PATH [unittest arguments]
"""

import json
import os
import shutil
import stat
import subprocess
import sys
import unittest

import e2e_test
from e2e_test import NOBODY, TESTDATA, CheckCase, Site, listing, parse_log

ACTIONS = {"create", "upgrade", "write back", "keep old layout", "back up", "migrate",
           "migrate again", "resume", "nothing"}
LEVELS = {"WARN", "ERROR"}
INT = "int"
MODE = "mode"

# Member -> type: a Python type, INT (an integer, never a bool), MODE (four
# octal digits), a set (one of its strings), [type] (a list of it), a dict (an
# object with those members, all required) or a tuple (any one of them).
FILE = {"path": str, "action": ACTIONS, "owner": (INT, None), "group": (INT, None),
        "mode": (MODE, None)}
DATABASE = {"processes": INT, "processes_changed": INT, "options_changed": INT, "ids": [str]}
MESSAGE = {"level": LEVELS, "msg": str, "fields": dict}
SCHEMA = {"version": INT, "passed": bool, "changes": bool, "files": [FILE],
          "database": (DATABASE, None), "messages": [MESSAGE]}


def schema_errors(value, schema, where="$"):
    """What in `value` does not follow `schema`; empty when it does."""
    if isinstance(schema, tuple):
        found = [schema_errors(value, s, where) for s in schema]
        return [] if any(not f for f in found) else found[0]
    if schema is None:
        return [] if value is None else ["%s: not null" % where]
    if schema is INT:
        ok = isinstance(value, int) and not isinstance(value, bool) and value >= 0
        return [] if ok else ["%s: not a count or id: %r" % (where, value)]
    if schema is MODE:
        ok = isinstance(value, str) and len(value) == 4 and set(value) <= set("01234567")
        return [] if ok else ["%s: not an octal mode: %r" % (where, value)]
    if isinstance(schema, set):
        return [] if value in schema else ["%s: %r is none of %s" % (where, value, sorted(schema))]
    if isinstance(schema, list):
        if not isinstance(value, list):
            return ["%s: not an array" % where]
        return [e for i, item in enumerate(value)
                for e in schema_errors(item, schema[0], "%s[%d]" % (where, i))]
    if isinstance(schema, dict):
        if not isinstance(value, dict):
            return ["%s: not an object" % where]
        missing = ["%s: no member %r" % (where, k) for k in schema if k not in value]
        return missing + [e for k, s in schema.items() if k in value
                          for e in schema_errors(value[k], s, "%s.%s" % (where, k))]
    if schema is dict:
        return [] if isinstance(value, dict) else ["%s: not an object" % where]
    ok = isinstance(value, schema) and not (schema is not bool and isinstance(value, bool))
    return [] if ok else ["%s: not %s: %r" % (where, schema.__name__, value)]


def as_line_text(value):
    """A JSON field value as the console line writes it."""
    if isinstance(value, str):
        return value
    return json.dumps(value, separators=(",", ":"))


def mode_of(path):
    st = os.stat(path)
    return (st.st_uid, st.st_gid, "%04o" % (stat.S_IMODE(st.st_mode) & 0o1777))


class SchemaValidatorTest(unittest.TestCase):
    def test_validator_rejects_what_breaks_the_schema(self):
        good = {"version": 1, "passed": True, "changes": False, "database": None,
                "files": [{"path": "c", "action": "create", "owner": 0, "group": 0,
                           "mode": "0600"}],
                "messages": [{"level": "WARN", "msg": "m", "fields": {}}]}
        self.assertEqual(schema_errors(good, SCHEMA), [])
        broken = [
            ("version", None), ("passed", 1), ("changes", "no"), ("files", {}),
            ("database", {"processes": 1}), ("messages", [{"level": "INFO", "msg": "m",
                                                           "fields": {}}]),
        ]
        for key, value in broken:
            with self.subTest(key=key):
                self.assertNotEqual(schema_errors(dict(good, **{key: value}), SCHEMA), [])
        for key, value in [("action", "delete"), ("mode", "644"), ("owner", True)]:
            with self.subTest(key=key):
                doc = dict(good, files=[dict(good["files"][0], **{key: value})])
                self.assertNotEqual(schema_errors(doc, SCHEMA), [])
        self.assertNotEqual(schema_errors({k: v for k, v in good.items() if k != "files"},
                                          SCHEMA), [])


class CheckJsonTest(CheckCase):
    def check_json(self, site, *extra, runner=None):
        """Runs --check --json; asserts that nothing changed, that the document
        follows the schema and that its messages are the WARN and ERROR lines.
        Returns the exit status and the document."""
        before = listing(site.dir)
        proc = (runner or site.run)("--check", "--json", *extra)
        self.assertEqual(listing(site.dir), before)
        lines = parse_log(proc.stderr.decode())
        doc = json.loads(proc.stdout)
        self.assertEqual(schema_errors(doc, SCHEMA), [], doc)
        self.assertEqual(doc["version"], 1)
        self.assertEqual(doc["passed"], proc.returncode != 1, (proc.returncode, doc))
        said = [l for l in lines if l["level"] in LEVELS]
        self.assertEqual([(m["level"], m["msg"]) for m in doc["messages"]],
                         [(l["level"], l["msg"]) for l in said])
        for message, line in zip(doc["messages"], said):
            fields = {k: v for k, v in line.items()
                      if k not in ("ts", "level", "component", "msg")}
            self.assertEqual({k: as_line_text(v) for k, v in message["fields"].items()},
                             fields)
        # The plain check says the same lines and prints nothing.
        plain = (runner or site.run)("--check", *extra)
        self.assertEqual(plain.stdout, b"")
        self.assertEqual(plain.returncode, proc.returncode)
        self.assertEqual([(l["level"], l["msg"]) for l in parse_log(plain.stderr.decode())],
                         [(l["level"], l["msg"]) for l in lines])
        return proc.returncode, doc

    def actions(self, doc):
        return [(f["path"], f["action"]) for f in doc["files"]]

    def test_database_states(self):
        site = Site(self)
        site.fake_ffmpeg("5.1.4")
        config = site.path("config.json")
        code, doc = self.check_json(site, "--detailed-exitcode")
        self.assertEqual((code, doc["changes"]), (2, True))
        self.assertEqual(self.actions(doc), [
            (config, "create"), ("./config/db_ff4.json", "back up"),
            ("./config/db.json", "migrate")])
        self.assertEqual(doc["database"], {"processes": 3, "processes_changed": 2,
                                           "options_changed": 2,
                                           "ids": doc["database"]["ids"]})
        self.assertEqual(len(doc["database"]["ids"]), 2)
        self.assertEqual(doc["messages"], [])
        # The new configuration file: the directory's owner and group.
        dir_st = os.stat(site.dir)
        self.assertEqual((doc["files"][0]["owner"], doc["files"][0]["group"]),
                         (dir_st.st_uid, dir_st.st_gid))
        # The backup is a copy of db.json and takes its metadata.
        os.chmod(site.path("config/db.json"), 0o640)
        code, doc = self.check_json(site)
        want = mode_of(site.path("config/db.json"))
        for f in doc["files"][1:]:
            self.assertEqual((f["owner"], f["group"], f["mode"]), want, f)

        # Migrated: only the write time of the configuration would change.
        self.assertEqual(site.run().returncode, 0)
        os.chmod(config, 0o604)
        code, doc = self.check_json(site, "--detailed-exitcode")
        self.assertEqual((code, doc["changes"]), (0, False))
        self.assertEqual(self.actions(doc), [(config, "write back"),
                                             ("./config/db.json", "nothing")])
        self.assertEqual(mode_of(config), tuple(doc["files"][0][k]
                                                for k in ("owner", "group", "mode")))
        self.assertEqual(doc["database"]["processes_changed"], 0)

        # The backup restored over db.json: the store is completed.
        shutil.copy(site.path("config/db_ff4.json"), site.path("config/db.json"))
        code, doc = self.check_json(site, "--detailed-exitcode")
        self.assertEqual((code, self.actions(doc)[1:]), (2, [("./config/db.json", "resume")]))
        self.assertEqual(doc["database"]["processes_changed"], 2)

        # "-stimeout" back in db.json beside the backup: a further backup.
        self.assertEqual(site.run().returncode, 0)
        with open(os.path.join(TESTDATA, "db.json")) as f:
            site.write("config/db.json", f.read() + "\n")
        code, doc = self.check_json(site)
        self.assertEqual(code, 0)
        self.assertEqual([a for _, a in self.actions(doc)],
                         ["write back", "back up", "migrate again"])
        self.assertRegex(doc["files"][1]["path"], r"^\./config/db_ff4-.+\.json$")

    def test_configuration_states(self):
        site = Site(self)
        site.fake_ffmpeg("4.4.2")
        self.assertEqual(site.run().returncode, 0)
        cfg = json.loads(site.read("config.json"))
        cfg["version"] = 2
        cfg["storage"]["disk"]["cache"]["types"] = [".ts"]
        site.write("config.json", json.dumps(cfg))
        os.chmod(site.path("config.json"), 0o640)
        code, doc = self.check_json(site, "--detailed-exitcode")
        self.assertEqual((code, doc["passed"], doc["changes"]), (2, True, True))
        config = site.path("config.json")
        self.assertEqual(self.actions(doc), [(config, "upgrade"),
                                             (config + ".v2", "keep old layout")])
        for f in doc["files"]:
            self.assertEqual((f["owner"], f["group"], f["mode"]), mode_of(config), f)
        # FFmpeg 4: no database forecast; the dropped key is a warning.
        self.assertIsNone(doc["database"])
        self.assertEqual([(m["level"], m["msg"], m["fields"]["key"]) for m in doc["messages"]],
                         [("WARN", "Unknown key would be dropped from the configuration file",
                           "tls.email")])

        # A kept copy already there is left alone: not a file the run touches.
        self.assertEqual(site.run().returncode, 0)
        site.write("config.json", json.dumps(dict(cfg, name="second")))
        code, doc = self.check_json(site)
        self.assertEqual(self.actions(doc), [(config, "upgrade")])

    def test_failures(self):
        site = Site(self)
        site.fake_ffmpeg("6.1")
        code, doc = self.check_json(site, "--detailed-exitcode")
        self.assertEqual((code, doc["passed"]), (1, False))
        self.assertIsNone(doc["database"])
        self.assertTrue(doc["messages"])
        self.assertTrue(all(m["level"] == "ERROR" for m in doc["messages"]))

    def test_write_that_cannot_be_made(self):
        site = Site(self)
        site.fake_ffmpeg("5.1.4")
        self.assertEqual(site.run().returncode, 0)
        os.remove(site.path("config/db_ff4.json"))
        shutil.copy(os.path.join(TESTDATA, "db.json"), site.path("config/db.json"))
        runner = None
        if os.geteuid() == 0:
            if shutil.which("setpriv") is None:
                self.skipTest("setpriv is missing")
            os.chmod(site.path("config.json"), 0o644)

            def runner(*args):
                return subprocess.run(
                    ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY,
                     "--clear-groups", "--", e2e_test.BINARY, *args],
                    cwd=site.dir, env=site.env, stdin=subprocess.DEVNULL,
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        for dirpath, _, _ in os.walk(site.dir):
            os.chmod(dirpath, 0o555)
        self.addCleanup(lambda: [os.chmod(d, 0o755) for d, _, _ in os.walk(site.dir)])
        code, doc = self.check_json(site, runner=runner)
        self.assertEqual((code, doc["passed"]), (1, False))
        self.assertEqual([a for _, a in self.actions(doc)], ["write back", "back up", "migrate"])
        self.assertEqual(doc["database"]["processes_changed"], 2)
        self.assertEqual([(m["msg"], m["fields"]["file"]) for m in doc["messages"]], [
            ("Cannot write file", site.path("config.json")),
            ("Cannot write file", "./config/db_ff4.json"),
            ("Cannot write file", "./config/db.json")])
        self.assertTrue(all(m["fields"]["error"].endswith("permission denied")
                            for m in doc["messages"]), doc["messages"])

    def test_only_with_check(self):
        site = Site(self)
        site.fake_ffmpeg("5.1.4")
        before = listing(site.dir)
        proc = site.run("--json")
        self.assertEqual((proc.returncode, proc.stdout), (1, b""))
        self.assertIn("--json needs --check", proc.stderr.decode())
        self.assertEqual(listing(site.dir), before)

    def test_document_that_cannot_be_written_fails(self):
        site = Site(self)
        site.fake_ffmpeg("5.1.4")
        with open("/dev/full", "wb") as full:
            proc = subprocess.run([e2e_test.BINARY, "--check", "--json"], cwd=site.dir,
                                  env=site.env, stdin=subprocess.DEVNULL, stdout=full,
                                  stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(proc.returncode, 1)
        self.assertIn("Writing the JSON report failed", proc.stderr.decode())


def main():
    argv = sys.argv[1:]
    if len(argv) < 2 or argv[0] != "--binary":
        sys.exit(__doc__)
    e2e_test.BINARY = os.path.abspath(argv[1])
    unittest.main(argv=[sys.argv[0], "-v", *argv[2:]])


if __name__ == "__main__":
    main()
