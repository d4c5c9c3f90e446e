#!/usr/bin/env python3
"""Fault injection and hostile input for the orva-migrate program.

Every case runs the built program in a scratch server directory (config/,
data/, mime.types, a fake FFmpeg) and breaks one thing: a full file system,
a read-only directory, an unreadable file, a directory where a file should
be, a symbolic link, malformed or enormous JSON, secrets in the
configuration, a signal while FFmpeg runs, an FFmpeg that floods its
output, a closed log pipe, a memory limit. A failing run must end with status 1 and one ERROR line
naming the step that failed, must never crash or trip a sanitizer, and must
leave every file with its previous bytes and no temporary behind.

Cases that need root (mounting a small tmpfs, dropping to an unprivileged
user so that permission bits count) say so and skip without it.

Usage: faults_test.py --binary PATH [--build-type TYPE] [--work DIR]
                      [unittest arguments, e.g. a class name]
"""

import fcntl
import hashlib
import json
import os
import re
import resource
import select
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

BINARY = None
BUILD_TYPE = ""
WORK = None
HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
TESTDATA = os.path.join(SOURCE, "tests", "testdata")
sys.dont_write_bytecode = True  # no caches in the source tree
sys.path.insert(0, os.path.join(SOURCE, "bench"))
import gen_db  # noqa: E402  (the benchmark's database generator)

NOBODY = 65534

FAKE_FFMPEG = """#!/bin/sh
if [ "$1" = "-version" ]; then
  printf '%s\\n' 'ffmpeg version {version} Copyright (c) 2000-2024 the FFmpeg developers'
  printf '%s\\n' '  libavutil      57. 28.100 / 57. 28.100'
  exit 0
fi
exit 1
"""

LOG_LINE = re.compile(r'^ts=\S+ level=(ERROR|WARN|INFO|DEBUG) ')
PAIR = re.compile(r'([A-Za-z_]+)=("(?:[^"\\]|\\.)*"|\S*)')
POSITION = re.compile(r"syntax error at line (\d+), character (\d+): ")


def parse_line(line):
    fields = {}
    for key, value in PAIR.findall(line):
        if value.startswith('"'):
            value = json.loads(value)
        fields[key] = value
    return fields


def is_root():
    return os.geteuid() == 0


def small_db(size, seed=3):
    """A realistic process database of about `size` bytes, in the store's layout."""
    return json.dumps(gen_db.generate(size, seed), indent=4).encode()


def base_config():
    """A layout-3 configuration as the program writes it, made once."""
    if base_config.text is None:
        d = tempfile.mkdtemp(prefix="orva-faults-base-")
        try:
            site = Site.__new__(Site)
            site._setup(d)
            site.fake_ffmpeg("4.4.2")
            proc = site.run()
            if proc.returncode != 0:
                raise RuntimeError("making the base configuration failed: %r" % proc.stderr)
            base_config.text = site.read("config.json")
        finally:
            shutil.rmtree(d)
    return base_config.text


base_config.text = None


class Site:
    """A scratch server directory and the environment to run the tool in."""

    def __init__(self, test):
        d = tempfile.mkdtemp(prefix="orva-faults-")
        test.addCleanup(self._remove, d)
        self._setup(d)
        self.write("config.json", base_config())

    def _setup(self, d):
        self.dir = d
        self.mounts = []
        for sub in ("config", "data", "bin"):
            os.mkdir(self.path(sub))
        shutil.copy(os.path.join(TESTDATA, "mime.types"), self.path("mime.types"))
        shutil.copy(os.path.join(TESTDATA, "db.json"), self.path("config/db.json"))
        self.env = {
            "PATH": "/usr/bin:/bin",
            "HOME": d,
            "ORVA_CONFIGFILE": self.path("config.json"),
            # A sanitizer report must not pass for the program's own status 1.
            "ASAN_OPTIONS": "exitcode=86",
            "UBSAN_OPTIONS": "halt_on_error=1:exitcode=87:print_stacktrace=1",
        }
        self.user = None
        self.preexec = None  # run in the child before the program starts

    def _remove(self, d):
        for m in reversed(self.mounts):
            subprocess.run(["umount", m], check=False)
        for root, dirs, _ in os.walk(d):
            for name in dirs:
                p = os.path.join(root, name)
                if not os.path.islink(p):
                    os.chmod(p, 0o755)
        shutil.rmtree(d)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def write(self, name, data):
        if isinstance(data, str):
            data = data.encode()
        with open(self.path(name), "wb") as f:
            f.write(data)

    def fake_ffmpeg(self, version="5.1.4"):
        path = self.path("bin", "ffmpeg")
        self.write(path, FAKE_FFMPEG.format(version=version))
        os.chmod(path, 0o755)
        self.env["ORVA_FFMPEG_BINARY"] = path
        return path

    def mount_tmpfs(self, sub, size_kib):
        path = self.path(sub)
        os.makedirs(path, exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dk,mode=0755" % size_kib,
                        "tmpfs", path], check=True)
        self.mounts.append(path)
        return path

    def fill(self, sub, leave_bytes):
        """Takes up all space of the file system at `sub` but `leave_bytes`."""
        vfs = os.statvfs(self.path(sub))
        free = vfs.f_bavail * vfs.f_frsize
        take = free - leave_bytes
        if take < 0:
            raise AssertionError("%s has only %d bytes free" % (sub, free))
        with open(self.path(sub, "filler"), "wb") as f:
            f.write(b"\0" * take)

    def as_nobody(self):
        """Runs the program as an unprivileged user that owns the site."""
        for root, dirs, files in os.walk(self.dir):
            for name in dirs + files + [""]:
                os.lchown(os.path.join(root, name), NOBODY, NOBODY)
        self.user = NOBODY

    def snapshot(self):
        """Every entry of the site: file bytes, link targets, directories."""
        found = {}
        for root, dirs, files in os.walk(self.dir):
            for name in dirs + files:
                p = os.path.join(root, name)
                rel = os.path.relpath(p, self.dir)
                if os.path.islink(p):
                    found[rel] = ("link", os.readlink(p))
                elif os.path.isdir(p):
                    found[rel] = ("dir",)
                elif stat.S_ISFIFO(os.stat(p).st_mode):
                    found[rel] = ("fifo",)
                else:  # root reads whatever the mode says
                    with open(p, "rb") as f:
                        found[rel] = ("file", f.read())
        return found

    def run(self):
        cmd = [BINARY]
        if self.user is not None:
            cmd = ["setpriv", "--reuid=%d" % self.user, "--regid=%d" % self.user,
                   "--clear-groups", "--"] + cmd
        return subprocess.run(cmd, cwd=self.dir, env=self.env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30,
                              preexec_fn=self.preexec)


class Case(unittest.TestCase):
    maxDiff = 2000

    def run_clean(self, site):
        """Runs the program; checks that it ended by itself and only logged."""
        proc = site.run()
        err = proc.stderr.decode("utf-8", "replace")
        self.assertGreaterEqual(proc.returncode, 0, "killed by a signal:\n" + err[-3000:])
        self.assertNotIn(proc.returncode, (86, 87), "sanitizer report:\n" + err[-3000:])
        for line in err.splitlines():
            self.assertRegex(line, LOG_LINE, "stray output on stderr")
        self.assertEqual(proc.stdout, b"")
        return proc.returncode, [parse_line(l) for l in err.splitlines()], err

    def assert_one_error(self, site, message):
        """One failed run: status 1 and exactly one ERROR line, `message`."""
        code, lines, _ = self.run_clean(site)
        errors = [l for l in lines if l["level"] == "ERROR"]
        self.assertEqual((code, [l["msg"] for l in errors]), (1, [message]),
                         [(l["level"], l["msg"]) for l in lines])
        return errors[0]["error"]

    def assert_unchanged(self, before, after, ignore=()):
        for name in ignore:
            before.pop(name, None)
            after.pop(name, None)
        self.assertEqual(sorted(after), sorted(before), "entries added or removed")
        for name in before:
            self.assertEqual(after[name], before[name], name + " changed")


def migrated_count(db_bytes):
    """How many "-stimeout" options the migration turns into "-timeout"."""
    db = json.loads(db_bytes)
    n = 0
    for proc in (db.get("process") or {}).values():
        if not proc or not proc.get("config"):
            continue
        for inp in proc["config"].get("input") or []:
            if re.match(r"rtsps?://", inp.get("address", "")):
                n += (inp.get("options") or []).count("-stimeout")
    return n


class DiskFullTest(Case):
    """A tmpfs filled up to just before the step that is to fail."""

    def setUp(self):
        if not is_root():
            self.skipTest("mounting a tmpfs needs root")

    def test_configuration_write_back(self):
        site = Site(self)
        site.fake_ffmpeg()
        site.mount_tmpfs("etc", 64)
        shutil.move(site.path("config.json"), site.path("etc/config.json"))
        site.env["ORVA_CONFIGFILE"] = site.path("etc/config.json")
        site.fill("etc", 0)
        before = site.snapshot()
        error = self.assert_one_error(site, "Loading configuration failed")
        self.assertIn("failed to write JSON to '%s': " % site.path("etc/config.json"), error)
        self.assertIn("no space left on device", error)
        self.assert_unchanged(before, site.snapshot())

    def db_on_tmpfs(self, site, free_after_db):
        """config/ is a tmpfs holding db.json and `free_after_db` free bytes."""
        db = small_db(200_000)
        site.mount_tmpfs("config", 1024)
        site.write("config/db.json", db)
        site.fill("config", free_after_db)
        return db

    def test_backup(self):
        site = Site(self)
        site.fake_ffmpeg()
        db = self.db_on_tmpfs(site, 100_000)
        before = site.snapshot()
        error = self.assert_one_error(site, "Creating backup file failed")
        self.assertIn("no space left on device", error)
        self.assert_unchanged(before, site.snapshot(), ignore=["config.json"])
        self.assertEqual(site.read("config/db.json"), db)

    def test_database_store(self):
        site = Site(self)
        site.fake_ffmpeg()
        db = self.db_on_tmpfs(site, 300_000)  # room for the backup, not for both
        before = site.snapshot()
        error = self.assert_one_error(site, "Storing database failed")
        self.assertIn("failed to store data: ", error)
        self.assertIn("no space left on device", error)
        # The backup must not stay behind as the "done" marker of a
        # migration that did not happen.
        self.assert_unchanged(before, site.snapshot(), ignore=["config.json"])

        # With space again the next run does the migration.
        os.remove(site.path("config/filler"))
        code, lines, _ = self.run_clean(site)
        self.assertEqual((code, lines[-1]["msg"]), (0, "Completed"))
        self.assertEqual(site.read("config/db_ff4.json"), db)
        after = site.read("config/db.json")
        self.assertEqual(after.count(b'"-timeout"'), migrated_count(db))
        self.assertEqual(sorted(os.listdir(site.path("config"))), ["db.json", "db_ff4.json"])


