#!/usr/bin/env python3
"""End-to-end runs of the orva-migrate program.

Every test runs the built program in a fresh working directory laid out like
a server installation (config/, data/, mime.types), with a fake FFmpeg: a
shell script that prints a chosen "-version" text and fails every listing
command. The real FFmpeg of the system is used in one test group.

Usage: e2e_test.py --binary PATH [unittest arguments, e.g. a class name]
"""

import copy
import json
import os
import pty
import re
import select
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

BINARY = None
HERE = os.path.dirname(os.path.abspath(__file__))
TESTDATA = os.path.join(HERE, "testdata")

FAKE_FFMPEG = """#!/bin/sh
if [ "$1" = "-version" ]; then
  printf '%s\\n' 'ffmpeg version {version} Copyright (c) 2000-2024 the FFmpeg developers'
  printf '%s\\n' '  built with gcc 12 (Debian 12.2.0-14)'
  printf '%s\\n' '  libavutil      57. 28.100 / 57. 28.100'
  exit 0
fi
exit 1
"""

PAIR = re.compile(r'([A-Za-z_]+)=("(?:[^"\\]|\\.)*"|\S*)')
ESCAPE = "\x1b"


def parse_line(line):
    """One console log line as a dict; quoted values are unquoted."""
    fields = {}
    for key, value in PAIR.findall(line):
        if value.startswith('"'):
            value = json.loads(value)
        fields[key] = value
    return fields


def parse_log(text):
    return [parse_line(line) for line in text.splitlines() if line]


class Site:
    """A scratch server directory and the environment to run the tool in."""

    def __init__(self, test):
        self.dir = tempfile.mkdtemp(prefix="orva-e2e-")
        test.addCleanup(shutil.rmtree, self.dir)
        os.mkdir(self.path("config"))
        os.mkdir(self.path("data"))
        os.mkdir(self.path("bin"))
        shutil.copy(os.path.join(TESTDATA, "mime.types"), self.path("mime.types"))
        shutil.copy(os.path.join(TESTDATA, "db.json"), self.path("config/db.json"))
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.dir,
            "ORVA_CONFIGFILE": self.path("config.json"),
        }

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def write(self, name, text):
        with open(self.path(name), "w") as f:
            f.write(text)

    def fake_ffmpeg(self, version):
        """An executable that claims to be FFmpeg `version`; sets it in the env."""
        path = self.path("bin", "ffmpeg-" + version.replace(" ", "_"))
        self.write(path, FAKE_FFMPEG.format(version=version))
        os.chmod(path, 0o755)
        self.env["ORVA_FFMPEG_BINARY"] = path
        return path

    def files(self):
        found = set()
        for root, dirs, names in os.walk(self.dir):
            for name in names:
                found.add(os.path.relpath(os.path.join(root, name), self.dir))
        return found

    def run(self, *args, stderr=subprocess.PIPE):
        return subprocess.run(
            [BINARY, *args], cwd=self.dir, env=self.env, stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=stderr, timeout=60)


class Case(unittest.TestCase):
    def run_site(self, site, *args):
        proc = site.run(*args)
        return proc.returncode, parse_log(proc.stderr.decode()), proc

    def assert_driver_fields(self, lines):
        for line in lines:
            self.assertEqual(line["component"], "Migration")
            self.assertEqual(line["from"], "ffmpeg4")
            self.assertEqual(line["to"], "ffmpeg5")

    def messages(self, lines):
        return [(l["level"], l.get("msg")) for l in lines]


def migrated(original):
    """The fixture database as the migration must leave it."""
    want = copy.deepcopy(original)
    procs = want["process"]
    procs["cam-lobby"]["config"]["input"][0]["options"] = [
        "-rtsp_transport", "tcp", "-timeout", "5000000"]
    procs["cam-yard"]["config"]["input"][0]["options"] = [
        "-timeout", "3000000", "-stimeout=5", "-Stimeout", "2"]
    return want


class VersionTest(Case):
    def test_ffmpeg4_does_nothing(self):
        site = Site(self)
        site.fake_ffmpeg("4.4.2-0+deb11u1")
        before = site.read("config/db.json")
        code, lines, _ = self.run_site(site)
        self.assertEqual(code, 0)
        self.assertEqual(lines, [])
        self.assertEqual(site.read("config/db.json"), before)
        self.assertFalse(os.path.exists(site.path("config/db_ff4.json")))
        # The store writes the configuration back when it is opened.
        self.assertEqual(json.loads(site.read("config.json"))["version"], 3)

    def test_ffmpeg5_migrates_once(self):
        site = Site(self)
        site.fake_ffmpeg("5.1.4")
        before = site.read("config/db.json")
        code, lines, _ = self.run_site(site)
        self.assertEqual(code, 0)
        self.assertEqual(self.messages(lines), [
            ("INFO", "Backup created"),
            ("INFO", "Migrating processes ..."),
            ("INFO", "Migrating processes done"),
            ("INFO", "Completed"),
        ])
        self.assert_driver_fields(lines)
        self.assertEqual(lines[0]["backup"], "./config/db_ff4.json")
        self.assertEqual(site.read("config/db_ff4.json"), before)
        after = site.read("config/db.json")
        self.assertTrue(after.startswith(b'{\n    "version": 4,\n'))
        self.assertEqual(json.loads(after), migrated(json.loads(before)))

        code, lines, _ = self.run_site(site)
        self.assertEqual(code, 0)
        self.assertEqual(self.messages(lines), [("INFO", "Migration already done")])
        self.assertEqual(lines[0]["backup"], "./config/db_ff4.json")
        self.assertEqual(site.read("config/db.json"), after)
        self.assertEqual(site.read("config/db_ff4.json"), before)

    def test_other_major_versions_are_refused(self):
        for version, major in (("6.0", "6"), ("3.4.11", "3"), ("7.1.1", "7")):
            with self.subTest(version=version):
                site = Site(self)
                site.fake_ffmpeg(version)
                before = site.read("config/db.json")
                code, lines, proc = self.run_site(site)
                self.assertEqual(code, 1)
                self.assertEqual(self.messages(lines),
                                 [("ERROR", "Unsupported FFmpeg version found")])
                self.assertEqual(lines[0]["error"],
                                 "unknown FFmpeg version found: " + major)
                self.assert_driver_fields(lines)
                self.assertEqual(site.read("config/db.json"), before)
                self.assertEqual(sorted(os.listdir(site.path("config"))), ["db.json"])
                self.assertEqual(proc.stdout, b"")

    def test_ffmpeg_that_cannot_be_probed(self):
        site = Site(self)
        site.fake_ffmpeg("N-112233-gdeadbeef")  # no numeric version line
        code, lines, _ = self.run_site(site)
        self.assertEqual(code, 1)
        self.assertEqual(self.messages(lines), [("ERROR", "Loading FFmpeg binary failed")])
        self.assertIn("invalid ffmpeg binary given", lines[0]["error"])

        site.env["ORVA_FFMPEG_BINARY"] = site.path("bin", "missing")
        code, lines, _ = self.run_site(site)
        self.assertEqual(code, 1)
        # A missing executable is already a configuration error.
        self.assertEqual(lines[0]["msg"], "The configuration contains errors")


