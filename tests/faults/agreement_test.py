#!/usr/bin/env python3
"""The check's verdict against the run's outcome, on the same tree.

Each row lays out one tree where a write of the run meets a read-only file
system, a full one, a sticky directory or a file that is a mount point of
its own, at the configuration's write back, the database's backup or its
store. `--check` runs first and must change nothing; then the run. Both
must end alike: both pass, or the check fails with one "Cannot write file"
naming the file that the run then fails to write, with the run's ERROR
line for that step.

Every row needs root (mounts, files of other users, a drop to uid 65534)
and the table skips without it.

Usage: agreement_test.py --binary PATH [unittest arguments]
"""

import json
import os
import shutil
import subprocess
import sys
import unittest

sys.dont_write_bytecode = True  # no caches in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import faults_test as faults  # noqa: E402
import privilege_test as privilege  # noqa: E402

SERVER = 1000
CONFIG_FAILED = "Loading configuration failed"
BACKUP_FAILED = "Creating backup file failed"
STORE_FAILED = "Storing database failed"
CANNOT_WRITE = "Cannot write file"


class Site(faults.Site):
    """A site whose program may be given arguments."""

    def __init__(self, test):
        super().__init__(test)
        self.args = []
        self.caps = []  # capabilities the dropped user keeps, e.g. "chown"

    def run(self):
        cmd = [faults.BINARY] + self.args
        if self.user is not None:
            caps = ",".join("+" + c for c in self.caps)
            keep = ["--inh-caps=" + caps, "--ambient-caps=" + caps] if caps else []
            cmd = ["setpriv", "--reuid=%d" % self.user, "--regid=%d" % self.user,
                   "--clear-groups"] + keep + ["--"] + cmd
        return subprocess.run(cmd, cwd=self.dir, env=self.env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)

    def config_in(self, sub):
        """Moves config.json into `sub`, which must exist."""
        shutil.move(self.path("config.json"), self.path(sub, "config.json"))
        self.env["ORVA_CONFIGFILE"] = self.path(sub, "config.json")

    def bind_file(self, rel, read_only=False):
        """Makes the file `rel` a mount point of its own."""
        path = self.path(rel)
        subprocess.run(["mount", "--bind", path, path], check=True)
        self.mounts.append(path)
        if read_only:
            subprocess.run(["mount", "-o", "remount,bind,ro", path], check=True)


def grown_config():
    """A configuration whose write back is far longer than the file: the
    writer escapes "<" as \\u003c."""
    cfg = json.loads(faults.base_config())
    cfg["name"] = "<" * 40_000
    return json.dumps(cfg).encode()


# The rows. Each lays out the tree and says how the run ends: None when it
# passes, or its ERROR line, the check's first ERROR line and the file
# (relative to the site) that one names ("Cannot write file"; None where
# the check foresees the run's own failure before the writes).

def ro_configuration(site):
    site.mount_tmpfs("etc", 1024)
    site.config_in("etc")
    subprocess.run(["mount", "-o", "remount,ro", site.path("etc")], check=True)
    return CONFIG_FAILED, CANNOT_WRITE, "etc/config.json"


def ro_backup(site):
    site.mount_tmpfs("config", 1024)
    shutil.copy(os.path.join(faults.TESTDATA, "db.json"), site.path("config/db.json"))
    subprocess.run(["mount", "-o", "remount,ro", site.path("config")], check=True)
    return BACKUP_FAILED, CANNOT_WRITE, "config/db_ff4.json"


def ro_database(site):
    # The backup goes beside it; db.json alone is read-only, so its store
    # gives way to a rewrite in place, which cannot open it.
    site.bind_file("config/db.json", read_only=True)
    return STORE_FAILED, CANNOT_WRITE, "config/db.json"


def full_configuration(site):
    site.mount_tmpfs("etc", 64)
    site.config_in("etc")
    site.fill("etc", 0)
    return CONFIG_FAILED, CANNOT_WRITE, "etc/config.json"