PAGE = 4096


def pages(n):
    return (n + PAGE - 1) // PAGE


class MountPointTest(Case):
    """A file that is a mount point of its own on a small, full tmpfs.

    This is how a container gets a single-file volume
    (`-v ./config.json:/srv/config.json`): renaming onto the file fails with
    EBUSY, so the program rewrites it in place. When the disk is too full
    for the new content, the run must fail before a byte of the old file
    changes, and a run with space again must finish the job."""

    def setUp(self):
        if not is_root():
            self.skipTest("mounting a tmpfs and binding a file need root")

    def mount_file(self, site, sub, name, data, size_kib):
        """`sub`/`name` on its own tmpfs, holding `data`, bound onto itself."""
        site.mount_tmpfs(sub, size_kib)
        path = site.path(sub, name)
        site.write(os.path.join(sub, name), data)
        subprocess.run(["mount", "--bind", path, path], check=True)
        site.mounts.append(path)
        return path

    def fill_to(self, site, sub, free_pages):
        """Leaves exactly `free_pages` pages of the tmpfs at `sub` free."""
        site.fill(sub, free_pages * PAGE)
        vfs = os.statvfs(site.path(sub))
        self.assertEqual(vfs.f_bavail * vfs.f_frsize, free_pages * PAGE)

    def stored_size(self, name, prepare):
        """The size of `name` after an unhindered run on a site that `prepare` sets up."""
        site = Site(self)
        site.fake_ffmpeg()
        prepare(site)
        code, lines, _ = self.run_clean(site)
        self.assertEqual((code, lines[-1]["msg"]), (0, "Completed"))
        return os.path.getsize(site.path(name))

    def test_database(self):
        old = json.dumps(gen_db.generate(200_000, 3)).encode()  # the store writes it indented
        new_size = self.stored_size("config/db.json",
                                    lambda site: site.write("config/db.json", old))
        site = Site(self)
        site.fake_ffmpeg()
        self.mount_file(site, "config", "db.json", old, 2048)
        # Room for the backup and the temporary, not for rewriting db.json
        # as well.
        grow = pages(new_size) - pages(len(old))
        self.assertGreater(grow, 4)
        self.fill_to(site, "config", pages(len(old)) + pages(new_size) + grow // 2)
        error = self.assert_one_error(site, "Storing database failed")
        self.assertEqual(error, "failed to store data: failed to reserve space for destination "
                                "file, which is unchanged: reserve ./config/db.json: no space "
                                "left on device")
        self.assertTrue(site.read("config/db.json") == old, "db.json changed")
        self.assertEqual(sorted(os.listdir(site.path("config"))), ["db.json", "filler"])

        os.remove(site.path("config/filler"))
        code, lines, _ = self.run_clean(site)
        self.assertEqual((code, lines[-1]["msg"]), (0, "Completed"), lines)
        self.assertTrue(site.read("config/db_ff4.json") == old, "backup differs")
        after = site.read("config/db.json")
        self.assertEqual(len(after), new_size)
        self.assertEqual(after.count(b'"-timeout"'), migrated_count(old))
        self.assertEqual(sorted(os.listdir(site.path("config"))), ["db.json", "db_ff4.json"])

    def test_configuration(self):
        # The writer escapes "<" as \u003c, so the new text is far longer.
        cfg = json.loads(base_config())
        cfg["name"] = "<" * 40_000
        old = json.dumps(cfg).encode()

        def prepare(site):
            site.write("config.json", old)
        new_size = self.stored_size("config.json", prepare)
        site = Site(self)
        site.fake_ffmpeg()
        path = self.mount_file(site, "etc", "config.json", old, 1024)
        site.env["ORVA_CONFIGFILE"] = path
        grow = pages(new_size) - pages(len(old))
        self.assertGreater(grow, 4)
        self.fill_to(site, "etc", pages(new_size) + grow // 2)
        error = self.assert_one_error(site, "Loading configuration failed")
        self.assertEqual(error, "failed to write JSON to '%s': failed to reserve space for "
                                "destination file, which is unchanged: reserve %s: no space left "
                                "on device" % (path, path))
        self.assertTrue(site.read("etc/config.json") == old, "config.json changed")
        self.assertEqual(sorted(os.listdir(site.path("etc"))), ["config.json", "filler"])
        self.assertFalse(os.path.exists(site.path("config/db_ff4.json")))

        os.remove(site.path("etc/filler"))
        code, lines, _ = self.run_clean(site)
        self.assertEqual((code, lines[-1]["msg"]), (0, "Completed"), lines)
        self.assertEqual(json.loads(site.read("etc/config.json"))["name"], cfg["name"])
        self.assertEqual(os.listdir(site.path("etc")), ["config.json"])


class OwnershipTest(Case):
    """A run as root, as container entrypoints do, over files of the server's user."""

    SERVER = 1000

    def setUp(self):
        if not is_root():
            self.skipTest("files of another user need root")

    def owners(self, site):
        found = {}
        for name in ("config.json", "config/db.json", "config/db_ff4.json"):
            st = os.stat(site.path(name))
            found[name] = (st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode))
        return found

    def test_root_run_keeps_the_owner(self):
        site = Site(self)
        site.fake_ffmpeg()
        # The server's files, and its database directory: a directory of
        # root's named by the server's configuration would be refused.
        for name in ("config.json", "config/db.json", "config"):
            os.chown(site.path(name), self.SERVER, self.SERVER + 1)
            os.chmod(site.path(name), 0o750 if name == "config" else 0o640)
        code, lines, _ = self.run_clean(site)
        self.assertEqual((code, lines[-1]["msg"]), (0, "Completed"), lines)
        owner = (self.SERVER, self.SERVER + 1, 0o640)
        self.assertEqual(self.owners(site), {"config.json": owner, "config/db.json": owner,
                                             "config/db_ff4.json": owner})

    def test_unprivileged_run_over_files_of_root(self):
        # Without the privilege to give files away they would become the
        # runner's: the run stops before the rename, and they stay root's.
        site = Site(self)
        site.fake_ffmpeg()
        site.as_nobody()
        for name in ("config.json", "config/db.json"):
            os.chown(site.path(name), 0, 0)
            os.chmod(site.path(name), 0o666)
        before = site.snapshot()
        error = self.assert_one_error(site, "Loading configuration failed")
        self.assertEqual(error, "%s belongs to uid 0 (root), gid 0: keeping that owner needs "
                                "CAP_CHOWN, which this process lacks" % site.path("config.json"))
        self.assert_unchanged(before, site.snapshot())
        st = os.stat(site.path("config.json"))
        self.assertEqual((st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)), (0, 0, 0o666))


class ReadOnlyFileSystemTest(Case):
    def test_read_only_mounts(self):
        if not is_root():
            self.skipTest("mounting a tmpfs needs root")
        for name, sub, message in (
                ("configuration", "etc", "Loading configuration failed"),
                ("database", "config", "Creating backup file failed")):
            with self.subTest(name):
                site = Site(self)
                site.fake_ffmpeg()
                site.mount_tmpfs(sub, 1024)
                if sub == "etc":
                    site.write("etc/config.json", base_config())
                    site.env["ORVA_CONFIGFILE"] = site.path("etc/config.json")
                else:
                    shutil.copy(os.path.join(TESTDATA, "db.json"), site.path("config/db.json"))
                subprocess.run(["mount", "-o", "remount,ro", site.path(sub)], check=True)
                before = site.snapshot()
                error = self.assert_one_error(site, message)
                self.assertIn("read-only file system", error)
                self.assert_unchanged(before, site.snapshot(),
                                      ignore=["config.json"] if sub == "config" else [])