class DatabaseTest(Case):
    def test_failing_migration_is_logged_once(self):
        cases = (
            ("broken database", '{"version": 4, "process": {\n  "x": [}\n}',
             "Loading database failed", [("INFO", "Backup created")]),
            ("other version", '{"version": 3, "process": {}}',
             "Loading database failed", [("INFO", "Backup created")]),
        )
        for name, content, failure, before_lines in cases:
            with self.subTest(name):
                site = Site(self)
                site.fake_ffmpeg("5.1.2")
                site.write("config/db.json", content)
                code, lines, _ = self.run_site(site)
                self.assertEqual(code, 1)
                messages = self.messages(lines)
                errors = [i for i, m in enumerate(messages) if m[0] == "ERROR"]
                self.assertEqual(len(errors), 1, messages)
                self.assertEqual(messages[:errors[0] + 1],
                                 before_lines + [("ERROR", failure)])
                self.assertTrue(lines[errors[0]]["error"])
                self.assertEqual(lines[errors[0]]["database"], "./config/db.json")
                self.assert_driver_fields(lines)
                self.assertEqual(site.read("config/db.json").decode(), content)

    def test_lines_carry_sizes_counts_and_durations(self):
        site = Site(self)
        site.fake_ffmpeg("5.1.2")
        size = len(site.read("config/db.json"))
        with open(site.path("stderr.log"), "wb") as f:
            proc = site.run(stderr=f)
        self.assertEqual(proc.returncode, 0)
        text = site.read("stderr.log").decode()
        lines = parse_log(text)
        head = ["ts", "level", "component", "msg"]
        # Keys in the order the console prints them (sorted after msg).
        self.assertEqual([(l["msg"], list(l)) for l in lines], [
            ("Backup created", head + ["backup", "duration", "from", "size", "to"]),
            ("Migrating processes ...", head + ["from", "to"]),
            ("Migrating processes done",
             head + ["duration", "from", "processes", "processes_changed", "to"]),
            ("Completed", head + ["duration", "from", "to"]),
        ])
        self.assertEqual(lines[0]["backup"], "./config/db_ff4.json")
        self.assertEqual(lines[0]["size"], str(size))
        self.assertEqual((lines[2]["processes"], lines[2]["processes_changed"]), ("3", "2"))
        # Numbers print bare, durations as quoted texts such as "1.234s".
        self.assertIn(" size=%d " % size, text)
        for line in (lines[0], lines[2], lines[3]):
            self.assertRegex(line["duration"], r"^(0s|\d+ms|\d+(\.\d{1,3})?s)$")

    def test_existing_backup(self):
        # A backup marks the migration as done as long as no RTSP input of
        # the database has "-stimeout"; one that has is migrated again, the
        # backup kept as it is (CheckReportsTest has the whole story).
        for migrated_already in (True, False):
            with self.subTest(migrated_already=migrated_already):
                site = Site(self)
                site.fake_ffmpeg("5.0.1")
                site.write("config/db_ff4.json", "old")
                if migrated_already:
                    db = migrated(json.loads(site.read("config/db.json")))
                    site.write("config/db.json", json.dumps(db))
                before = site.read("config/db.json")
                code, lines, _ = self.run_site(site)
                self.assertEqual(code, 0)
                self.assertEqual(site.read("config/db_ff4.json"), b"old")
                if migrated_already:
                    self.assertEqual(self.messages(lines), [("INFO", "Migration already done")])
                    self.assertEqual(site.read("config/db.json"), before)
                else:
                    self.assertEqual(lines[0]["msg"], "Backup created")
                    self.assertEqual(site.read(lines[0]["backup"]), before)
                    self.assertEqual(json.loads(site.read("config/db.json")),
                                     migrated(json.loads(before)))


class ConfigTest(Case):
    def test_without_configuration_file(self):
        site = Site(self)
        site.fake_ffmpeg("5.1.2")
        del site.env["ORVA_CONFIGFILE"]
        before = site.files()
        code, lines, _ = self.run_site(site)
        self.assertEqual(code, 0, lines)
        self.assertEqual(lines[-1]["msg"], "Completed")
        # The defaults point at ./config; nothing else is written.
        self.assertEqual(site.files() - before, {"config/db_ff4.json"})

        site.env["ORVA_CONFIGFILE"] = ""
        code, lines, _ = self.run_site(site)
        self.assertEqual((code, lines[-1]["msg"]), (0, "Migration already done"))

    def test_errors_are_listed_and_warnings_are_not(self):
        site = Site(self)
        site.fake_ffmpeg("5.1.2")
        site.env.update({
            "ORVA_API_AUTH_ENABLE": "true",    # without user name and password
            "ORVA_PLAYOUT_ENABLE": "true",     # with both ports 0
            "ORVA_MIMETYPES_FILE": "./mime.types",  # older name: a warning
        })
        before = site.read("config/db.json")
        code, lines, _ = self.run_site(site)
        self.assertEqual(code, 1)
        self.assertEqual([l["level"] for l in lines], ["ERROR"] * 3)
        self.assertEqual(lines[0]["msg"], "The configuration contains errors")
        self.assertEqual(lines[1]["msg"], "api.auth.username and api.auth.password must be set")
        self.assertEqual(lines[1]["variable"], "api.auth.enable")
        self.assertEqual(lines[1]["value"], "true")
        self.assertEqual(lines[1]["env"], "ORVA_API_AUTH_ENABLE")
        self.assertEqual(lines[1]["description"], "Enable authentication for all clients")
        self.assertEqual(lines[2]["variable"], "playout.min_port")
        self.assertEqual(lines[2]["env"], "ORVA_PLAYOUT_MINPORT")
        self.assert_driver_fields(lines)
        self.assertEqual(site.read("config/db.json"), before)

    def test_unreadable_configuration(self):
        site = Site(self)
        site.fake_ffmpeg("5.1.2")
        broken = '{\n  "version": 3,\n  "id": \n}\n'
        site.write("config.json", broken)
        code, lines, _ = self.run_site(site)
        self.assertEqual(code, 1)
        self.assertEqual(self.messages(lines), [("ERROR", "Loading configuration failed")])
        self.assertTrue(lines[0]["error"].startswith(
            "failed to read JSON from '%s': " % site.path("config.json")))
        self.assert_driver_fields(lines)
        self.assertEqual(site.read("config.json").decode(), broken)
        self.assertFalse(os.path.exists(site.path("config/db_ff4.json")))

    def test_path_ending_in_a_slash_names_a_directory(self):
        """ORVA_CONFIGFILE=cfg/ names a directory: neither a missing cfg is
        created nor an existing file cfg read and rewritten."""
        for existing in (None, '{"version": 3}'):
            with self.subTest(existing=existing):
                site = Site(self)
                site.fake_ffmpeg("5.1.2")
                site.env["ORVA_CONFIGFILE"] = "cfg/"
                if existing is not None:
                    site.write("cfg", existing)
                before = listing(site.dir)
                for args in (("--check",), ()):
                    code, lines, _ = self.run_site(site, *args)
                    self.assertEqual(code, 1, (args, lines))
                    self.assertEqual(self.messages(lines),
                                     [("ERROR", "Loading configuration failed")], args)
                    self.assertIn("open cfg", lines[0]["error"])
                    self.assertEqual(listing(site.dir), before, args)
                if existing is not None:
                    self.assertEqual(site.read("cfg").decode(), existing)
                    self.assertEqual(lines[0]["error"],
                                     "failed to read JSON from 'cfg/': open cfg/: not a directory")
                else:
                    self.assertEqual(lines[0]["error"], "failed to write JSON to 'cfg/': "
                                     "open cfg/: no such file or directory")

    def test_configuration_file_decides(self):
        # A file written by an earlier run, edited to name another database
        # directory; nothing in the environment overrides it.
        site = Site(self)
        site.fake_ffmpeg("4.4.2")
        code, lines, _ = self.run_site(site)
        self.assertEqual((code, lines), (0, []))
        cfg = json.loads(site.read("config.json"))
        cfg["db"]["dir"] = "./other"
        cfg["ffmpeg"]["binary"] = site.fake_ffmpeg("5.1.2")
        del site.env["ORVA_FFMPEG_BINARY"]
        site.write("config.json", json.dumps(cfg))
        os.mkdir(site.path("other"))
        shutil.copy(site.path("config/db.json"), site.path("other/db.json"))
        code, lines, _ = self.run_site(site)
        self.assertEqual(code, 0, lines)
        self.assertEqual(lines[0]["backup"], "./other/db_ff4.json")
        self.assertFalse(os.path.exists(site.path("config/db_ff4.json")))


