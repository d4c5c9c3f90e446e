#!/usr/bin/env python3
"""Who the orva-migrate program works as when it is started as root.

Container entrypoints start the tool as root over files of the server's
user, and whoever controls that user controls the configuration, its .env
and the database directory. A root run over such a tree must work as that
user; one over a tree of root's must take nothing from another user: no
.env they could write, no FFmpeg they could replace, and no file of theirs
silently made root's.

Every case needs root (files of another user, dropped capabilities) and
skips without it. The sites and checks are those of faults_test.py.

Usage: privilege_test.py --binary PATH [unittest arguments]
"""

import json
import os
import pwd
import sys
import shutil
import tempfile
import unittest

sys.dont_write_bytecode = True  # no caches in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import faults_test as faults  # noqa: E402

SERVER = 1000

# Records who ran it, then answers as FFmpeg of the given version.
RECORDING_FFMPEG = """#!/bin/sh
echo "$(/usr/bin/id -u) $(/usr/bin/id -g) $(/usr/bin/id -G)" >> {record}
""" + faults.FAKE_FFMPEG[len("#!/bin/sh\n"):]


def user_text(uid):
    try:
        return "%d (%s)" % (uid, pwd.getpwuid(uid).pw_name)
    except KeyError:
        return str(uid)


def own_tree(path, uid, gid):
    for root, dirs, files in os.walk(path):
        for name in dirs + files + [""]:
            os.lchown(os.path.join(root, name), uid, gid)


class Site(faults.Site):
    """A site whose program may run under setpriv or with arguments."""

    def __init__(self, test):
        super().__init__(test)
        self.prefix = []
        self.args = []

    def recording_ffmpeg(self, version="5.1.4"):
        path = self.path("bin", "ffmpeg")
        self.write(path, RECORDING_FFMPEG.format(record=self.path("bin", "ran-as"),
                                                 version=version))
        os.chmod(path, 0o755)
        self.env["ORVA_FFMPEG_BINARY"] = path
        return path

    def runs_recorded(self):
        try:
            with open(self.path("bin", "ran-as")) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def run(self):
        return faults.subprocess.run(self.prefix + [faults.BINARY] + self.args, cwd=self.dir,
                                     env=self.env, stdin=faults.subprocess.DEVNULL,
                                     stdout=faults.subprocess.PIPE,
                                     stderr=faults.subprocess.PIPE, timeout=30)


def root_dir(test):
    """A directory of root's, 0755, outside every site."""
    d = tempfile.mkdtemp(prefix="orva-root-")
    test.addCleanup(shutil.rmtree, d)
    os.chmod(d, 0o755)
    return d