class FileSystemTest(Case):
    """Directories and files the program may not or cannot use."""

    def test_unusable_paths(self):
        def ro_config_dir(site):
            os.mkdir(site.path("etc"))
            shutil.move(site.path("config.json"), site.path("etc/config.json"))
            site.env["ORVA_CONFIGFILE"] = site.path("etc/config.json")
            site.as_nobody()
            os.chmod(site.path("etc"), 0o555)

        def unreadable_config(site):
            site.as_nobody()
            os.chmod(site.path("config.json"), 0)

        def config_is_dir(site):
            os.remove(site.path("config.json"))
            os.mkdir(site.path("config.json"))

        def ro_db_dir(site):
            site.as_nobody()
            os.chmod(site.path("config"), 0o555)

        def unreadable_db(site):
            site.as_nobody()
            os.chmod(site.path("config/db.json"), 0)

        def db_is_dir(site):
            os.remove(site.path("config/db.json"))
            os.mkdir(site.path("config/db.json"))

        # A FIFO nobody writes to would block a plain open for ever.
        def config_is_fifo(site):
            os.remove(site.path("config.json"))
            os.mkfifo(site.path("config.json"))

        def db_is_fifo(site):
            os.remove(site.path("config/db.json"))
            os.mkfifo(site.path("config/db.json"))

        # A device is no database. /dev/null rather than the endless /dev/zero,
        # so that a regression cannot fill the disk or the memory.
        def db_is_device(site):
            os.remove(site.path("config/db.json"))
            os.symlink("/dev/null", site.path("config/db.json"))

        # (name, set-up, "nobody": run unprivileged / "root": needs root,
        #  ERROR message, error text, config rewritten)
        cases = (
            ("read-only configuration directory", ro_config_dir, "nobody",
             "Loading configuration failed", "permission denied", False),
            ("unreadable configuration", unreadable_config, "nobody",
             "Loading configuration failed", "permission denied", False),
            ("configuration is a directory", config_is_dir, None,
             "Loading configuration failed", "is a directory", False),
            ("configuration is a FIFO", config_is_fifo, None,
             "Loading configuration failed", "not a regular file", False),
            ("read-only database directory", ro_db_dir, "nobody",
             "Creating backup file failed", "permission denied", True),
            ("unreadable database", unreadable_db, "nobody",
             "Creating backup file failed", "permission denied", True),
            ("database is a directory", db_is_dir, None,
             "Creating backup file failed", "open ./config/db.json: not a regular file", True),
            ("database is a FIFO", db_is_fifo, None,
             "Creating backup file failed", "not a regular file", True),
            ("database is a device", db_is_device, None,
             "Creating backup file failed", "not a regular file", True),
        )
        for name, setup, needs, message, cause, rewritten in cases:
            with self.subTest(name):
                if needs and not is_root():
                    print("skipped %r: needs root" % name)
                    continue
                site = Site(self)
                site.fake_ffmpeg()
                setup(site)
                before = site.snapshot()
                error = self.assert_one_error(site, message)
                self.assertIn(cause, error)
                self.assert_unchanged(before, site.snapshot(),
                                      ignore=["config.json"] if rewritten else [])

    def test_backup_path_is_a_directory(self):
        site = Site(self)
        site.fake_ffmpeg()
        os.mkdir(site.path("config/db_ff4.json"))
        before = site.snapshot()
        code, lines, _ = self.run_clean(site)
        # No backup exists, so the migration is not done: claiming it is
        # (status 0) leaves the database unmigrated for good.
        self.assertEqual((code, [l["level"] for l in lines]), (1, ["ERROR"]))
        self.assert_unchanged(before, site.snapshot(), ignore=["config.json"])

    def test_linked_files_stay_links(self):
        # Installations keep the database or the configuration on another
        # volume behind a link; the program writes through the link so that
        # the layout stays and the server reads what was written.
        site = Site(self)
        site.fake_ffmpeg()
        os.mkdir(site.path("volume"))
        db = site.read("config/db.json")
        shutil.move(site.path("config/db.json"), site.path("volume/db.json"))
        os.symlink("../volume/db.json", site.path("config/db.json"))
        shutil.move(site.path("config.json"), site.path("volume/config.json"))
        os.symlink(site.path("volume/config.json"), site.path("config.json"))

        code, lines, _ = self.run_clean(site)
        self.assertEqual((code, lines[-1]["msg"]), (0, "Completed"), lines)
        self.assertEqual(os.readlink(site.path("config/db.json")), "../volume/db.json")
        self.assertEqual(os.readlink(site.path("config.json")), site.path("volume/config.json"))
        self.assertEqual(site.read("config/db_ff4.json"), db)
        self.assertEqual(site.read("volume/db.json").count(b'"-timeout"'), migrated_count(db))
        self.assertEqual(json.loads(site.read("volume/config.json"))["version"], 3)
        self.assertEqual(sorted(os.listdir(site.path("volume"))), ["config.json", "db.json"])
        self.assertEqual(sorted(os.listdir(site.path("config"))), ["db.json", "db_ff4.json"])

        # A dangling link is replaced, never followed: following it would
        # create a file wherever it points.
        os.remove(site.path("config.json"))
        os.symlink(site.path("volume/elsewhere/config.json"), site.path("config.json"))
        os.mkdir(site.path("volume/elsewhere"))
        code, lines, _ = self.run_clean(site)
        self.assertEqual((code, lines[-1]["msg"]), (0, "Migration already done"), lines)
        self.assertFalse(os.path.islink(site.path("config.json")))
        self.assertEqual(json.loads(site.read("config.json"))["version"], 3)
        self.assertEqual(os.listdir(site.path("volume/elsewhere")), [])


def nested(depth):
    return "[" * depth + "]" * depth


# (name, text after the version line, line of the fault). Line 1 is "{",
# line 2 the version; the fault sits on the line given.
SYNTAX_ERRORS = (
    ("unterminated string", '    "x": "abc\\"', 3),
    ("bad escape", '    "x": "a\\qb"\n}', 3),
    ("bad unicode escape", '    "x": "\\u12g4"\n}', 3),
    ("bad number", '    "x": 1.e5\n}', 3),
    ("leading zero", '    "x": 012\n}', 3),
    ("missing colon", '    "x" 1\n}', 3),
    ("missing comma", '    "x": 1\n    "y": 2\n}', 4),
    ("missing comma in array", '    "x": [1\n        2]\n}', 4),
    ("trailing comma", '    "x": 1,\n}', 4),
    ("trailing comma in array", '    "x": [1,\n    ]\n}', 4),
    ("bare word", '    "x": yes\n}', 3),
    ("trailing content", '    "x": 1\n}\n{}', 5),
    ("raw NUL in a string", '    "x": "a\0b"\n}', 3),
    ("NUL after the document", '    "x": 1\n}\n\0', 5),
    ("byte not UTF-8 outside a string", b'    "x": \xe9\n}', 3),
    ("bad digits after a high surrogate", '    "x": "\\ud800\\u12x4"\n}', 3),
    ("text after a large number", '    "x": 1e400x\n}', 3),
    ("nested 100000 deep", '    "x": %s\n}' % nested(100_000), 3),
)