class DotEnvTest(Case):
    def test_values_fill_in_but_never_override(self):
        site = Site(self)
        fake = site.fake_ffmpeg("5.1.2")
        del site.env["ORVA_FFMPEG_BINARY"]
        os.mkdir(site.path("db #1"))
        shutil.copy(site.path("config/db.json"), site.path("db #1/db.json"))
        site.write(".env", "\n".join([
            "# start-up settings",
            "export ORVA_FFMPEG_BINARY='%s'" % fake,
            'ORVA_DB_DIR="./db #1"   # quoted hash stays, this comment goes',
            "",
        ]))
        code, lines, _ = self.run_site(site)
        self.assertEqual(code, 0, lines)
        self.assertEqual(lines[0]["backup"], "./db #1/db_ff4.json")

        site.env["ORVA_DB_DIR"] = "./config"
        code, lines, _ = self.run_site(site)
        self.assertEqual(code, 0, lines)
        self.assertEqual(lines[0]["backup"], "./config/db_ff4.json")

        # Set to the empty text still counts as set: the default is not
        # replaced by the file, and an empty db.dir is refused.
        site.env["ORVA_DB_DIR"] = ""
        code, lines, _ = self.run_site(site)
        self.assertEqual(code, 1)
        self.assertEqual(lines[0]["msg"], "The configuration contains errors")

    def test_unusable_file_is_ignored(self):
        site = Site(self)
        site.fake_ffmpeg("5.1.2")
        site.write(".env", "ORVA_DB_DIR=./nowhere\nthis line has no separator\n")
        code, lines, _ = self.run_site(site)
        self.assertEqual(code, 0, lines)
        self.assertEqual(lines[0]["backup"], "./config/db_ff4.json")


class FreshInstallTest(Case):
    def test_no_database_yet(self):
        site = Site(self)
        site.fake_ffmpeg("5.1.2")
        original = site.read("config/db.json")
        os.remove(site.path("config/db.json"))
        code, lines, _ = self.run_site(site)
        self.assertEqual(code, 0, lines)
        self.assertEqual(self.messages(lines), [("INFO", "No database to migrate")])
        self.assertEqual(lines[0]["database"], "./config/db.json")
        self.assert_driver_fields(lines)
        self.assertEqual(os.listdir(site.path("config")), [])

        # No backup marks the migration as done: the database the server
        # writes later, in the old form, is still migrated.
        site.write("config/db.json", original.decode())
        code, lines, _ = self.run_site(site)
        self.assertEqual((code, lines[-1]["msg"]), (0, "Completed"), lines)
        self.assertEqual(site.read("config/db_ff4.json"), original)


class DotEnvFileKindsTest(Case):
    def test_fifo_and_directory_are_ignored(self):
        # Nobody writes to the FIFO: reading it would block before the
        # first log line. Site.run gives up after a minute.
        for kind, make in (("FIFO", os.mkfifo), ("directory", os.mkdir)):
            with self.subTest(kind):
                site = Site(self)
                site.fake_ffmpeg("5.1.2")
                make(site.path(".env"))
                code, lines, _ = self.run_site(site)
                self.assertEqual((code, lines[-1]["msg"]), (0, "Completed"), lines)
                self.assertEqual(lines[0]["backup"], "./config/db_ff4.json")

    def test_byte_order_mark_is_skipped(self):
        site = Site(self)
        site.fake_ffmpeg("5.1.2")
        os.mkdir(site.path("other"))
        shutil.copy(site.path("config/db.json"), site.path("other/db.json"))
        with open(site.path(".env"), "wb") as f:
            f.write(b"\xef\xbb\xbfORVA_DB_DIR=./other\r\n")
        code, lines, _ = self.run_site(site)
        self.assertEqual(code, 0, lines)
        self.assertEqual(lines[0]["backup"], "./other/db_ff4.json")


def run_on_terminal(site, *args):
    """Runs the tool with standard error on a pseudo-terminal; returns its output."""
    master, slave = pty.openpty()
    proc = subprocess.Popen([BINARY, *args], cwd=site.dir, env=site.env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=slave)
    os.close(slave)
    output = b""
    while True:
        ready, _, _ = select.select([master], [], [], 60)
        if not ready:
            proc.kill()
            break
        try:
            chunk = os.read(master, 4096)
        except OSError:  # the terminal is gone once the tool has exited
            break
        if not chunk:
            break
        output += chunk
    os.close(master)
    proc.wait(timeout=60)
    return proc.returncode, output.decode()


class ColourTest(Case):
    def test_colour_only_on_a_terminal(self):
        site = Site(self)
        site.fake_ffmpeg("6.1")
        with open(site.path("stderr.log"), "wb") as f:
            proc = site.run(stderr=f)
        self.assertEqual(proc.returncode, 1)
        text = site.read("stderr.log").decode()
        self.assertIn('msg="Unsupported FFmpeg version found"', text)
        self.assertNotIn(ESCAPE, text)

        code, text = run_on_terminal(site)
        self.assertEqual(code, 1)
        self.assertIn("\x1b[31m\x1b[5mERROR\x1b[0m", text)
        self.assertIn("\x1b[90merror=\x1b[0m\x1b[31m", text)

        site.env["NO_COLOR"] = "1"
        code, text = run_on_terminal(site)
        self.assertEqual(code, 1)
        self.assertIn('msg="Unsupported FFmpeg version found"', text)
        self.assertNotIn(ESCAPE, text)

        site.env["NO_COLOR"] = ""  # set but empty: colour stays on
        code, text = run_on_terminal(site)
        self.assertEqual(code, 1)
        self.assertIn("\x1b[31m\x1b[5mERROR\x1b[0m", text)

        site.env["TERM"] = "dumb"  # a terminal that takes no escape sequences
        code, text = run_on_terminal(site)
        self.assertEqual(code, 1)
        self.assertIn('msg="Unsupported FFmpeg version found"', text)
        self.assertNotIn(ESCAPE, text)