def db_on_tmpfs(site, free_after_db):
    site.mount_tmpfs("config", 1024)
    site.write("config/db.json", faults.small_db(200_000))
    site.fill("config", free_after_db)


def full_backup(site):
    db_on_tmpfs(site, 100_000)
    return BACKUP_FAILED, CANNOT_WRITE, "config/db_ff4.json"


def full_database(site):
    db_on_tmpfs(site, 300_000)  # room for the backup, not for the store's temporary too
    return STORE_FAILED, CANNOT_WRITE, "config/db.json"


def sticky_site(site, caps):
    """The site is uid 65534's and the run is theirs, with `caps` kept;
    `etc` and `config` are root's sticky directories that everybody may
    write."""
    site.as_nobody()
    site.caps = caps
    for sub in ("etc", "config"):
        os.makedirs(site.path(sub), exist_ok=True)
        os.chown(site.path(sub), 0, 0)
        os.chmod(site.path(sub), 0o1777)


def sticky_configuration(mode, caps=()):
    def row(site):
        sticky_site(site, caps)
        site.config_in("etc")
        os.chown(site.path("etc/config.json"), SERVER, SERVER)
        os.chmod(site.path("etc/config.json"), mode)
        if not caps:
            # The new file could not be given its owner back: refused
            # before anything is written, by both.
            return CONFIG_FAILED, CONFIG_FAILED, None
        # With CAP_CHOWN the temporary gets the owner, but then neither the
        # mode nor the ACL (no CAP_FOWNER).
        return CONFIG_FAILED, CANNOT_WRITE, "etc/config.json"
    return row


def sticky_link(site):
    # The configuration's name is another user's link that leads nowhere:
    # the new file takes the link's place, which a sticky directory keeps
    # for its owner. The rename fails, and the rewrite in place cannot open
    # a link.
    sticky_site(site, [])
    os.remove(site.path("config.json"))
    os.symlink("missing.json", site.path("etc/config.json"))
    os.lchown(site.path("etc/config.json"), SERVER, SERVER)
    site.env["ORVA_CONFIGFILE"] = site.path("etc/config.json")
    return CONFIG_FAILED, CANNOT_WRITE, "etc/config.json"


def sticky_backup(site):
    # A new name in a sticky directory is anybody's to make; db.json is the
    # user's own, so its store renames over it.
    sticky_site(site, [])
    return None


def sticky_database(mode, caps=()):
    def row(site):
        sticky_site(site, caps)
        os.chown(site.path("config/db.json"), SERVER, SERVER)
        os.chmod(site.path("config/db.json"), mode)
        if not caps:
            return BACKUP_FAILED, BACKUP_FAILED, None  # the backup's owner
        return BACKUP_FAILED, CANNOT_WRITE, "config/db_ff4.json"  # the backup's mode
    return row


def mount_configuration(room):
    def row(site):
        old = grown_config()
        site.mount_tmpfs("etc", 1024)
        site.write("etc/config.json", old)
        site.env["ORVA_CONFIGFILE"] = site.path("etc/config.json")
        site.bind_file("etc/config.json")
        # The temporary beside it, and then the file grown in place, while
        # the temporary is still there.
        new = faults.pages(len(old) * 6)  # well above what the writer makes of it
        site.fill("etc", (new * 2 if room else new) * faults.PAGE)
        return None if room else (CONFIG_FAILED, CANNOT_WRITE, "etc/config.json")
    return row


def mount_backup(site):
    # db.json is mounted from a roomy file system into a full one: the
    # backup is made in the full one, beside the name.
    site.mount_tmpfs("elsewhere", 1024)
    site.write("elsewhere/db.json", faults.small_db(200_000))
    site.mount_tmpfs("config", 128)
    site.write("config/db.json", b"")
    subprocess.run(["mount", "--bind", site.path("elsewhere/db.json"),
                    site.path("config/db.json")], check=True)
    site.mounts.append(site.path("config/db.json"))
    site.fill("config", 0)
    return BACKUP_FAILED, CANNOT_WRITE, "config/db_ff4.json"