class HostileInputTest(Case):
    """Malformed, deep and large JSON in both files."""

    def check_syntax_errors(self, version, file, message):
        for name, rest, line in SYNTAX_ERRORS + (("empty file", None, 1),):
            with self.subTest(name):
                site = Site(self)
                site.fake_ffmpeg()
                if rest is None:
                    text = b""
                else:
                    if isinstance(rest, str):
                        rest = rest.encode()
                    text = b'{\n    "version": %d,\n' % version + rest
                site.write(file, text)
                before = site.snapshot()
                error = self.assert_one_error(site, message)
                m = POSITION.search(error)
                self.assertIsNotNone(m, error[:300])
                got_line, char = int(m.group(1)), int(m.group(2))
                lines = text.split(b"\n")
                self.assertEqual(got_line, line, error[:300])
                self.assertLessEqual(char, len(lines[line - 1]) + 1, error[:300])
                if text:
                    self.assertGreaterEqual(char, 1)
                self.assertLess(len(error), 1000)  # the input is not quoted back whole
                self.assert_unchanged(before, site.snapshot(),
                                      ignore=[] if file == "config.json" else ["config.json"])

    def test_broken_configuration(self):
        self.check_syntax_errors(3, "config.json", "Loading configuration failed")

    def test_broken_database(self):
        self.check_syntax_errors(4, "config/db.json", "Loading database failed")

    def test_broken_configuration_without_file_name(self):
        # A bare name keeps its temporary beside it in the working directory.
        site = Site(self)
        site.fake_ffmpeg()
        site.write("config.json", '{\n    "version": 3,\n    "name": \n}')
        site.env["ORVA_CONFIGFILE"] = "config.json"
        before = site.snapshot()
        error = self.assert_one_error(site, "Loading configuration failed")
        self.assertIn("failed to read JSON from 'config.json': syntax error at line 4", error)
        self.assert_unchanged(before, site.snapshot())

    def test_large_strings_and_escapes(self):
        # 10 MB texts with every kind of character the writer has to escape
        # or keep, and NUL characters written as escapes, survive both files.
        unit = 'a<b>&c"d\\e\nf\tg\u00e9\u2028\u2029\U0001F600\0/'
        big = unit * (10_000_000 // len(unit.encode()))
        site = Site(self)
        site.fake_ffmpeg()
        cfg = json.loads(base_config())
        cfg["name"] = big
        cfg["storage"]["disk"]["cache"]["types"]["allow"] = [big[:100], "\0", ""]
        site.write("config.json", json.dumps(cfg, indent=2))
        db = json.loads(site.read("config/db.json"))
        proc = next(p for p in db["process"].values() if p)
        proc["reference"] = big
        proc["config"]["options"] = [big, "\0", "x\0y"]
        db["metadata"]["system"] = {"ui": big, "\0key": [big[:10]]}
        original = json.dumps(db, indent=4).encode()
        site.write("config/db.json", original)

        code, lines, _ = self.run_clean(site)
        self.assertEqual((code, lines[-1]["msg"]), (0, "Completed"), lines[:3])
        self.assertEqual(site.read("config/db_ff4.json"), original)
        got = json.loads(site.read("config/db.json"))
        want = json.loads(original)
        for p in want["process"].values():
            for inp in (p or {}).get("config", {}).get("input") or []:
                if re.match(r"rtsps?://", inp["address"]) and inp["options"]:
                    inp["options"] = ["-timeout" if o == "-stimeout" else o
                                      for o in inp["options"]]
        self.assertTrue(got == want, "database content changed beyond the options")
        written = json.loads(site.read("config.json"))
        self.assertTrue(written["name"] == big, "configuration name changed")
        self.assertEqual(written["storage"]["disk"]["cache"]["types"]["allow"],
                         [big[:100], "\0", ""])
        self.assertNotIn(b"<", site.read("config.json"))

    def test_text_the_server_reads(self):
        # Broken text reads as U+FFFD (one per byte that is not UTF-8, one per
        # surrogate escape without its other half), keys match in the Unicode
        # sense (long s, Kelvin sign), and a number beyond a double is skipped
        # under a key that matches no field. Both files are written back with
        # the replacement characters.
        site = Site(self)
        site.fake_ffmpeg()
        cfg = json.loads(base_config())
        storage = cfg["storage"]
        cfg["name"] = "@name@"
        text = json.dumps(cfg, indent=4).encode()
        text = text.replace(b'"@name@"', b'"caf\xe9 \\udc00\xe2\x82 \\ud83d"')
        text = text.replace(b'"storage":', b'"\xc5\xbftorage":', 1)
        text = text.replace(b'"version": 3,', b'"version": 3, "extra": [1e400, -1E+999],', 1)
        site.write("config.json", text)

        db = site.read("config/db.json")
        db = db.replace(b'"reference": "lobby"', b'"reference": "lob\xe9by \\ud800!"', 1)
        db = db.replace(b'{"id": "in", "address":', b'{"id": "in", "addre\xc5\xbf\xc5\xbf":', 1)
        db = db.replace(b'"order": "start"', b'"order": "start", "\xe2\x84\xaa": 1e400', 1)
        site.write("config/db.json", db)

        code, lines, _ = self.run_clean(site)
        self.assertEqual((code, lines[-1]["msg"]), (0, "Completed"), lines[:3])
        self.assertEqual(site.read("config/db_ff4.json"), db)

        fffd = "\ufffd"
        written = site.read("config.json")
        self.assertIn(("caf%s %s%s%s %s" % ((fffd,) * 5)).encode(), written)
        got = json.loads(written)
        self.assertEqual(got["name"], "caf%s %s%s%s %s" % ((fffd,) * 5))
        self.assertEqual(got["storage"], storage)
        self.assertNotIn("extra", got)

        written = site.read("config/db.json")
        self.assertIn(("lob%sby %s!" % (fffd, fffd)).encode(), written)
        lobby = json.loads(written)["process"]["cam-lobby"]
        self.assertEqual(lobby["reference"], "lob%sby %s!" % (fffd, fffd))
        self.assertEqual(list(lobby), ["id", "reference", "config", "created_at", "order"])
        first = lobby["config"]["input"][0]
        self.assertEqual(first["address"], "rtsp://10.0.0.21:554/stream1")
        self.assertEqual(first["options"], ["-rtsp_transport", "tcp", "-timeout", "5000000"])

    def test_deep_nesting_in_valid_places(self):
        # Deep values where any JSON value is allowed (metadata, a key the
        # configuration does not know) are refused with a position, not by
        # running out of stack.
        site = Site(self)
        site.fake_ffmpeg()
        cfg = base_config().decode()
        site.write("config.json", cfg[:-1] + ',\n"extra": ' + nested(100_000) + "\n}")
        before = site.snapshot()
        error = self.assert_one_error(site, "Loading configuration failed")
        self.assertRegex(error, POSITION)
        self.assert_unchanged(before, site.snapshot())

        site = Site(self)
        site.fake_ffmpeg()
        db = json.loads(site.read("config/db.json"))
        db["metadata"]["system"] = {"deep": "@"}
        site.write("config/db.json",
                   json.dumps(db, indent=4).replace('"@"', "{\"a\": " * 100_000 + "1" +
                                                    "}" * 100_000))
        before = site.snapshot()
        error = self.assert_one_error(site, "Loading database failed")
        self.assertRegex(error, POSITION)
        self.assert_unchanged(before, site.snapshot(), ignore=["config.json"])

        # A depth a real server writes goes through untouched.
        site = Site(self)
        site.fake_ffmpeg()
        db["metadata"]["system"] = {"deep": "@"}
        site.write("config/db.json",
                   json.dumps(db, indent=4).replace('"@"', nested(500)))
        code, lines, _ = self.run_clean(site)
        self.assertEqual((code, lines[-1]["msg"]), (0, "Completed"))
        written = re.sub(rb"\s", b"", site.read("config/db.json"))
        self.assertIn(b'"deep":' + nested(500).encode() + b"}", written)


SECRETS = {
    # variable: (path in the file, environment name, distinctive text)
    "api.auth.password": (("api", "auth", "password"), "ORVA_API_AUTH_PASSWORD",
                          "Pw-Qx7rT1-api"),
    "api.auth.jwt.secret": (("api", "auth", "jwt", "secret"), "ORVA_API_AUTH_JWT_SECRET",
                            "Jw-Lm4zK9-jwt"),
    "storage.memory.auth.password": (("storage", "memory", "auth", "password"),
                                     "ORVA_STORAGE_MEMORY_AUTH_PASSWORD", "Mf-Hb2vN5-mem"),
    "rtmp.token": (("rtmp", "token"), "ORVA_RTMP_TOKEN", "Rt-Yc8sD3-rtmp"),
    "srt.passphrase": (("srt", "passphrase"), "ORVA_SRT_PASSPHRASE", "Sp-Wg6fJ0-srtpass"),
    "srt.token": (("srt", "token"), "ORVA_SRT_TOKEN", "St-Ue1aP7-srt"),
    "service.token": (("service", "token"), "ORVA_SERVICE_TOKEN", "Sv-Oi9eG4-svc"),
}

# Other variables that make validation fail (and name secret-adjacent
# variables in their messages).
INVALID = {
    "ORVA_API_AUTH_ENABLE": "true",  # without a user name
    "ORVA_API_AUTH_USERNAME": "",
    "ORVA_STORAGE_MEMORY_AUTH_USERNAME": "",  # password set, user name empty
    "ORVA_SERVICE_ENABLE": "true",
    "ORVA_SERVICE_URL": "",
    "ORVA_RTMP_ENABLE_TLS": "true",  # without TLS and RTMP
    "ORVA_SRT_ENABLE": "true",
    "ORVA_PLAYOUT_ENABLE": "true",
}


def set_path(doc, path, value):
    for key in path[:-1]:
        doc = doc[key]
    doc[path[-1]] = value


class SecretTest(Case):
    def assert_no_secret(self, site, texts):
        proc = site.run()
        self.assertEqual(proc.returncode, 1)
        out = proc.stdout + proc.stderr
        for text in texts:
            self.assertNotIn(text.encode(), out)
        return proc.stderr.decode()

    def test_secrets_stay_out_of_the_log(self):
        texts = [s[2] for s in SECRETS.values()]
        for source in ("file", "environment", "older environment name"):
            with self.subTest(source):
                site = Site(self)
                site.fake_ffmpeg()
                cfg = json.loads(base_config())
                if source == "file":
                    for path, _, text in SECRETS.values():
                        set_path(cfg, path, text)
                elif source == "environment":
                    for _, env, text in SECRETS.values():
                        site.env[env] = text
                else:
                    site.env["VK_PASSWORD"] = texts[0]
                    set_path(cfg, ("api", "auth", "password"), "")
                site.write("config.json", json.dumps(cfg))
                os.chmod(site.path("config.json"), 0o644)
                site.env.update(INVALID)
                err = self.assert_no_secret(site, texts)
                lines = [parse_line(l) for l in err.splitlines()]
                self.assertEqual(lines[0]["msg"], "The configuration contains errors")
                named = {l.get("variable") for l in lines[1:]}
                self.assertTrue({"api.auth.enable", "storage.memory.auth.enable",
                                 "service.url", "playout.min_port"} <= named, named)
                # Written back with the mode it had.
                self.assertEqual(stat.S_IMODE(os.stat(site.path("config.json")).st_mode),
                                 0o644)
                written = json.loads(site.read("config.json"))
                if source == "file":  # written back as they were
                    for path, _, text in SECRETS.values():
                        doc = written
                        for key in path:
                            doc = doc[key]
                        self.assertEqual(doc, text)

    def test_secrets_in_a_file_that_cannot_be_read(self):
        text = SECRETS["api.auth.password"][2]
        number = "98765432123"
        for name, body, secret in (
                ("syntax error after the secret", '"password": "%s" "x"' % text, text),
                ("unterminated secret", '"password": "%s' % text, text),
                ("secret of the wrong type", '"password": ["%s"]' % text, text),
                ("secret as a number", '"password": %s' % number, number),
                ("secret as a bad number", '"password": %s.' % number, number)):
            with self.subTest(name):
                site = Site(self)
                site.fake_ffmpeg()
                site.write("config.json",
                           '{"version": 3, "api": {"auth": {%s}}}' % body)
                err = self.assert_no_secret(site, [secret])
                self.assertIn('msg="Loading configuration failed"', err)


def take_run_name():
    """Gives the test's process the run's command name, for as long as it
    holds a lock as another run would: a holder is called another run only
    when it is one. Returns the name to give back."""
    with open("/proc/self/comm", "r+") as comm:
        name = comm.read().rstrip("\n")
        comm.seek(0)
        comm.write("orva-migrate")
    return name


def give_back_name(name):
    with open("/proc/self/comm", "w") as comm:
        comm.write(name)


class ConcurrentRunTest(Case):
    """Two runs on one database directory at the same time."""

    WAITING = b'msg="Waiting for another run to finish"'

    def test_second_run_waits_and_then_finds_the_migration_done(self):
        # What a finished first run leaves: the migrated database.
        ref = Site(self)
        ref.fake_ffmpeg()
        self.assertEqual(self.run_clean(ref)[0], 0)
        migrated = ref.read("config/db.json")

        site = Site(self)
        site.fake_ffmpeg()
        original = site.read("config/db.json")
        # The test is the first run: it holds the lock on the directory.
        first = os.open(site.path("config"), os.O_RDONLY | os.O_DIRECTORY)
        name = take_run_name()
        try:
            fcntl.flock(first, fcntl.LOCK_EX | fcntl.LOCK_NB)
            proc = subprocess.Popen([BINARY], cwd=site.dir, env=site.env,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)
            self.addCleanup(proc.wait)
            self.addCleanup(proc.kill)
            err = self.read_until(proc, self.WAITING, 30)
            self.assertIn(self.WAITING, err, "the second run did not wait for the lock")
            self.assertIsNone(proc.poll())
            self.assertFalse(os.path.exists(site.path("config/db_ff4.json")))
            # The first run backs up and stores the database, then ends.
            site.write("config/db_ff4.json", original)
            site.write("config/db.json", migrated)
        finally:
            os.close(first)
            give_back_name(name)
        out, rest = proc.communicate(timeout=30)
        self.assertEqual((proc.returncode, out), (0, b""), (err + rest).decode())
        lines = [parse_line(l) for l in (err + rest).decode().splitlines()]
        self.assertEqual([(l["level"], l["msg"]) for l in lines],
                         [("INFO", "Waiting for another run to finish"),
                          ("INFO", "Migration already done")])
        self.assertEqual(lines[0]["dir"], "./config")
        self.assertEqual(site.read("config/db_ff4.json"), original)
        self.assertEqual(site.read("config/db.json"), migrated)

    def test_backup_that_appears_during_the_copy_is_kept(self):
        # Where the directory cannot be locked (some network file systems),
        # a second run may put its backup in place while this one copies.
        if os.environ.get("ORVA_TEST_CRASH_POINTS") != "1":
            self.skipTest("needs a build with crash points")
        site = Site(self)
        site.fake_ffmpeg()
        original = site.read("config/db.json")
        env = dict(site.env, ORVA_CRASH_AT="before-rename:db_ff4.json",
                   ORVA_CRASH_SIGNAL="STOP")
        proc = subprocess.Popen([BINARY], cwd=site.dir, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(proc.wait)
        self.addCleanup(proc.kill)
        self.assertTrue(self.wait_stopped(proc.pid, 30), "the run never reached its pause")
        theirs = b'{"the other run": "backup"}'
        site.write("config/db_ff4.json", theirs)
        os.kill(proc.pid, signal.SIGCONT)
        out, err = proc.communicate(timeout=30)
        self.assertEqual(proc.returncode, 1, err.decode())
        self.assertIn(b'msg="Creating backup file failed"', err)
        self.assertIn(b"file exists", err)
        self.assertEqual(site.read("config/db_ff4.json"), theirs)
        self.assertEqual(site.read("config/db.json"), original)

    def test_the_directory_stays_locked_until_the_database_is_stored(self):
        if os.environ.get("ORVA_TEST_CRASH_POINTS") != "1":
            self.skipTest("needs a build with crash points")
        site = Site(self)
        site.fake_ffmpeg()
        env = dict(site.env, ORVA_CRASH_AT="before-rename:db.json", ORVA_CRASH_SIGNAL="STOP")
        proc = subprocess.Popen([BINARY], cwd=site.dir, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(proc.wait)
        self.addCleanup(proc.kill)
        self.assertTrue(self.wait_stopped(proc.pid, 30), "the run never reached its pause")
        other = os.open(site.path("config"), os.O_RDONLY | os.O_DIRECTORY)
        try:
            with self.assertRaises(BlockingIOError, msg="the paused run holds no lock"):
                fcntl.flock(other, fcntl.LOCK_EX | fcntl.LOCK_NB)
        finally:
            os.close(other)
        os.kill(proc.pid, signal.SIGCONT)
        out, err = proc.communicate(timeout=30)
        self.assertEqual((proc.returncode, out), (0, b""), err.decode())
        # The run's end gives the lock back.
        other = os.open(site.path("config"), os.O_RDONLY | os.O_DIRECTORY)
        try:
            fcntl.flock(other, fcntl.LOCK_EX | fcntl.LOCK_NB)
        finally:
            os.close(other)

    class Held:
        """The lock a run takes on a directory or a file, held by the test
        as another run would hold it."""

        def __init__(self, path):
            self.fd = os.open(path, os.O_RDONLY)
            fcntl.flock(self.fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            self.name = take_run_name()

        def release(self):
            if self.fd is not None:
                os.close(self.fd)
                give_back_name(self.name)
            self.fd = None

    def hold_lock(self, path):
        held = self.Held(path)
        self.addCleanup(held.release)
        return held

    def start(self, site, *args):
        proc = subprocess.Popen([BINARY, *args], cwd=site.dir, env=site.env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        self.addCleanup(proc.wait)
        self.addCleanup(proc.kill)
        return proc

    def test_second_run_reads_the_configuration_the_first_wrote(self):
        # An ordinary file, replaced by rename, is guarded by its directory's
        # lock; a file mounted on its own (a container's single-file volume,
        # rewritten in place) by the lock on the file, which runs in other
        # containers, with other directories, share.
        for mounted in (False, True):
            with self.subTest(mounted=mounted):
                if mounted and not is_root():
                    self.skipTest("binding a file needs root")
                site = Site(self)
                site.fake_ffmpeg("4.4.2")
                path = site.path("config.json")
                if mounted:
                    subprocess.run(["mount", "--bind", path, path], check=True)
                    site.mounts.append(path)
                first = self.hold_lock(path if mounted else site.dir)
                proc = self.start(site)
                err = self.read_until(proc, self.WAITING, 30)
                self.assertIn(self.WAITING, err, "the second run did not wait for the lock")
                waiting = parse_line(err.decode().splitlines()[0])
                self.assertEqual(waiting.get("file" if mounted else "dir"),
                                 path if mounted else site.dir)
                self.assertEqual(waiting["pid"], str(os.getpid()))
                # The first run writes its configuration, in place when
                # mounted, and lets go.
                cfg = json.loads(base_config())
                cfg["name"] = "written by the first run"
                if mounted:
                    with open(path, "r+b") as f:
                        f.write(json.dumps(cfg).encode())
                        f.truncate()
                else:
                    site.write("config.json.new", json.dumps(cfg))
                    os.rename(site.path("config.json.new"), path)
                first.release()
                out, rest = proc.communicate(timeout=30)
                self.assertEqual((proc.returncode, out), (0, b""), (err + rest).decode())
                self.assertEqual(json.loads(site.read("config.json"))["name"],
                                 "written by the first run")

    def test_lock_timeout_names_the_lock_and_its_holder(self):
        # The configuration's directory (the site), and the database's.
        for held, version, errors in (
                ("", "4.4.2", ["Timed out waiting for another run to finish",
                               "Loading configuration failed"]),
                ("config", "5.1.4", ["Timed out waiting for another run to finish"])):
            with self.subTest(held=held or "configuration"):
                site = Site(self)
                site.fake_ffmpeg(version)
                before = site.snapshot()
                lock = self.hold_lock(site.path(held) if held else site.dir)
                started = time.monotonic()
                proc = self.start(site, "--lock-timeout", "1s")
                out, err = proc.communicate(timeout=30)
                self.assertGreaterEqual(time.monotonic() - started, 1)
                lock.release()
                lines = [parse_line(l) for l in err.decode().splitlines()]
                self.assertEqual((proc.returncode, out), (1, b""), err.decode())
                self.assertEqual([l["msg"] for l in lines if l["level"] == "ERROR"], errors)
                self.assertEqual(lines[0]["msg"], "Waiting for another run to finish")
                timed_out = [l for l in lines if l["level"] == "ERROR"][0]
                self.assertEqual(timed_out["dir"], "./config" if held else site.dir)
                self.assertEqual(timed_out["pid"], str(os.getpid()))
                self.assertIn("held by process %d" % os.getpid(), timed_out["error"])
                # Waiting for the database, the run has written the
                # configuration back already (only its created_at changes).
                self.assert_unchanged(before, site.snapshot(),
                                      ignore=["config.json"] if held else [])

    def test_bad_lock_timeout_is_a_usage_error(self):
        site = Site(self)
        site.fake_ffmpeg()
        before = site.snapshot()
        for value in ("5", "-1s", "1.5h", ""):
            proc = subprocess.run([BINARY, "--lock-timeout", value], cwd=site.dir, env=site.env,
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
            self.assertEqual((proc.returncode, proc.stdout), (1, b""), value)
            self.assertTrue(proc.stderr.startswith(b"orva-migrate: --lock-timeout "), proc.stderr)
        self.assert_unchanged(before, site.snapshot())

    def test_check_reports_another_run_in_progress(self):
        # Killed between the backup and the store, a run leaves what the
        # check would call an interrupted migration; while a run holds a
        # lock it is one in progress.
        for held, field, shown in (("", "dir", None), ("config.json", "file", None),
                                   ("config", "dir", "./config")):
            with self.subTest(held=held or "site"):
                site = Site(self)
                site.fake_ffmpeg()
                shutil.copy(site.path("config/db.json"), site.path("config/db_ff4.json"))
                before = site.snapshot()
                path = site.path(held) if held else site.dir
                lock = self.hold_lock(path)
                proc = subprocess.run([BINARY, "--check"], cwd=site.dir, env=site.env,
                                      stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
                lines = [parse_line(l) for l in proc.stderr.decode().splitlines()]
                self.assertEqual(proc.returncode, 1, proc.stderr.decode())
                self.assertEqual([(l["level"], l["msg"]) for l in lines if l["level"] != "INFO"],
                                 [("ERROR", "Another run is in progress")])
                self.assertNotIn("Interrupted migration would be resumed",
                                 [l["msg"] for l in lines])
                self.assertEqual(lines[-1][field], shown or path)
                self.assertEqual(lines[-1]["pid"], str(os.getpid()))
                self.assert_unchanged(before, site.snapshot())
                # The check keeps no lock of its own.
                lock.release()
                self.hold_lock(path).release()

    def hold_elsewhere(self, path, inherited):
        """The lock on `path` held by sleep(1), another program: taken by a
        child of the test that execs it, or, `inherited`, taken by a child
        that forks sleep with the descriptor and exits. Returns the pids of
        the process that took the lock and of the one holding it now."""
        ready_r, ready_w = os.pipe()
        taker = os.fork()
        if taker == 0:
            try:
                os.close(ready_r)
                fd = os.open(path, os.O_RDONLY)
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                os.set_inheritable(fd, True)
                holder = os.fork() if inherited else 0
                if holder:
                    os.write(ready_w, b"%d" % holder)
                    os._exit(0)
                os.close(ready_w)
                os.execv("/bin/sleep", ["sleep", "600"])
            finally:
                os._exit(127)
        os.close(ready_w)
        with os.fdopen(ready_r, "rb") as ready:
            # The pipe ends once the holder has closed it and the taker is
            # gone or has turned into sleep.
            holder = int(ready.read() or taker)
        if inherited:
            os.waitpid(taker, 0)
        else:
            self.addCleanup(os.waitpid, taker, 0)
        self.addCleanup(os.kill, holder, signal.SIGKILL)
        return taker, holder

    def test_the_lines_name_a_holder_that_is_not_another_run(self):
        for inherited in (False, True):
            with self.subTest(inherited=inherited):
                site = Site(self)
                site.fake_ffmpeg()
                taker, holder = self.hold_elsewhere(site.path("config"), inherited)
                how = "by sleep (pid %d)" % holder
                if inherited:
                    self.assertNotEqual(taker, holder)
                    how += " through a descriptor inherited from pid %d, which has exited" % taker
                check = subprocess.run([BINARY, "--check"], cwd=site.dir, env=site.env,
                                       stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
                run = subprocess.run([BINARY, "--lock-timeout", "1s"], cwd=site.dir, env=site.env,
                                     stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
                for proc, msg in ((check, "The lock is held " + how),
                                  (run, "Timed out waiting for the lock held " + how)):
                    lines = [parse_line(l) for l in proc.stderr.decode().splitlines()]
                    self.assertEqual(proc.returncode, 1, proc.stderr.decode())
                    errors = [l for l in lines if l["level"] == "ERROR"]
                    self.assertEqual([l["msg"] for l in errors], [msg], proc.stderr.decode())
                    self.assertEqual(errors[0]["pid"], str(holder))
                    self.assertEqual(errors[0]["holder"], "sleep")
                    self.assertEqual(errors[0].get("holder_exited"),
                                     str(taker) if inherited else None)
                    self.assertNotIn("another run", proc.stderr.decode())

    @staticmethod
    def wait_stopped(pid, timeout):
        """Whether process `pid` is stopped by a signal within `timeout` seconds."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with open("/proc/%d/stat" % pid) as f:
                # The state follows the command name, which is in parentheses.
                if f.read().rsplit(")", 1)[1].split()[0] == "T":
                    return True
            time.sleep(0.01)
        return False

    @staticmethod
    def read_until(proc, text, timeout):
        """What `proc` wrote on stderr until `text` came or `timeout` passed."""
        got = b""
        deadline = time.monotonic() + timeout
        fd = proc.stderr.fileno()
        while text not in got:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                break
            chunk = os.read(fd, 4096)
            if not chunk:
                break
            got += chunk
        return got


class LimitTest(Case):
    """A file-size limit, and a database cut short while it is read."""

    @staticmethod
    def file_size_limit(limit):
        return lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    def test_file_size_limit_between_old_and_new_size(self):
        def config_created(site):
            os.remove(site.path("config.json"))  # the defaults are written
            return 1024, "Loading configuration failed", []

        def database_grows(site):
            # Stored with indentation, the compact file grows: its backup
            # fits under the limit, the new database does not.
            db = json.dumps(json.loads(small_db(100_000)), separators=(",", ":"))
            site.write("config/db.json", db)
            # The configuration is written again as it was, but for its
            # creation time.
            return len(db) + 1, "Storing database failed", ["config.json"]

        for prepare in (config_created, database_grows):
            with self.subTest(prepare.__name__):
                site = Site(self)
                site.fake_ffmpeg()
                limit, message, ignore = prepare(site)
                site.preexec = self.file_size_limit(limit)
                before = site.snapshot()
                error = self.assert_one_error(site, message)
                self.assertIn("file too large", error)
                self.assert_unchanged(before, site.snapshot(), ignore)

    def test_database_cut_short_while_read(self):
        if os.environ.get("ORVA_TEST_CRASH_POINTS") != "1":
            self.skipTest("needs a build with crash points")
        site = Site(self)
        site.fake_ffmpeg()
        # A few pages. The backup is copied on another thread meanwhile; a
        # file this small is copied in one short step, wholly before the
        # cut or after it (the copy keeps no length of its own to check).
        db = small_db(40_000)
        site.write("config/db.json", db)
        env = dict(site.env, ORVA_CRASH_AT="before-read:db.json", ORVA_CRASH_SIGNAL="STOP")
        proc = subprocess.Popen([BINARY], cwd=site.dir, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(proc.wait)
        self.addCleanup(proc.kill)
        self.assertTrue(ConcurrentRunTest.wait_stopped(proc.pid, 30),
                        "the run never reached its pause")
        # At a page boundary, where a mapping of the file would end.
        cut = len(db) // 2 // PAGE * PAGE
        os.truncate(site.path("config/db.json"), cut)
        os.kill(proc.pid, signal.SIGCONT)
        out, err = proc.communicate(timeout=30)
        text = err.decode("utf-8", "replace")
        self.assertEqual((proc.returncode, out), (1, b""), text)
        lines = [parse_line(l) for l in text.splitlines()]
        errors = [l for l in lines if l["level"] == "ERROR"]
        self.assertEqual([l["msg"] for l in errors], ["Loading database failed"], text)
        self.assertIn("file cut short while it was read (%d of %d bytes)" % (cut, len(db)),
                      errors[0]["error"])
        # No temporary. The backup was copied before the cut (the original,
        # kept as the good copy) or after it (equal to the database, so
        # removed as after any failed load).
        names = sorted(os.listdir(site.path("config")))
        self.assertIn(names, (["db.json"], ["db.json", "db_ff4.json"]))
        if "db_ff4.json" in names:
            self.assertEqual(site.read("config/db_ff4.json"), db)
        self.assertEqual(site.read("config/db.json"), db[:cut])


class HostilePathTest(Case):
    """Names that another user controls: swapped while a run works on them,
    leading to root's files, or to files the kernel makes up."""

    SERVER = 1000
    SECRET = b'{"version": 4, "process": {}, "secret": "root only"}'

    def secret(self, site):
        """A file of root's, readable by root alone, outside the server's tree."""
        path = site.path("secret.json")
        site.write("secret.json", self.SECRET)
        os.chmod(path, 0o600)
        return path

    def paused(self, site, point):
        """A run started and stopped at crash point `point`."""
        if os.environ.get("ORVA_TEST_CRASH_POINTS") != "1":
            self.skipTest("needs a build with crash points")
        env = dict(site.env, ORVA_CRASH_AT=point, ORVA_CRASH_SIGNAL="STOP")
        proc = subprocess.Popen([BINARY], cwd=site.dir, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(proc.wait)
        self.addCleanup(proc.kill)
        self.assertTrue(ConcurrentRunTest.wait_stopped(proc.pid, 30),
                        "the run never reached " + point)
        return proc

    def test_a_name_swapped_for_a_link_between_read_and_write(self):
        # Paused after the new content is written (the file long read) and
        # just before the rename, the name is swapped for a link to root's
        # file: the run fails and writes nothing through it.
        cases = [(step, name, message)
                 for name, message in (("config.json", "Loading configuration failed"),
                                       ("db.json", "Storing database failed"))
                 for step in ("after-write", "before-rename")]
        for step, name, message in cases:
            with self.subTest(step=step, name=name):
                site = Site(self)
                site.fake_ffmpeg()
                secret = self.secret(site)
                rel = name if name == "config.json" else os.path.join("config", name)
                proc = self.paused(site, step + ":" + name)
                os.rename(site.path(rel), site.path(rel + ".read"))
                os.symlink(secret, site.path(rel))
                os.kill(proc.pid, signal.SIGCONT)
                _, err = proc.communicate(timeout=30)
                self.assertEqual(proc.returncode, 1, err.decode())
                lines = [parse_line(l) for l in err.decode().splitlines()]
                errors = [l for l in lines if l["level"] == "ERROR"]
                self.assertEqual([l["msg"] for l in errors], [message], lines)
                self.assertTrue(errors[0]["error"].endswith(
                    "./%s was replaced while it was being read" % rel
                    if name == "db.json" else
                    "%s was replaced while it was being read" % site.path(rel)), errors)
                self.assertEqual(site.read("secret.json"), self.SECRET)
                self.assertEqual(os.readlink(site.path(rel)), secret)
                strays = [n for n in os.listdir(os.path.dirname(site.path(rel)))
                          if n.startswith(name) and n not in (name, name + ".read")]
                self.assertEqual(strays, [])

    def test_the_temporary_swapped_before_an_in_place_write(self):
        # A single-file mount is rewritten in place from the temporary. Its
        # name, in the server's directory, is swapped for a link to root's
        # file while the run is paused: the bytes still come from the
        # temporary itself.
        if not is_root():
            self.skipTest("binding a file needs root")
        site = Site(self)
        site.fake_ffmpeg()
        secret = self.secret(site)
        path = site.path("config.json")
        subprocess.run(["mount", "--bind", path, path], check=True)
        site.mounts.append(path)
        proc = self.paused(site, "before-rename:config.json")
        temps = [n for n in os.listdir(site.dir) if re.fullmatch(r"config\.json\d+", n)]
        self.assertEqual(len(temps), 1, os.listdir(site.dir))
        os.remove(site.path(temps[0]))
        os.symlink(secret, site.path(temps[0]))
        os.kill(proc.pid, signal.SIGCONT)
        _, err = proc.communicate(timeout=30)
        self.assertEqual(proc.returncode, 0, err.decode())
        self.assertEqual(json.loads(site.read("config.json"))["version"], 3)
        self.assertEqual(site.read("secret.json"), self.SECRET)
        self.assertFalse(os.path.lexists(site.path(temps[0])))

    def test_links_laid_by_another_user_to_roots_files_are_refused_as_root(self):
        # The database directory and a configuration directory are uid
        # 1000's; a link there leads to a file of root's.
        if not is_root():
            self.skipTest("the rule is root's; needs root")
        for name in ("db.json", "config.json"):
            with self.subTest(name=name):
                site = Site(self)
                site.fake_ffmpeg()
                secret = self.secret(site)
                if name == "db.json":
                    link, message = site.path("config", "db.json"), "Creating backup file failed"
                else:
                    os.mkdir(site.path("user"))
                    link, message = site.path("user", "config.json"), "Loading configuration failed"
                    site.env["ORVA_CONFIGFILE"] = link
                directory = os.path.dirname(link)
                os.chown(directory, self.SERVER, self.SERVER)
                if os.path.lexists(link):
                    os.remove(link)
                os.symlink(secret, link)
                os.lchown(link, self.SERVER, self.SERVER)
                error = self.assert_one_error(site, message)
                self.assertIn("unsafe path for root: secret.json (uid 0) is reached "
                              "through uid 1000's directory or link", error)
                self.assertEqual(site.read("secret.json"), self.SECRET)
                self.assertEqual(sorted(os.listdir(directory)), [os.path.basename(link)])

    def test_files_of_procfs_are_no_data(self):
        # /proc/self/pagemap claims some hundreds of GiB; /proc/self/environ
        # holds the secrets of the environment.
        for target in ("/proc/self/pagemap", "/proc/self/environ"):
            for name in ("db.json", "config.json"):
                with self.subTest(target=target, name=name):
                    site = Site(self)
                    site.fake_ffmpeg()
                    site.env["ORVA_API_AUTH_PASSWORD"] = "s3cret-in-environ"
                    rel = name if name == "config.json" else os.path.join("config", name)
                    os.remove(site.path(rel))
                    os.symlink(target, site.path(rel))
                    message = ("Creating backup file failed" if name == "db.json"
                               else "Loading configuration failed")
                    error = self.assert_one_error(site, message)
                    self.assertTrue(error.endswith(": not a data file (procfs)"), error)
                    # No backup, no temporary.
                    self.assertEqual(os.listdir(site.path("config")), ["db.json"])
                    self.assertEqual(os.readlink(site.path(rel)), target)

    def test_a_configuration_file_name_near_the_limit(self):
        # The temporary's name takes ten random digits more.
        for length in (246, 250, 255):
            with self.subTest(length=length):
                site = Site(self)
                site.fake_ffmpeg()
                name = "c" * (length - 5) + ".json"
                os.rename(site.path("config.json"), site.path(name))
                site.env["ORVA_CONFIGFILE"] = site.path(name)
                for expected in ("Completed", "Migration already done", "Migration already done"):
                    code, lines, _ = self.run_clean(site)
                    self.assertEqual((code, lines[-1]["msg"]), (0, expected), lines)
                self.assertEqual(json.loads(site.read(name))["version"], 3)
                self.assertEqual(sorted(os.listdir(site.dir)),
                                 sorted(["bin", "config", "data", "mime.types", name]))


class HugeTest(Case):
    """A 1 GB database through the optimised program, with its peak memory."""

    SIZE = 1 << 30

    def test_one_gigabyte_database(self):
        if BUILD_TYPE.lower() != "release":
            self.skipTest("needs the optimised build (build type %r)" % BUILD_TYPE)
        work = tempfile.mkdtemp(prefix="orva-huge-", dir=WORK)
        self.addCleanup(shutil.rmtree, work)
        site = Site.__new__(Site)
        site._setup(work)
        site.write("config.json", base_config())
        site.fake_ffmpeg()
        started = time.monotonic()
        expected, digest = write_huge_db(site.path("config/db.json"), self.SIZE)
        size = os.path.getsize(site.path("config/db.json"))
        print("generated %d bytes in %.1f s" % (size, time.monotonic() - started))

        started = time.monotonic()
        proc = subprocess.Popen([BINARY], cwd=site.dir, env=site.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        _, status, usage = os.wait4(proc.pid, 0)
        elapsed = time.monotonic() - started
        err = proc.stderr.read().decode()
        proc.returncode = os.waitstatus_to_exitcode(status)
        peak = usage.ru_maxrss * 1024
        ratio = peak / size
        print("run: %.1f s, peak RSS %d bytes = %.2f x the file" % (elapsed, peak, ratio))
        self.assertEqual(proc.returncode, 0, err)
        # A slow disk may add "Still running" reports between the steps.
        self.assertEqual([m for m in (parse_line(l)["msg"] for l in err.splitlines())
                          if m != "Still running"],
                         ["Backup created", "Migrating processes ...",
                          "Migrating processes done", "Completed"])
        self.assertLessEqual(ratio, 2.5)

        out = site.path("config/db.json")
        with open(out, "rb") as f:
            self.assertEqual(f.read(20), b'{\n    "version": 4,\n')
        counts = count_tokens(out, [b'"-stimeout"', b'"-timeout"', b'"order": '])
        self.assertEqual(counts, expected)
        self.assertEqual(file_digest(site.path("config/db_ff4.json")), digest)


PID_FFMPEG = """#!/bin/sh
# A fake FFmpeg 5 that misbehaves on one option: `{option}` runs `{action}`
# after writing the pid that action will have to {pid_file}.
if [ "$1" = "{option}" ]; then
  echo $$ > {pid_file}
  exec {action}
fi
if [ "$1" = "-version" ]; then
  printf '%s\\n' 'ffmpeg version 5.1.4 Copyright (c) 2000-2024 the FFmpeg developers'
  exit 0
fi
exit 1
"""


def pid_fake(site, option, action):
    """Installs PID_FFMPEG; returns the file that will hold the pid."""
    pid_file = site.path("fake.pid")
    path = site.path("bin", "ffmpeg")
    site.write(path, PID_FFMPEG.format(option=option, action=action, pid_file=pid_file))
    os.chmod(path, 0o755)
    site.env["ORVA_FFMPEG_BINARY"] = path
    return pid_file


def read_pid(path, timeout=20):
    """The pid in `path` once a process has written it whole."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open(path) as f:
                text = f.read()
            if text.endswith("\n"):
                return int(text)
        except FileNotFoundError:
            pass
        time.sleep(0.01)
    raise AssertionError("no pid in %s after %d s" % (path, timeout))


def alive(pid):
    """Whether `pid` still runs (a zombie that nobody reaped yet counts as gone)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def kill_if_written(pid_file):
    """Kills what a test left running, if it got as far as saying its pid."""
    try:
        os.kill(read_pid(pid_file, timeout=0.1), signal.SIGKILL)
    except (AssertionError, ProcessLookupError):
        pass


def assert_gone(test, pid, what):
    deadline = time.monotonic() + 2
    while alive(pid) and time.monotonic() < deadline:
        time.sleep(0.02)
    if alive(pid):
        os.kill(pid, signal.SIGKILL)
        test.fail("%s (pid %d) outlived the run" % (what, pid))


class SignalTest(Case):
    """SIGTERM, SIGINT or SIGHUP while FFmpeg runs: it is stopped and reaped,
    and the tool ends by the signal (128 + n in a shell)."""

    def test_signal_while_ffmpeg_runs(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(sig.name):
                site = Site(self)
                pid_file = pid_fake(site, "-version", "sleep 60")
                proc = subprocess.Popen([BINARY], cwd=site.dir, env=site.env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
                fake = read_pid(pid_file)
                proc.send_signal(sig)
                try:
                    out, err = proc.communicate(timeout=20)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.communicate()
                    self.fail("the tool did not end on %s" % sig.name)
                self.assertEqual(proc.returncode, -sig, err.decode("utf-8", "replace"))
                self.assertEqual(out, b"")
                assert_gone(self, fake, "the fake FFmpeg")
                self.assert_stop_line(err, sig, "nothing written")

    def assert_stop_line(self, err, sig, left):
        """The one ERROR line of a stop, last, in the layout of the others."""
        text = err.decode("utf-8", "replace")
        for line in text.splitlines():
            self.assertRegex(line, LOG_LINE, "stray output on stderr")
        lines = [parse_line(l) for l in text.splitlines()]
        self.assertEqual([l["msg"] for l in lines if l["level"] == "ERROR"],
                         ["Stopped by signal"], text)
        last = lines[-1]
        self.assertEqual((last["msg"], last["signal"], last["left"], last["from"], last["to"]),
                         ("Stopped by signal", sig.name, left, "ffmpeg4", "ffmpeg5"), text)

    def test_signal_reaches_what_a_wrapper_started(self):
        # An FFmpeg behind a wrapper script: the script waits for a child of
        # its own, which must not outlive the run either, also when it
        # ignores the signal the script dies of.
        stubborn = "#!/bin/sh\ntrap '' TERM INT HUP\nexec sleep 60\n"
        for sig, child in ((signal.SIGTERM, "sleep 60"), (signal.SIGINT, "sleep 60"),
                           (signal.SIGTERM, "stubborn")):
            with self.subTest(sig=sig.name, child=child):
                site = Site(self)
                site.write("bin/stubborn", stubborn)
                os.chmod(site.path("bin/stubborn"), 0o755)
                child_file = site.path("child.pid")
                self.addCleanup(kill_if_written, child_file)
                command = site.path("bin/stubborn") if child == "stubborn" else child
                pid_fake(site, "-version",
                         "sh -c '%s & echo $! > %s; wait'" % (command, child_file))
                proc = subprocess.Popen([BINARY], cwd=site.dir, env=site.env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
                grandchild = read_pid(child_file)
                proc.send_signal(sig)
                try:
                    _, err = proc.communicate(timeout=20)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.communicate()
                    self.fail("the tool did not end on %s" % sig.name)
                self.assertEqual(proc.returncode, -sig, err.decode("utf-8", "replace"))
                assert_gone(self, grandchild, "the wrapper's child")
                self.assert_stop_line(err, sig, "nothing written")

    def test_line_names_what_was_left(self):
        # The handler runs at a moment of a file's replacement, as a signal
        # from outside then would; the run knows how far it got.
        if os.environ.get("ORVA_TEST_CRASH_POINTS") != "1":
            self.skipTest("needs a build with crash points")
        for point, left in (
                ("after-write:config.json",
                 "configuration unchanged or written whole; db.json unchanged"),
                ("after-write:db_ff4.json", "configuration written; db.json unchanged"),
                ("before-rename:db.json", "db.json being stored; the backup holds the old one")):
            with self.subTest(point):
                site = Site(self)
                site.fake_ffmpeg()
                env = dict(site.env, ORVA_CRASH_AT=point, ORVA_CRASH_SIGNAL="TERM")
                proc = subprocess.run([BINARY], cwd=site.dir, env=env, stdin=subprocess.DEVNULL,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
                self.assertEqual(proc.returncode, -signal.SIGTERM,
                                 proc.stderr.decode("utf-8", "replace"))
                self.assert_stop_line(proc.stderr, signal.SIGTERM, left)

    def test_exit_status_in_a_shell(self):
        # The status a shell, and so an entrypoint script, reports.
        site = Site(self)
        pid_file = pid_fake(site, "-version", "sleep 60")
        proc = subprocess.Popen(["/bin/sh", "-c", '"$0"; echo "status=$?"', BINARY],
                                cwd=site.dir, env=site.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        with open("/proc/%d/stat" % read_pid(pid_file)) as f:
            tool = int(f.read().rsplit(")", 1)[1].split()[1])  # the fake's parent
        os.kill(tool, signal.SIGTERM)
        out, err = proc.communicate(timeout=20)
        self.assertEqual(out, b"status=143\n", err.decode("utf-8", "replace"))
        # The shell says "Terminated" of its own; the tool's lines are the rest.
        ours = b"".join(l for l in err.splitlines(True) if l.startswith(b"ts="))
        self.assert_stop_line(ours, signal.SIGTERM, "nothing written")

    def test_sigchld_ignored_by_the_parent(self):
        # An ignored SIGCHLD is inherited: children would reap themselves
        # and waiting for FFmpeg would fail.
        site = Site(self)
        site.fake_ffmpeg()
        proc = subprocess.run([BINARY], cwd=site.dir, env=site.env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30,
                              preexec_fn=lambda: signal.signal(signal.SIGCHLD, signal.SIG_IGN))
        err = proc.stderr.decode()
        self.assertEqual(proc.returncode, 0, err)
        self.assertEqual(parse_line(err.splitlines()[-1])["msg"], "Completed")


class ClosedLogPipeTest(Case):
    """Standard error is a pipe whose reader has gone: log lines are lost,
    the run is not."""

    def test_full_migration_with_closed_stderr(self):
        site = Site(self)
        site.fake_ffmpeg()
        db = site.read("config/db.json")
        self.assertGreater(migrated_count(db), 0)
        r, w = os.pipe()
        os.close(r)
        try:
            proc = subprocess.run([BINARY], cwd=site.dir, env=site.env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=w,
                                  timeout=30)
        finally:
            os.close(w)
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(site.read("config/db_ff4.json"), db)
        after = site.read("config/db.json")
        self.assertEqual(migrated_count(after), 0)
        self.assertEqual(after.count(b'"-timeout"'), migrated_count(db))


FLOOD = "/usr/bin/yes ' DEV.LS h264   H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10'"


class MisbehavingFFmpegTest(Case):
    """An FFmpeg that prints without end, or leaves a process holding its
    output open."""

    def test_flood_is_cut_at_64_mib(self):
        for option, wrapped in (("-version", "can't parse ffmpeg version info: "),
                                ("-codecs", "listing -codecs failed: ")):
            with self.subTest(option):
                site = Site(self)
                pid_file = pid_fake(site, option, FLOOD)
                started = time.monotonic()
                error = self.assert_one_error(site, "Loading FFmpeg binary failed")
                took = time.monotonic() - started
                self.assertEqual(error, "invalid ffmpeg binary given: %soutput of %s exceeds 64 MiB"
                                 % (wrapped, site.path("bin", "ffmpeg")))
                self.assertLess(took, 20)
                print("%s flood: failed after %.1f s" % (option, took))
                assert_gone(self, read_pid(pid_file), "the flooding fake")
                self.assertFalse(os.path.exists(site.path("config/db_ff4.json")))

    def test_output_held_open_after_exit(self):
        # -version exits at once but leaves a process behind that keeps
        # standard output open for a minute.
        site = Site(self)
        holder = site.path("holder.pid")
        self.addCleanup(kill_if_written, holder)
        pid_file = pid_fake(site, "-version",
                            "sh -c '(exec sleep 60) & echo $! > %s; "
                            "echo \"ffmpeg version 5.1.4 Copyright\"'" % holder)
        started = time.monotonic()
        code, lines, err = self.run_clean(site)
        took = time.monotonic() - started
        assert_gone(self, read_pid(pid_file), "the fake FFmpeg")
        self.assertEqual((code, lines[-1]["msg"]), (0, "Completed"), err)
        self.assertLess(took, 10)
        print("held output: completed after %.1f s" % took)


def release_binary():
    """The optimised program: memory limits mean nothing under AddressSanitizer."""
    if BUILD_TYPE.lower() == "release":
        return BINARY
    path = os.path.join(SOURCE, "build", "release", "src", "app", "migrate", "orva-migrate")
    return path if os.access(path, os.X_OK) else None


class OutOfMemoryTest(Case):
    """The flooding FFmpeg again, under address-space limits too tight for
    64 MiB of output: every run ends with status 1 and one ERROR line,
    never an abort."""

    def test_flood_under_memory_limits(self):
        binary = release_binary()
        if binary is None:
            self.skipTest("no release build of orva-migrate in build/release (make test builds it)")
        if shutil.which("prlimit") is None:
            self.skipTest("prlimit is missing")
        seen = set()
        for mib in (48, 80, 112, 160, 256):
            with self.subTest(limit_mib=mib):
                site = Site(self)
                pid_file = pid_fake(site, "-version", FLOOD)
                cmd = ["prlimit", "--as=%d" % (mib << 20), "--", binary]
                proc = subprocess.run(cmd, cwd=site.dir, env=site.env,
                                      stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, timeout=60)
                err = proc.stderr.decode("utf-8", "replace")
                self.assertEqual(proc.returncode, 1, err[-2000:])
                lines = [parse_line(l) for l in err.splitlines()]
                self.assertEqual([l["level"] for l in lines], ["ERROR"], err)
                msg = lines[0]["msg"]
                self.assertIn(msg, ("Out of memory", "Loading FFmpeg binary failed"), err)
                seen.add(msg)
                print("limit %d MiB: %s" % (mib, msg))
                if os.path.exists(pid_file):
                    assert_gone(self, read_pid(pid_file), "the flooding fake")
        # The limits span both ends: memory running out, and enough of it to
        # reach the bound of the output.
        self.assertEqual(seen, {"Out of memory", "Loading FFmpeg binary failed"})


def write_huge_db(path, size):
    """Streams a database of at least `size` bytes made of generated processes.

    Returns the counts the migrated file must show ("-stimeout" left,
    "-timeout" made, and processes, each with one "order" member) and the
    SHA-256 of the bytes written."""
    import random
    rng = random.Random(11)
    templates = []
    for n in range(400):
        pid, proc, meta = gen_db.process(rng, n)
        replaced = migrated_count(json.dumps({"process": {pid: proc}}))
        text = json.dumps(proc, indent=4)
        total = text.count('"-stimeout"')
        mtext = json.dumps(meta, indent=4).replace("\n", "\n" + " " * 12)
        templates.append((pid, text.replace("\n", "\n        "), total - replaced, replaced,
                          mtext if rng.random() < 0.8 else None))
    left = made = procs = 0
    written = 0
    metas = []
    sha = hashlib.sha256()

    class Out:
        def __init__(self, f):
            self.f = f

        def write(self, text):
            data = text.encode()
            sha.update(data)
            self.f.write(data)

    with open(path, "wb") as raw:
        f = Out(raw)
        f.write('{\n    "version": 4,\n    "process": {')
        k = 0
        while written < size * 0.8:
            pid, text, stay, change, mtext = templates[k % len(templates)]
            key = "%08d-%s" % (k, pid)
            chunk = ('%s\n        "%s": %s' % ("," if k else "", key, text)
                     if k % 97 else '%s\n        "%s": null' % ("," if k else "", key))
            if k % 97:
                left, made, procs = left + stay, made + change, procs + 1
                if mtext:
                    metas.append((key, k % len(templates)))
            f.write(chunk)
            written += len(chunk)
            k += 1
        f.write('\n    },\n    "metadata": {\n        "system": {},\n        "process": {')
        for i, (key, t) in enumerate(metas):
            chunk = '%s\n            "%s": %s' % ("," if i else "", key, templates[t][4])
            f.write(chunk)
            written += len(chunk)
            if written >= size:
                break
        f.write("\n        }\n    }\n}")
    return [left, made, procs], sha.hexdigest()


def count_tokens(path, tokens):
    counts = [0] * len(tokens)
    keep = max(len(t) for t in tokens) - 1
    tail = b""
    with open(path, "rb") as f:
        while True:
            block = f.read(1 << 24)
            if not block:
                break
            data = tail + block
            for i, t in enumerate(tokens):
                # A token inside the kept tail was counted with the last block.
                counts[i] += data.count(t) - tail.count(t)
            tail = data[-keep:]
    return counts


def file_digest(path):
    sha = hashlib.sha256()
    with open(path, "rb") as f:
        while block := f.read(1 << 24):
            sha.update(block)
    return sha.hexdigest()


def main():
    global BINARY, BUILD_TYPE, WORK
    argv = sys.argv[1:]
    if len(argv) < 2 or argv[0] != "--binary":
        sys.exit(__doc__)
    BINARY = os.path.abspath(argv[1])
    argv = argv[2:]
    while argv and argv[0] in ("--build-type", "--work"):
        if argv[0] == "--build-type":
            BUILD_TYPE = argv[1]
        else:
            WORK = os.path.abspath(argv[1])
            os.makedirs(WORK, exist_ok=True)
        argv = argv[2:]
    unittest.main(argv=[sys.argv[0], "-v", *argv])


if __name__ == "__main__":
    main()