class ArgumentsTest(Case):
    def test_help_version_and_stray_arguments(self):
        site = Site(self)
        site.fake_ffmpeg("5.1.2")
        site.write(".env", "this file would be unusable\n")
        before = {name: site.read(name) for name in site.files()}

        proc = site.run("--help")
        self.assertEqual((proc.returncode, proc.stderr), (0, b""))
        usage = proc.stdout.decode()
        for word in ("ORVA_CONFIGFILE", "db_ff4.json", ".env", "Exit status"):
            self.assertIn(word, usage)
        self.assertNotIn("takes no arguments", usage)
        proc = site.run("-h")
        self.assertEqual((proc.returncode, proc.stdout.decode(), proc.stderr), (0, usage, b""))

        proc = site.run("--version")
        self.assertEqual((proc.returncode, proc.stderr), (0, b""))
        self.assertRegex(proc.stdout.decode(), r"^orva-migrate \d+\.\d+\.\d+\n$")

        for args, named in ((["--force"], "--force"), (["config.json"], "config.json"),
                            (["--help", "extra"], "extra")):
            with self.subTest(args=args):
                proc = site.run(*args)
                self.assertEqual(proc.returncode, 1)
                self.assertEqual(proc.stdout, b"")
                err = proc.stderr.decode()
                self.assertEqual(err.count("\n"), 1)
                self.assertIn('"%s"' % named, err)
                self.assertIn("ORVA_CONFIGFILE", err)

        self.assertEqual({name: site.read(name) for name in site.files()}, before)

    def test_output_that_cannot_be_written_fails(self):
        # /dev/full takes the open and fails every write with ENOSPC; the
        # text is buffered, so only the flush at the end can notice.
        site = Site(self)
        for arg in ("--version", "--help"):
            with self.subTest(arg=arg), open("/dev/full", "wb") as full:
                proc = subprocess.run([BINARY, arg], cwd=site.dir, env=site.env,
                                      stdin=subprocess.DEVNULL, stdout=full,
                                      stderr=subprocess.PIPE, timeout=60)
                self.assertEqual((proc.returncode, proc.stderr), (1, b""))


class RealFFmpegTest(Case):
    def test_debian_ffmpeg(self):
        if not os.access("/usr/bin/ffmpeg", os.X_OK):
            self.skipTest("/usr/bin/ffmpeg is not installed")
        probe = subprocess.run(["/usr/bin/ffmpeg", "-version"], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, env={})
        major = re.match(rb"ffmpeg version (\d+)\.", probe.stdout).group(1).decode()
        site = Site(self)
        site.env["ORVA_FFMPEG_BINARY"] = "/usr/bin/ffmpeg"
        before = site.read("config/db.json")
        code, lines, _ = self.run_site(site)
        if major == "5":
            self.assertEqual(code, 0, lines)
            self.assertEqual([l["msg"] for l in lines], [
                "Backup created", "Migrating processes ...",
                "Migrating processes done", "Completed"])
            self.assertEqual(json.loads(site.read("config/db.json")),
                             migrated(json.loads(before)))
        else:
            self.assertEqual(code, 0 if major == "4" else 1, lines)


NOBODY = 65534


def listing(root):
    """Every entry under `root` (itself too) with all that a write, a chmod,
    a chown or a new file would change: kind, mode, owner, size, modification
    and change times, and the bytes of files or the target of links."""
    found = {}
    for dirpath, dirs, names in os.walk(root):
        for path in [dirpath] + [os.path.join(dirpath, n) for n in dirs + names]:
            st = os.lstat(path)
            entry = (stat.S_IFMT(st.st_mode), stat.S_IMODE(st.st_mode), st.st_uid, st.st_gid,
                     st.st_size, st.st_mtime_ns, st.st_ctime_ns)
            if stat.S_ISREG(st.st_mode):
                with open(path, "rb") as f:
                    entry += (f.read(),)
            elif stat.S_ISLNK(st.st_mode):
                entry += (os.readlink(path),)
            found[os.path.relpath(path, root)] = entry
    return found


def rewrites(before, after):
    """What the run changed in the database: processes in it, processes
    with a changed input option, input options changed."""
    processes = changed = options = 0
    for pid, proc in (before.get("process") or {}).items():
        processes += 1
        n = 0
        if proc and proc.get("config"):
            new_inputs = after["process"][pid]["config"]["input"] or []
            for old, new in zip(proc["config"].get("input") or [], new_inputs):
                n += sum(a != b for a, b in zip(old.get("options") or [], new.get("options") or []))
        changed += n > 0
        options += n
    return processes, changed, options


def without_time(lines):
    return [{k: v for k, v in line.items() if k != "ts"} for line in lines]


class CheckCase(Case):
    def check(self, site):
        """Runs --check; asserts that it changed nothing under the site."""
        before = listing(site.dir)
        code, lines, proc = self.run_site(site, "--check")
        self.assertEqual(listing(site.dir), before, lines)
        self.assertEqual(proc.stdout, b"")
        self.assert_driver_fields(lines)
        return code, lines

    def assert_forecast(self, site, config_msg, db_msg, **db_fields):
        """A check that passes: the configuration line, the database line
        (with the fields given), "Check passed". Returns the database line."""
        code, lines = self.check(site)
        self.assertEqual(code, 0, lines)
        self.assertEqual(self.messages(lines), [
            ("INFO", config_msg), ("INFO", db_msg), ("INFO", "Check passed")])
        for key, value in db_fields.items():
            self.assertEqual(lines[1].get(key), value, (key, lines[1]))
        return lines[1]