class PrivilegeTest(faults.Case):
    def setUp(self):
        if not faults.is_root():
            self.skipTest("files of another user and dropped capabilities need root")

    def server_site(self):
        """A site that belongs to the server's user, FFmpeg included, named
        by the server's configuration (one named by root's environment
        would have to be root's)."""
        site = Site(self)
        path = site.recording_ffmpeg()
        del site.env["ORVA_FFMPEG_BINARY"]
        config = json.loads(site.read("config.json"))
        config["ffmpeg"]["binary"] = path
        site.write("config.json", json.dumps(config, indent=4))
        own_tree(site.dir, SERVER, SERVER)
        return site

    def test_root_run_works_as_the_owner_of_the_tree(self):
        site = self.server_site()
        # The configuration is made by the run; the server's .env names its
        # FFmpeg, which then runs as the server's user.
        ffmpeg = json.loads(site.read("config.json"))["ffmpeg"]["binary"]
        os.remove(site.path("config.json"))
        site.write(".env", "ORVA_FFMPEG_BINARY=%s\n" % ffmpeg)
        os.chown(site.path(".env"), SERVER, SERVER)
        db = site.read("config/db.json")
        code, lines, _ = self.run_clean(site)
        self.assertEqual((code, lines[-1]["msg"]), (0, "Completed"), lines)
        runs = site.runs_recorded()
        self.assertTrue(runs, "FFmpeg did not run")
        self.assertEqual(set(runs), {"1000 1000 1000"})
        for name in ("config.json", "config/db.json", "config/db_ff4.json"):
            st = os.stat(site.path(name))
            self.assertEqual((st.st_uid, st.st_gid), (SERVER, SERVER), name)
        self.assertEqual(site.read("config/db_ff4.json"), db)

    def test_check_reads_roots_own_configuration_in_the_servers_tree(self):
        # A configuration file of root's, 0600, one link, in the server's
        # tree (a root server saved it there): read as root's, so its
        # settings are root's. The FFmpeg it names in the server's tree is
        # then not run as root; root's own FFmpeg is.
        site = self.server_site()
        os.chown(site.path("config.json"), 0, 0)
        os.chmod(site.path("config.json"), 0o600)
        site.args = ["--check"]
        before = site.snapshot()
        error = self.assert_one_error(site, "Loading FFmpeg binary failed")
        self.assertIn("refusing to run %s as root" % site.path("bin", "ffmpeg"), error)
        self.assertEqual(site.runs_recorded(), [])
        tools = root_dir(self)
        ffmpeg = os.path.join(tools, "ffmpeg")
        with open(ffmpeg, "w") as f:
            f.write(RECORDING_FFMPEG.format(record=os.path.join(tools, "ran-as"), version="5.1.4"))
        os.chmod(ffmpeg, 0o755)
        site.env["ORVA_FFMPEG_BINARY"] = ffmpeg
        code, lines, _ = self.run_clean(site)
        self.assertEqual((code, lines[-1]["msg"]), (0, "Check passed"), lines)
        with open(os.path.join(tools, "ran-as")) as f:
            self.assertEqual(set(f.read().splitlines()), {"0 0 0"})
        self.assert_unchanged(before, site.snapshot())

    def test_dotenv_of_the_user_cannot_name_a_file_of_root(self):
        target_dir = root_dir(self)
        target = os.path.join(target_dir, "ld.so.preload")
        site = self.server_site()
        del site.env["ORVA_CONFIGFILE"]  # the working directory decides
        site.write(".env", "ORVA_CONFIGFILE=%s\n" % target)
        os.chown(site.path(".env"), SERVER, SERVER)
        # What the server's .env sets is the server's: root makes no file
        # where that user could not.
        error = self.assert_one_error(site, "Refused: not every user who controls the setting may do this")
        self.assertEqual(error, "uid %s may not write %s" % (user_text(SERVER), target_dir))
        self.assertEqual(os.listdir(target_dir), [])

    def test_a_dotenv_of_others_sets_what_they_control(self):
        # A tree of root's. A .env that another user, the group or everyone
        # may write is read, but what it sets is theirs: the configuration
        # file it names in root's directory is not made for them. A link at
        # the name is not followed. Whether the file was made tells.
        cases = (
            ("root's, 0644", 0, 0o644, False, 0, True),
            ("the server's", SERVER, 0o644, False, 1, False),
            ("root's, group-writable", 0, 0o664, False, 1, False),
            ("root's, world-writable", 0, 0o666, False, 1, False),
            ("a link to root's", 0, 0o644, True, 0, False),
        )
        for name, owner, mode, link, status, used in cases:
            with self.subTest(name):
                site = Site(self)
                site.fake_ffmpeg("4.4.2")
                del site.env["ORVA_CONFIGFILE"]
                made = site.path("config", "from-dotenv.json")
                env_file = site.path("dotenv") if link else site.path(".env")
                site.write(env_file, "ORVA_CONFIGFILE=%s\n" % made)
                os.chown(env_file, owner, owner)
                os.chmod(env_file, mode)
                if link:
                    os.symlink("dotenv", site.path(".env"))
                code, lines, _ = self.run_clean(site)
                self.assertEqual(code, status, lines)
                if status:
                    self.assertEqual([l["msg"] for l in lines], ['Refused: not every user who controls the setting may do this'])
                self.assertEqual(os.path.exists(made), used)

    def test_database_directory_of_root_is_not_written(self):
        target_dir = root_dir(self)
        db = faults.small_db(20_000)
        with open(os.path.join(target_dir, "db.json"), "wb") as f:
            f.write(db)
        site = self.server_site()
        config = json.loads(site.read("config.json"))
        config["db"]["dir"] = target_dir
        site.write("config.json", json.dumps(config, indent=4))
        before = site.snapshot()
        error = self.assert_one_error(site, "Refused: not every user who controls the setting may do this")
        self.assertIn("may not write %s" % target_dir, error)
        # FFmpeg is probed first (as the server's user): it decides whether
        # the database is touched at all.
        self.assert_unchanged(before, site.snapshot(), ignore=["bin/ran-as"])
        self.assertEqual(os.listdir(target_dir), ["db.json"])
        with open(os.path.join(target_dir, "db.json"), "rb") as f:
            self.assertEqual(f.read(), db)

    def test_without_the_right_to_ask_as_the_owner_nothing_changes(self):
        # Whether the server's user may read and write its files is asked
        # with that user's credentials, which needs CAP_SETUID and
        # CAP_SETGID; without them the run cannot tell and does nothing.
        site = self.server_site()
        site.prefix = ["setpriv", "--bounding-set=-setuid,-setgid", "--"]
        before = site.snapshot()
        code, lines, _ = self.run_clean(site)
        self.assertEqual(code, 1)
        self.assertEqual(len(lines), 1, lines)
        line = lines[0]
        self.assertEqual((line["level"], line["msg"], line["setting"]),
                         ("ERROR", "Cannot tell what the users who control the setting may do",
                          "ORVA_CONFIGFILE"))
        self.assertEqual(line["error"], "taking the identity of uid %s: setgroups: operation "
                                        "not permitted" % user_text(SERVER))
        self.assertEqual(site.runs_recorded(), [])
        self.assert_unchanged(before, site.snapshot())

    def test_root_does_not_run_an_ffmpeg_another_user_may_replace(self):
        # The tree is root's, but FFmpeg lies in a directory of the server's
        # user, or is theirs: running it would run their code as root.
        for name, chown in (("in their directory", "bin"), ("their file", "bin/ffmpeg")):
            with self.subTest(name):
                site = Site(self)
                ffmpeg = site.recording_ffmpeg()
                os.chown(site.path(chown), SERVER, SERVER)
                before = site.snapshot()
                error = self.assert_one_error(site, "Loading FFmpeg binary failed")
                self.assertIn("refusing to run %s as root: %s is writable by uid 1000"
                              % (ffmpeg, site.path(chown)), error)
                self.assertEqual(site.runs_recorded(), [])
                self.assert_unchanged(before, site.snapshot(), ignore=["config.json"])

    def test_without_cap_chown_a_file_of_another_user_stops_the_run(self):
        # Replaced without CAP_CHOWN, the file would be root's 0600 and the
        # server could no longer read it: the run stops before any change.
        for name, owned, message in (
                ("configuration", "config.json", "Loading configuration failed"),
                ("database", "config/db.json", "Creating backup file failed")):
            for args in ([], ["--check"]):
                with self.subTest(name, args=args):
                    site = Site(self)
                    site.fake_ffmpeg()
                    site.args = args
                    os.chown(site.path(owned), SERVER, SERVER)
                    site.prefix = ["setpriv", "--bounding-set=-chown", "--"]
                    before = site.snapshot()
                    error = self.assert_one_error(site, message)
                    self.assertEqual(
                        error,
                        "%s belongs to uid %s, gid %d: keeping that owner needs CAP_CHOWN, "
                        "which this process lacks"
                        # The configuration's name is absolute, db.dir "./config".
                        % (site.path(owned) if owned == "config.json" else "./" + owned,
                           user_text(SERVER), SERVER))
                    # The configuration is written back before FFmpeg is
                    # probed, so before the database matters; a check
                    # writes nothing at all.
                    rewritten = ["config.json"] if owned != "config.json" and not args else []
                    self.assert_unchanged(before, site.snapshot(), ignore=rewritten)
                    self.assertEqual(os.stat(site.path(owned)).st_uid, SERVER)

    def test_with_cap_chown_the_owner_is_kept(self):
        # The same run with CAP_CHOWN (and without CAP_SETUID, which a root
        # tree does not need) succeeds and leaves the file the server's.
        site = Site(self)
        site.fake_ffmpeg()
        os.chown(site.path("config/db.json"), SERVER, SERVER)
        site.prefix = ["setpriv", "--bounding-set=-setuid,-setgid", "--"]
        code, lines, _ = self.run_clean(site)
        self.assertEqual((code, lines[-1]["msg"]), (0, "Completed"), lines)
        for name in ("config/db.json", "config/db_ff4.json"):
            self.assertEqual(os.stat(site.path(name)).st_uid, SERVER, name)


def main():
    argv = sys.argv[1:]
    if len(argv) < 2 or argv[0] != "--binary":
        sys.exit(__doc__)
    faults.BINARY = os.path.abspath(argv[1])
    unittest.main(argv=[sys.argv[0], "-v", *argv[2:]])


if __name__ == "__main__":
    main()