def mount_database(site):
    old = json.dumps(faults.gen_db.generate(200_000, 3)).encode()  # stored indented: it grows
    site.mount_tmpfs("config", 2048)
    site.write("config/db.json", old)
    site.bind_file("config/db.json")
    # Room for the backup and the temporary, not for the growth as well.
    site.fill("config", (faults.pages(len(old)) * 2 + 8) * faults.PAGE)
    return STORE_FAILED, CANNOT_WRITE, "config/db.json"


ROWS = [
    ("read-only file system, configuration", ro_configuration),
    ("read-only file system, backup", ro_backup),
    ("read-only file system, database", ro_database),
    ("no room, configuration", full_configuration),
    ("no room, backup", full_backup),
    ("no room, database", full_database),
    ("sticky directory, another user's configuration", sticky_configuration(0o666)),
    ("sticky directory, another user's configuration 0644, CAP_CHOWN",
     sticky_configuration(0o644, ["chown"])),
    ("sticky directory, another user's configuration 0666, CAP_CHOWN",
     sticky_configuration(0o666, ["chown"])),
    ("sticky directory, another user's configuration 0600, CAP_CHOWN, CAP_DAC_READ_SEARCH",
     sticky_configuration(0o600, ["chown", "dac_read_search"])),
    ("sticky directory, another user's link that leads nowhere", sticky_link),
    ("sticky directory, backup", sticky_backup),
    ("sticky directory, another user's database", sticky_database(0o666)),
    ("sticky directory, another user's database 0644, CAP_CHOWN",
     sticky_database(0o644, ["chown"])),
    ("sticky directory, another user's database 0666, CAP_CHOWN",
     sticky_database(0o666, ["chown"])),
    ("mount point, configuration without room to grow", mount_configuration(False)),
    ("mount point, configuration with room", mount_configuration(True)),
    ("mount point, backup", mount_backup),
    ("mount point, database", mount_database),
]


class AgreementTest(faults.Case):
    def setUp(self):
        if not faults.is_root():
            self.skipTest("mounts, other users' files and a drop to uid 65534 need root")

    def test_check_agrees_with_the_run(self):
        for name, lay_out in ROWS:
            with self.subTest(name):
                site = Site(self)
                site.fake_ffmpeg()
                want = lay_out(site)
                site.args = ["--check"]
                before = site.snapshot()
                check_code, check_lines, check_err = self.run_clean(site)
                self.assert_unchanged(before, site.snapshot())
                site.args = []
                run_code, run_lines, run_err = self.run_clean(site)
                check_errors = [(l["msg"], os.path.normpath(os.path.join(site.dir, l.get("file", ""))))
                                for l in check_lines if l["level"] == "ERROR"]
                run_errors = [l["msg"] for l in run_lines if l["level"] == "ERROR"]
                said = "check:\n%s\nrun:\n%s" % (check_err, run_err)
                if want is None:
                    self.assertEqual((check_code, check_errors), (0, []), said)
                    self.assertEqual((run_code, run_errors), (0, []), said)
                    self.assertEqual(check_lines[-1]["msg"], "Check passed", said)
                    self.assertEqual(run_lines[-1]["msg"], "Completed", said)
                    continue
                message, check_message, rel = want
                # The check names every write it finds a problem with; the
                # run stops at the first.
                named = site.path(rel) if rel else site.dir
                self.assertEqual((check_code, check_errors[:1]),
                                 (1, [(check_message, named)]), said)
                self.assertEqual((run_code, run_errors), (1, [message]), said)


if __name__ == "__main__":
    privilege.main()  # the same arguments; runs the tests of this module