class CheckTest(CheckCase):
    def test_forecast_matches_the_run(self):
        site = Site(self)
        site.fake_ffmpeg("5.1.4")
        before = json.loads(site.read("config/db.json"))
        line = self.assert_forecast(
            site, "Configuration file would be created with the defaults",
            "Database would be migrated", database="./config/db.json",
            backup="./config/db_ff4.json")
        code, lines, _ = self.run_site(site)
        self.assertEqual(code, 0, lines)
        self.assertEqual(lines[0]["msg"], "Backup created")
        self.assertEqual(lines[-1]["msg"], "Completed")
        counts = rewrites(before, json.loads(site.read("config/db.json")))
        self.assertEqual((int(line["processes"]), int(line["processes_changed"]),
                          int(line["options_changed"])), counts)
        self.assertEqual(counts, (3, 2, 2))

        # After the run: done, and the file as this tool writes it.
        self.assert_forecast(site, "Configuration file would be written back in layout 3",
                             "Migration already done", backup="./config/db_ff4.json")
        self.assertEqual(self.check(site)[1][0]["content"], "unchanged apart from created_at")
        self.assertEqual(self.messages(self.run_site(site)[1]),
                         [("INFO", "Migration already done")])

        # Interrupted between the backup and the store.
        shutil.copy(site.path("config/db_ff4.json"), site.path("config/db.json"))
        line = self.assert_forecast(site, "Configuration file would be written back in layout 3",
                                    "Interrupted migration would be resumed",
                                    backup="./config/db_ff4.json")
        code, lines, _ = self.run_site(site)
        self.assertEqual((code, lines[0]["msg"]), (0, "Resuming interrupted migration"))
        self.assertEqual((int(line["processes"]), int(line["processes_changed"]),
                          int(line["options_changed"])),
                         rewrites(before, json.loads(site.read("config/db.json"))))

    def test_configuration_file_forecasts(self):
        site = Site(self)
        site.fake_ffmpeg("4.4.2")
        self.assertEqual(site.run().returncode, 0)
        # The file as layout 2 reads it: most groups are the same; the cache
        # file types are a list there.
        cfg = json.loads(site.read("config.json"))
        cfg["version"] = 2
        cfg["storage"]["disk"]["cache"]["types"] = [".ts"]
        site.write("config.json", json.dumps(cfg))
        layout2 = site.read("config.json")
        code, lines = self.check(site)
        self.assertEqual(code, 0, lines)
        # Layout 2 has no "tls.email": the upgrade drops it, and says so.
        self.assertEqual(self.messages(lines), [
            ("INFO", "Configuration file would be upgraded and written back"),
            ("INFO", "Old configuration would be kept"),
            ("WARN", "Unknown key would be dropped from the configuration file"),
            ("INFO", "Nothing would be done for FFmpeg 4"),
            ("INFO", "Check passed")])
        self.assertEqual((lines[0]["file"], lines[0]["layout"]), (site.path("config.json"), "2"))
        self.assertEqual(lines[1]["file"], site.path("config.json.v2"))
        self.assertEqual((lines[2]["file"], lines[2]["key"]), (site.path("config.json"), "tls.email"))
        self.assertEqual(lines[3]["version"], "4.4.2")
        self.assertFalse(os.path.exists(site.path("config.json.v2")))
        # The run agrees: it keeps the old file, logs nothing for FFmpeg 4
        # and leaves the database.
        code, lines = self.run_site(site)[:2]
        self.assertEqual((code, self.messages(lines)), (0, [("INFO", "Old configuration kept")]))
        self.assertEqual(site.read("config.json.v2"), layout2)
        self.assertFalse(os.path.exists(site.path("config/db_ff4.json")))

        # Upgraded once more, the file kept first stays as it is.
        site.write("config.json", json.dumps(dict(cfg, name="second")))
        code, lines = self.check(site)
        self.assertEqual((code, lines[1]["msg"]),
                         (0, "Old configuration kept before, would not be replaced"))
        code, lines = self.run_site(site)[:2]
        self.assertEqual((code, self.messages(lines)),
                         (0, [("INFO", "Old configuration kept before, not replaced")]))
        self.assertEqual(site.read("config.json.v2"), layout2)

        # A name held by anything but a copy: both warn, and both go on.
        os.remove(site.path("config.json.v2"))
        os.mkdir(site.path("config.json.v2"))
        site.write("config.json", json.dumps(dict(cfg, name="third")))
        code, lines = self.check(site)
        self.assertEqual((code, lines[1]["level"], lines[1]["msg"]),
                         (0, "WARN", "Keeping the old configuration would fail"))
        self.assertRegex(lines[1]["error"], r"config\.json\.v2 is a directory, not a copy")
        code, lines = self.run_site(site)[:2]
        self.assertEqual((code, self.messages(lines)),
                         (0, [("WARN", "Keeping the old configuration failed")]))
        self.assertTrue(os.path.isdir(site.path("config.json.v2")))

        cfg = json.loads(site.read("config.json"))
        cfg["name"] = "edited"
        site.write("config.json", json.dumps(cfg, indent=2))
        code, lines = self.check(site)
        self.assertEqual((code, lines[0]["content"]), (0, "changed"))

        del site.env["ORVA_CONFIGFILE"]
        code, lines = self.check(site)
        self.assertEqual((code, lines[0]["msg"]),
                         (0, "No configuration file, the defaults would be used"))

    def test_no_database(self):
        site = Site(self)
        site.fake_ffmpeg("5.1.4")
        os.remove(site.path("config/db.json"))
        self.assert_forecast(site, "Configuration file would be created with the defaults",
                             "No database to migrate", database="./config/db.json")
        code, lines, _ = self.run_site(site)
        self.assertEqual((code, self.messages(lines)), (0, [("INFO", "No database to migrate")]))

    def test_colour_follows_the_run_rule(self):
        site = Site(self)
        site.fake_ffmpeg("5.1.4")
        code, text = run_on_terminal(site, "--check")
        self.assertEqual(code, 0, text)
        self.assertIn("\x1b[", text)
        self.assertIn("Check passed", text)
        site.env["NO_COLOR"] = "1"
        code, text = run_on_terminal(site, "--check")
        self.assertEqual(code, 0, text)
        self.assertNotIn(ESCAPE, text)
        self.assertIn('msg="Check passed"', text)

    def test_other_arguments_are_refused(self):
        site = Site(self)
        site.fake_ffmpeg("5.1.4")
        before = listing(site.dir)
        for args in (["--check", "now"], ["--check", "--check"], ["now", "--check"]):
            with self.subTest(args=args):
                proc = site.run(*args)
                self.assertEqual((proc.returncode, proc.stdout), (1, b""))
                self.assertEqual(proc.stderr.decode().count("\n"), 1)
                self.assertIn("unexpected argument", proc.stderr.decode())
        self.assertEqual(listing(site.dir), before)
        usage = site.run("--help").stdout.decode()
        self.assertIn("--check", usage)
        self.assertIn("--detailed-exitcode", usage)
        self.assertIn("passes exactly when the same user's run would\n             pass", usage)


class CheckErrorTest(CheckCase):
    """Where a run fails, the check fails first, with the run's ERROR lines."""

    def test_errors_are_the_runs(self):
        def config_errors(site):
            site.env.update({"ORVA_API_AUTH_ENABLE": "true", "ORVA_PLAYOUT_ENABLE": "true"})

        def broken_config(site):
            site.write("config.json", '{\n  "version": 3,\n  "id": \n}\n')

        def unknown_layout(site):
            site.write("config.json", '{"version": 9}')

        def ffmpeg_missing(site):
            site.env["ORVA_FFMPEG_BINARY"] = site.path("bin", "missing")

        def ffmpeg_not_on_path(site):
            site.env["ORVA_FFMPEG_BINARY"] = "no-such-ffmpeg"

        def ffmpeg_without_version(site):
            site.fake_ffmpeg("N-112233-gdeadbeef")

        def ffmpeg6(site):
            site.fake_ffmpeg("6.1.1")

        def broken_database(site):
            site.write("config/db.json", '{"version": 4, "process": {\n  "x": [}\n}')

        def old_database(site):
            site.write("config/db.json", '{"version": 3, "process": {}}')

        def database_fifo(site):
            os.remove(site.path("config/db.json"))
            os.mkfifo(site.path("config/db.json"))

        def backup_directory(site):
            os.mkdir(site.path("config/db_ff4.json"))

        def database_directory(site):
            os.remove(site.path("config/db.json"))
            os.mkdir(site.path("config/db.json"))

        # Beside a backup, a database that is there but cannot be read may
        # still hold "-stimeout": not a migration done.
        def backup_and_database_directory(site):
            shutil.copy(site.path("config/db.json"), site.path("config/db_ff4.json"))
            database_directory(site)

        def backup_and_database_fifo(site):
            shutil.copy(site.path("config/db.json"), site.path("config/db_ff4.json"))
            database_fifo(site)

        # A backup a run did not make marks nothing.
        def backup_link(site):
            shutil.copy(site.path("config/db.json"), site.path("config/copy.json"))
            os.symlink("copy.json", site.path("config/db_ff4.json"))

        def backup_second_name(site):
            os.link(site.path("config/db.json"), site.path("config/db_ff4.json"))

        def backup_of_another_user(site):
            shutil.copy(site.path("config/db.json"), site.path("config/db_ff4.json"))
            os.chown(site.path("config/db_ff4.json"), 1000, 1000)

        cases = (
            (config_errors, "The configuration contains errors"),
            (broken_config, "Loading configuration failed"),
            (unknown_layout, "Loading configuration failed"),
            (ffmpeg_missing, "The configuration contains errors"),
            (ffmpeg_not_on_path, "The configuration contains errors"),
            (ffmpeg_without_version, "Loading FFmpeg binary failed"),
            (ffmpeg6, "Unsupported FFmpeg version found"),
            (broken_database, "Loading database failed"),
            (old_database, "Loading database failed"),
            (database_fifo, "Creating backup file failed"),
            (backup_directory, "Creating backup file failed"),
            (database_directory, "Creating backup file failed"),
            (backup_and_database_directory, "Loading database failed"),
            (backup_and_database_fifo, "Loading database failed"),
            (backup_link, "Creating backup file failed"),
            (backup_second_name, "Creating backup file failed"),
        )
        if os.geteuid() == 0:
            cases += ((backup_of_another_user, "Creating backup file failed"),)
        else:
            print("skipped without root: backup_of_another_user", file=sys.stderr)
        for setup, message in cases:
            with self.subTest(setup.__name__):
                site = Site(self)
                site.fake_ffmpeg("5.1.4")
                setup(site)
                code, lines = self.check(site)
                self.assertEqual(code, 1, lines)
                self.assertEqual(lines[-1]["level"], "ERROR")
                errors = [l for l in lines if l["level"] == "ERROR"]
                self.assertEqual(errors[0]["msg"], message)
                # Only the configuration line may come before the errors.
                self.assertLessEqual(len(lines) - len(errors), 1, lines)

                code, run_lines, _ = self.run_site(site)
                self.assertEqual(code, 1, run_lines)
                run_errors = [l for l in run_lines if l["level"] == "ERROR"]
                self.assertEqual(without_time(errors), without_time(run_errors))

    def test_missing_configuration_directory(self):
        site = Site(self)
        site.fake_ffmpeg("5.1.4")
        path = site.path("etc", "config.json")
        site.env["ORVA_CONFIGFILE"] = path
        code, lines = self.check(site)
        self.assertEqual(code, 1)
        self.assertEqual(self.messages(lines), [("ERROR", "Loading configuration failed")])
        self.assertEqual(lines[0]["error"], "failed to write JSON to '%s': open %s: "
                         "no such file or directory" % (path, site.path("etc")))
        code, run_lines, _ = self.run_site(site)
        self.assertEqual(code, 1)
        # The run names the file whose place it could not find.
        self.assertEqual(self.messages(run_lines), [("ERROR", "Loading configuration failed")])
        self.assertEqual(run_lines[0]["error"], "failed to write JSON to '%s': open %s: "
                         "no such file or directory" % (path, path))


class CheckUnprivilegedTest(CheckCase):
    """The check passes exactly when the same user's run would: as a user who
    may only read the files, on a read-only mount and on a volume too small
    for the backup and the temporary, it fails as the run does, naming each
    file it could not write, and changes nothing."""

    def prepared_site(self):
        site = Site(self)
        site.fake_ffmpeg("5.1.4")
        proc = site.run()  # creates config.json
        self.assertEqual(proc.returncode, 0, proc.stderr)
        os.remove(site.path("config/db_ff4.json"))
        shutil.copy(os.path.join(TESTDATA, "db.json"), site.path("config/db.json"))
        return site

    def assert_cannot_write(self, lines, files, reason):
        """The check's lines: the forecast, then one ERROR line per file."""
        self.assertEqual([l["msg"] for l in lines], [
            "Configuration file would be written back in layout 3",
            "Database would be migrated"] + ["Cannot write file"] * len(files), lines)
        errors = lines[2:]
        self.assertEqual([l["file"] for l in errors], files)
        for line in errors:
            self.assertEqual(line["level"], "ERROR")
            self.assertTrue(line["error"].endswith(reason), line)

    def run_as_nobody(self, site, *args):
        return subprocess.run(
            ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups", "--",
             BINARY, *args],
            cwd=site.dir, env=site.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, timeout=60)

    def test_read_only_tree_as_another_user(self):
        if os.geteuid() != 0:
            self.skipTest("changing to another user needs root")
        if shutil.which("setpriv") is None:
            self.skipTest("setpriv is missing")
        site = self.prepared_site()
        os.chmod(site.path("config.json"), 0o644)
        for dirpath, dirs, names in os.walk(site.dir):
            os.chmod(dirpath, 0o555)
            for name in names:
                path = os.path.join(dirpath, name)
                os.chmod(path, 0o555 if os.access(path, os.X_OK) else 0o444)
        self.addCleanup(lambda: [os.chmod(d, 0o755) for d, _, _ in os.walk(site.dir)])
        before = listing(site.dir)
        proc = self.run_as_nobody(site, "--check")
        lines = parse_log(proc.stderr.decode())
        self.assertEqual(proc.returncode, 1, lines)
        self.assert_cannot_write(
            lines, [site.path("config.json"), "./config/db_ff4.json", "./config/db.json"],
            ": permission denied")
        self.assertEqual(lines[2]["error"], "create a file in %s: permission denied" % site.dir)
        self.assertEqual(listing(site.dir), before)
        # The same user's run fails too, at its first write.
        run = self.run_as_nobody(site)
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertIn("permission denied", run.stderr.decode())
        self.assertEqual(listing(site.dir), before)

    def test_database_the_user_cannot_read_beside_the_backup(self):
        """root's 0600 db.json with "-stimeout" in it, beside its backup: a
        run of another user cannot tell that it is migrated, and fails."""
        if os.geteuid() != 0:
            self.skipTest("changing to another user needs root")
        if shutil.which("setpriv") is None:
            self.skipTest("setpriv is missing")
        site = Site(self)
        site.fake_ffmpeg("5.1.4")
        site.env["ORVA_CONFIGFILE"] = ""  # the defaults: nothing but the database to read
        os.chmod(site.dir, 0o755)
        shutil.copy(site.path("config/db.json"), site.path("config/db_ff4.json"))
        site.write("config/db.json", site.read("config/db.json").decode() + "\n")
        os.chmod(site.path("config/db.json"), 0o600)
        before = listing(site.dir)
        check = self.run_as_nobody(site, "--check")
        check_lines = parse_log(check.stderr.decode())
        self.assertEqual((check.returncode, self.messages(check_lines)[1:]),
                         (1, [("ERROR", "Loading database failed")]), check_lines)
        self.assertEqual(check_lines[1]["error"], "open ./config/db.json: permission denied")
        run = self.run_as_nobody(site)
        run_lines = parse_log(run.stderr.decode())
        self.assertEqual(run.returncode, 1, run_lines)
        self.assertEqual(without_time(run_lines), without_time(check_lines[1:]))
        self.assertEqual(listing(site.dir), before)

    def test_read_only_mount(self):
        if os.geteuid() != 0:
            self.skipTest("mounting needs root")
        site = self.prepared_site()
        if subprocess.run(["mount", "--bind", site.dir, site.dir]).returncode != 0:
            self.skipTest("bind mounts are not available")
        self.addCleanup(subprocess.run, ["umount", site.dir])
        subprocess.run(["mount", "-o", "remount,ro,bind", site.dir], check=True)
        code, lines = self.check(site)
        self.assertEqual(code, 1, lines)
        self.assert_cannot_write(
            lines, [site.path("config.json"), "./config/db_ff4.json", "./config/db.json"],
            ": read-only file system")
        code, run_lines, _ = self.run_site(site)
        self.assertEqual(code, 1, run_lines)
        self.assertIn("read-only file system", run_lines[-1]["error"])

    def test_volume_too_small_for_backup_and_temporary(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a tmpfs needs root")
        site = self.prepared_site()
        # A 300 KiB volume with a 120 KiB database: room for the backup, not
        # for the backup and the store's temporary at once.
        db = json.loads(site.read("config/db.json"))
        db.setdefault("metadata", {}).setdefault("system", {})["pad"] = "x" * 120 * 1024
        config = site.path("config")
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=300k", "tmpfs", config]).returncode:
            self.skipTest("tmpfs is not available")
        self.addCleanup(subprocess.run, ["umount", config])
        site.write("config/db.json", json.dumps(db, indent=4))
        code, lines = self.check(site)
        self.assertEqual(code, 1, lines)
        self.assertEqual([l["msg"] for l in lines[1:]], ["Database would be migrated",
                                                         "Cannot write file"])
        self.assertEqual(lines[2]["file"], "./config/db.json")
        self.assertRegex(lines[2]["error"],
                         r"^not enough space in config: \d+ bytes needed, \d+ available$")
        code, run_lines, _ = self.run_site(site)
        self.assertEqual(code, 1, run_lines)
        self.assertIn("no space left on device", " ".join(l.get("error", "") for l in run_lines))

        # With room for both, the check passes and so does the run.
        subprocess.run(["mount", "-o", "remount,size=1m", config], check=True)
        self.assert_forecast(site, "Configuration file would be written back in layout 3",
                             "Database would be migrated")
        self.assertEqual(self.run_site(site)[0], 0)


class CheckReportsTest(CheckCase):
    def test_detailed_exit_code(self):
        site = Site(self)
        site.fake_ffmpeg("5.1.4")

        def detailed():
            before = listing(site.dir)
            proc = site.run("--check", "--detailed-exitcode")
            self.assertEqual(listing(site.dir), before)
            return proc.returncode

        self.assertEqual(detailed(), 2)  # a configuration file and a migration to come
        self.assertEqual(site.run("--check").returncode, 0)
        self.assertEqual(site.run().returncode, 0)
        self.assertEqual(detailed(), 0)  # only the write time would change
        cfg = json.loads(site.read("config.json"))
        cfg["name"] = "edited"
        site.write("config.json", json.dumps(cfg))
        self.assertEqual(detailed(), 2)
        self.assertEqual(site.run().returncode, 0)
        self.assertEqual(detailed(), 0)
        site.fake_ffmpeg("6.1")
        self.assertEqual(detailed(), 1)
        site.fake_ffmpeg("4.4.2")
        self.assertEqual(detailed(), 0)

    def test_what_the_run_would_drop_or_ignore(self):
        site = Site(self)
        site.fake_ffmpeg("5.1.4")
        self.assertEqual(site.run().returncode, 0)
        cfg = json.loads(site.read("config.json"))
        cfg["note"] = "set by hand"
        cfg["rtmp"]["tokn"] = "secret-looking"
        site.write("config.json", json.dumps(cfg))
        site.write(".env", "ORVA_NAME=from-env-file\n\nexport just words\n")
        site.env["ORVA_MIMETYPES_FILE"] = site.path("mime.types")
        code, lines = self.check(site)
        self.assertEqual(code, 0, lines)
        warnings = [l for l in lines if l["level"] == "WARN"]
        self.assertEqual([(l["msg"], l.get("key") or l.get("reason") or l.get("env"))
                          for l in warnings], [
            ("Environment file is ignored", "line 3: Can't separate key from value"),
            ("Unknown key would be dropped from the configuration file", "rtmp.tokn"),
            ("Unknown key would be dropped from the configuration file", "note"),
            ("deprecated name, please use ORVA_STORAGE_MIMETYPES_FILE",
             "ORVA_STORAGE_MIMETYPES_FILE")])
        self.assertNotIn("secret-looking", "".join(str(l) for l in lines))
        self.assertEqual(lines[-1]["msg"], "Check passed")
        # The run drops the keys, as the check said.
        self.assertEqual(site.run().returncode, 0)
        cfg = json.loads(site.read("config.json"))
        self.assertNotIn("note", cfg)
        self.assertNotIn("tokn", cfg["rtmp"])

    def test_restored_backup_is_migrated_again(self):
        """The restore recipe of old (copy the backup back) and a server with
        FFmpeg 4 that writes the database since: the next run must migrate,
        keeping the first backup byte for byte."""
        site = Site(self)
        site.fake_ffmpeg("5.1.4")
        self.assertEqual(site.run().returncode, 0)
        original = site.read("config/db_ff4.json")
        db = json.loads(original)
        db["process"]["cam-new"] = copy.deepcopy(db["process"]["cam-lobby"])
        db["process"]["cam-new"]["id"] = "cam-new"
        site.write("config/db.json", json.dumps(db, indent=4))
        restored = site.read("config/db.json")

        code, lines = self.check(site)
        self.assertEqual(code, 0, lines)
        line = lines[1]
        self.assertEqual(line["msg"], "Database would be migrated again")
        self.assertEqual(line["migrated_backup"], "./config/db_ff4.json")
        self.assertRegex(line["backup"], r"^\./config/db_ff4-\d{8}T\d{6}Z\.json$")
        self.assertEqual(line["ids"].split(","), ["cam-lobby", "cam-new", "cam-yard"])
        self.assertEqual(site.run("--check", "--detailed-exitcode").returncode, 2)

        code, run_lines, _ = self.run_site(site)
        self.assertEqual(code, 0, run_lines)
        self.assertEqual([l["msg"] for l in run_lines], [
            "Backup created", "Migrating processes ...", "Migrating processes done", "Completed"])
        further = run_lines[0]["backup"]
        self.assertRegex(further, r"^\./config/db_ff4-\d{8}T\d{6}Z\.json$")
        self.assertEqual(site.read("config/db_ff4.json"), original)
        self.assertEqual(site.read(further), restored)
        # The backup has the mode of the database it copies.
        self.assertEqual(stat.S_IMODE(os.stat(site.path(further)).st_mode),
                         stat.S_IMODE(os.stat(site.path("config/db.json")).st_mode))
        migrated_db = json.loads(site.read("config/db.json"))
        self.assertEqual(migrated_db["process"]["cam-new"]["config"]["input"][0]["options"],
                         ["-rtsp_transport", "tcp", "-timeout", "5000000"])
        for proc in migrated_db["process"].values():
            for inp in proc["config"]["input"]:
                if re.match(r"rtsps?://", inp["address"]):
                    self.assertNotIn("-stimeout", inp["options"], proc["id"])

        # Migrated now: done, and the database directory stays as it is.
        before = listing(site.path("config"))
        self.assertEqual(self.messages(self.run_site(site)[1]), [("INFO", "Migration already done")])
        self.assertEqual(listing(site.path("config")), before)

        # The README's recipe: moving the backup back re-arms the migration.
        os.rename(site.path("config/db_ff4.json"), site.path("config/db.json"))
        code, lines = self.check(site)
        self.assertEqual(lines[1]["msg"], "Database would be migrated", lines)


# The check's lines about what a run would drop, ignore or create, and the
# verbose run's about what it did: the same line in the run's tense.
SAID_BY_THE_RUN = {
    "Configuration file would be created with the defaults":
        "Configuration file created with the defaults",
    "Configuration file would be upgraded and written back":
        "Configuration file upgraded from layout {layout}",
    "Unknown key would be dropped from the configuration file":
        "Unknown key dropped from the configuration file",
    "Environment file is ignored": "Environment file is ignored",
    "deprecated name, please use ORVA_STORAGE_MIMETYPES_FILE":
        "deprecated name, please use ORVA_STORAGE_MIMETYPES_FILE",
    "RTSP inputs carry -timeout, which FFmpeg 4 takes for listen mode":
        "RTSP inputs carry -timeout, which FFmpeg 4 takes for listen mode",
}
SAID_FIELDS = ("level", "key", "reason", "env", "deprecated", "layout", "inputs", "restore")


class VerboseTest(CheckCase):
    """--verbose: the run says what the check reports for the same state, and
    without it the run says what it always said."""

    def said(self, lines, tense):
        found = []
        for line in lines:
            done = {v.format(layout=line.get("layout")) for v in SAID_BY_THE_RUN.values()}
            if line["msg"] not in SAID_BY_THE_RUN and line["msg"] not in done:
                continue
            msg = line["msg"]
            if tense == "done" and msg in SAID_BY_THE_RUN:
                msg = SAID_BY_THE_RUN[msg].format(layout=line.get("layout"))
            found.append((msg,) + tuple(line.get(k) for k in SAID_FIELDS))
        return found

    def test_the_verbose_run_says_what_the_check_says(self):
        def fresh(site):
            site.fake_ffmpeg("5.1.4")
            site.env["ORVA_CONFIGFILE"] = "config.json"  # relative: said absolute

        def layout2(site):
            site.fake_ffmpeg("4.4.2")
            self.assertEqual(site.run().returncode, 0)
            cfg = json.loads(site.read("config.json"))
            cfg["version"] = 2
            cfg["storage"]["disk"]["cache"]["types"] = [".ts"]
            site.write("config.json", json.dumps(cfg))

        def dropped_and_ignored(site):
            site.fake_ffmpeg("5.1.4")
            self.assertEqual(site.run().returncode, 0)
            cfg = json.loads(site.read("config.json"))
            cfg["note"] = "set by hand"
            cfg["rtmp"]["tokn"] = "x"
            site.write("config.json", json.dumps(cfg))
            site.write(".env", "export just words\n")
            site.env["ORVA_MIMETYPES_FILE"] = site.path("mime.types")

        def downgraded(site):
            site.fake_ffmpeg("5.1.4")
            self.assertEqual(site.run().returncode, 0)
            site.fake_ffmpeg("4.4.2")

        def never_migrated(site):
            site.fake_ffmpeg("4.4.2")

        states = [
            (fresh, [("Configuration file created with the defaults", "INFO")]),
            (layout2, [("Configuration file upgraded from layout 2", "INFO"),
                       ("Unknown key dropped from the configuration file", "WARN")]),
            (dropped_and_ignored, [
                ("Environment file is ignored", "WARN"),
                ("deprecated name, please use ORVA_STORAGE_MIMETYPES_FILE", "WARN"),
                ("Unknown key dropped from the configuration file", "WARN"),
                ("Unknown key dropped from the configuration file", "WARN")]),
            (downgraded, [("RTSP inputs carry -timeout, which FFmpeg 4 takes for listen mode",
                           "WARN")]),
            (never_migrated, [("Configuration file created with the defaults", "INFO")]),
        ]
        for setup, want in states:
            with self.subTest(state=setup.__name__):
                site, plain = Site(self), Site(self)
                setup(site)
                setup(plain)
                code, checked = self.check(site)
                self.assertEqual(code, 0, checked)
                code, verbose, _ = self.run_site(site, "--verbose")
                self.assertEqual(code, 0, verbose)
                said = self.said(verbose, "done")
                self.assertEqual(sorted(said), sorted(self.said(checked, "done")), verbose)
                self.assertEqual(sorted((s[0], s[1]) for s in said), sorted(want))

                # The FFmpeg used and whose settings are in play.
                using = [l for l in verbose if l["msg"] == "Using FFmpeg"]
                self.assertEqual([(l["binary"], l["version"]) for l in using],
                                 [(site.env["ORVA_FFMPEG_BINARY"],
                                   "4.4.2" if "4.4.2" in site.env["ORVA_FFMPEG_BINARY"]
                                   else "5.1.4")])
                acting = [l for l in verbose
                          if l["msg"] == "Acting for the users who control the settings"]
                self.assertEqual(len(acting), 1, verbose)
                if os.geteuid() == 0:
                    self.assertEqual((acting[0]["settings"], acting[0]["ffmpeg_runs_as"]),
                                     ("root", "root"))
                for line in verbose:
                    if line["msg"] == "Configuration file created with the defaults":
                        self.assertEqual(line["file"], site.path("config.json"))

                # Without --verbose: the same run less the lines it adds, and
                # for FFmpeg 4 nothing at all, whatever the database holds.
                code, lines, _ = self.run_site(plain)
                self.assertEqual(code, 0, lines)
                extra = set(SAID_BY_THE_RUN.values()) | {
                    "Using FFmpeg", "Acting for the users who control the settings",
                    "Configuration file upgraded from layout 2"}
                self.assertEqual(self.messages(lines),
                                 [m for m in self.messages(verbose) if m[1] not in extra])
                if "4.4.2" in plain.env["ORVA_FFMPEG_BINARY"] and setup is not layout2:
                    self.assertEqual(lines, [])

        # The downgrade's line names the count and how to go back.
        site = Site(self)
        downgraded(site)
        warned = [l for l in self.check(site)[1] if l["level"] == "WARN"]
        self.assertEqual(len(warned), 1, warned)
        self.assertEqual((warned[0]["inputs"], warned[0]["database"]), ("2", "./config/db.json"))
        self.assertIn("move ./config/db_ff4.json back over ./config/db.json",
                      warned[0]["restore"])


def main():
    global BINARY
    argv = sys.argv[1:]
    if len(argv) < 2 or argv[0] != "--binary":
        sys.exit(__doc__)
    BINARY = os.path.abspath(argv[1])
    unittest.main(argv=[sys.argv[0], "-v", *argv[2:]])


if __name__ == "__main__":
    main()
