#!/usr/bin/env python3
"""Whose rights a run started as root uses, case by case.

A root run over the files of a server acts alone only where root is the
only one who controls what it touches. Anywhere else each step must be one
the kernel allows to every user or group that controls it, and every file
keeps its owner, group, mode and access list, so that neither the server's
user nor a sidecar of its group is locked out afterwards. Each row of the
table below builds one site (a configuration, config/db.json with RTSP
inputs using "-stimeout", a fake FFmpeg 5 that records who ran it), runs
the program once and checks the outcome: exit status, log lines, owners,
groups, modes and ACLs afterwards, who ran FFmpeg, and that no byte of a
root-only file shows in any message.

Every row needs root (files of other users, dropped capabilities,
temporary groups) and the whole table skips without it.

Usage: root_rules_test.py --binary PATH [unittest arguments]
"""

import collections
import grp
import json
import os
import pwd
import re
import shutil
import stat
import subprocess
import sys
import uuid

sys.dont_write_bytecode = True  # no caches in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import faults_test as faults  # noqa: E402
import privilege_test as privilege  # noqa: E402

SERVER = 1000      # the host's user, with a passwd entry on the test machine
SIDECAR = 1001     # a second uid of the pod's group
FSGROUP = 2000
OPENSHIFT = 1000680000
NOBODY = faults.NOBODY

Row = collections.namedtuple("Row", "name setup expect")
Run = collections.namedtuple("Run", "code lines err")


def errors_of(run):
    return [l for l in run.lines if l["level"] == "ERROR"]


def text_of(line):
    """One log line's fields as one searchable text."""
    return " ".join("%s=%s" % kv for kv in sorted(line.items()))


def free_id(start, taken):
    n = start
    while True:
        try:
            taken(n)
        except KeyError:
            return n
        n += 1


def root_dir(test, mode=0o755):
    d = privilege.root_dir(test)
    os.chmod(d, mode)
    return d


def tree_state(top):
    """Owner, group, mode and content of every entry below `top`, `top` too."""
    found = {}
    for root, dirs, files in os.walk(top):
        for name in [""] + dirs + files:
            p = os.path.join(root, name) if name else root
            st = os.lstat(p)
            entry = [st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode), stat.S_IFMT(st.st_mode)]
            if stat.S_ISLNK(st.st_mode):
                entry.append(os.readlink(p))
            elif stat.S_ISREG(st.st_mode):
                with open(p, "rb") as f:
                    entry.append(f.read())
            found[os.path.relpath(p, top)] = tuple(entry)
    return found


def acl(path):
    out = subprocess.run(["getfacl", "--omit-header", "--absolute-names", "--numeric", path],
                         check=True, stdout=subprocess.PIPE).stdout.decode()
    return sorted(l for l in out.splitlines() if l)


def owner_mode(path):
    st = os.stat(path)
    return st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)


def read_as(uid, gid, groups, path):
    """What `cat` sees of `path` as that user, or None when it may not read it."""
    groups_arg = ("--groups=" + ",".join(map(str, groups))) if groups else "--clear-groups"
    proc = subprocess.run(["setpriv", "--reuid=%d" % uid, "--regid=%d" % gid, groups_arg,
                           "--", "cat", path],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return proc.stdout if proc.returncode == 0 else None


def migrated(db_bytes):
    """The database as a finished migration leaves it: RTSP inputs use -timeout."""
    db = json.loads(db_bytes)
    for proc in db["process"].values():
        for inp in (proc.get("config") or {}).get("input") or []:
            if re.match(r"(?i)rtsps?://", inp.get("address", "")):
                inp["options"] = ["-timeout" if o == "-stimeout" else o
                                  for o in inp.get("options") or []]
    return json.dumps(db, indent=4).encode()


class Site(privilege.Site):
    """A site whose FFmpeg records, outside the site, who ran it and with
    which environment. The record files are open to every user, so that a
    probe as any uid leaves its trace."""

    def __init__(self, test):
        super().__init__(test)
        self.tools = root_dir(test)
        self.record = os.path.join(self.tools, "ran-as")
        for name in (self.record, self.record + ".env"):
            with open(name, "w"):
                pass
            os.chmod(name, 0o666)
        self.descend = []  # names the child enters from the site before it starts
        self.original_db = self.read("config/db.json")

    def ffmpeg(self, path=None, owner=(0, 0), interpreter="/bin/sh"):
        """A recording FFmpeg 5; by default root's, in a directory of root's."""
        path = path or os.path.join(self.tools, "ffmpeg")
        text = privilege.RECORDING_FFMPEG.format(record=self.record, version="5.1.4")
        text = text.replace("#!/bin/sh\n", "#!%s\n/usr/bin/env >> %s.env\n"
                            % (interpreter, self.record), 1)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o755)
        os.chown(path, *owner)
        self.env["ORVA_FFMPEG_BINARY"] = path
        return path

    def runs(self):
        with open(self.record) as f:
            return [tuple(line.split()) for line in f.read().splitlines()]

    def ffmpeg_environment(self):
        with open(self.record + ".env") as f:
            return f.read()

    def set_config(self, name="config.json", **settings):
        """Writes settings given as section__key=value into a configuration."""
        cfg = json.loads(self.read(name))
        for key, value in settings.items():
            section, field = key.split("__")
            cfg[section][field] = value
        st = os.lstat(self.path(name))
        self.write(name, json.dumps(cfg, indent=4))
        os.chown(self.path(name), st.st_uid, st.st_gid)
        os.chmod(self.path(name), stat.S_IMODE(st.st_mode))

    def run(self):
        def enter():
            for name in self.descend:
                os.chdir(name)
        return subprocess.run(self.prefix + [faults.BINARY] + self.args, cwd=self.dir,
                              env=self.env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30,
                              preexec_fn=enter if self.descend else None)


def server_name(test):
    """The server's user name: the rows about its groups need its passwd entry."""
    try:
        return pwd.getpwuid(SERVER).pw_name
    except KeyError:
        test.skipTest("uid %d has no passwd entry on this machine" % SERVER)


def temp_group(test, *members):
    """A group of the group database, with these users, gone after the test."""
    if not shutil.which("groupadd"):
        test.skipTest("groupadd is missing: a group of the group database cannot be made")
    gid = free_id(23000, grp.getgrgid)
    name = "orva-t-" + uuid.uuid4().hex[:12]
    subprocess.run(["groupadd", "-g", str(gid), name], check=True)
    test.addCleanup(subprocess.run, ["groupdel", name], check=False)
    for uid in members:
        subprocess.run(["gpasswd", "-a", server_name(test) if uid == SERVER
                        else pwd.getpwuid(uid).pw_name, name], check=True,
                       stdout=subprocess.DEVNULL)
    return gid


def user_site(t, uid=SERVER, gid=SERVER):
    """A site of one user, its configuration included; FFmpeg is root's."""
    site = Site(t)
    site.ffmpeg()
    privilege.own_tree(site.dir, uid, gid)
    return site


def root_site(t):
    site = Site(t)
    site.ffmpeg()
    os.chmod(site.dir, 0o755)
    return site


def root_volume(t, db=None, mode=0o644, dir_mode=0o755):
    """A database directory of root's outside the site, holding root's db.json."""
    d = root_dir(t, dir_mode)
    path = os.path.join(d, "db.json")
    with open(path, "wb") as f:
        f.write(db if db is not None else faults.small_db(20_000))
    os.chmod(path, mode)
    return d


def chown_mode(site, name, uid, gid, mode):
    os.chown(site.path(name), uid, gid)
    os.chmod(site.path(name), mode)


# Expectations shared by several rows.

def assert_completed(t, run):
    t.assertEqual((run.code, run.lines[-1]["msg"] if run.lines else None), (0, "Completed"),
                  [(l["level"], l["msg"], l.get("error")) for l in run.lines])


def assert_migrated(t, site, db_dir="config"):
    db_dir = site.path(db_dir)
    t.assertTrue(os.path.isfile(os.path.join(db_dir, "db_ff4.json")), "no backup in " + db_dir)
    with open(os.path.join(db_dir, "db_ff4.json"), "rb") as f:
        backup = f.read()
    with open(os.path.join(db_dir, "db.json"), "rb") as f:
        db = f.read()
    t.assertEqual(faults.migrated_count(db), 0, "db.json still has -stimeout")
    t.assertGreater(faults.migrated_count(backup), 0, "the backup is not the old database")


def one_error(t, run):
    """Status 1 and exactly one ERROR line, which is returned."""
    errors = errors_of(run)
    t.assertEqual((run.code, len(errors)), (1, 1),
                  [(l["level"], l["msg"], l.get("error")) for l in run.lines])
    return errors[0]


def assert_untouched(t, before, top):
    t.assertEqual(tree_state(top), before, "%s changed" % top)


def no_byte_of(t, run, marker):
    t.assertNotIn(marker.encode(), run.err.encode(), "a root-only byte shows in a message")


def assert_no_done(t, run):
    msgs = [l["msg"] for l in run.lines]
    t.assertNotIn("Migration already done", msgs)
    t.assertNotIn("Check passed", msgs)


# The rows. Each setup builds a site and returns what its check needs.

def owner_everything(t):
    # FFmpeg is the server's own, named by its configuration: a binary named
    # by root's environment would have to be root's.
    site = Site(t)
    path = site.ffmpeg(site.path("bin", "ffmpeg"))
    del site.env["ORVA_FFMPEG_BINARY"]
    site.set_config(ffmpeg__binary=path)
    privilege.own_tree(site.dir, SERVER, SERVER)
    return site, {}


def expect_owner_everything(t, site, run, ctx):
    assert_completed(t, run)
    for name in ("config.json", "config/db.json", "config/db_ff4.json"):
        st = os.stat(site.path(name))
        t.assertEqual((st.st_uid, st.st_gid), (SERVER, SERVER), name)
    groups = set(map(str, os.getgrouplist(server_name(t), SERVER)))
    runs = site.runs()
    t.assertTrue(runs, "FFmpeg did not run")
    for r in runs:
        t.assertEqual((r[0], r[1], set(r[2:])), (str(SERVER), str(SERVER), groups))


def roots_config_in_users_dir(t):
    site = user_site(t)
    chown_mode(site, "config.json", 0, 0, 0o600)
    return site, {}


def expect_roots_config_kept(t, site, run, ctx):
    assert_completed(t, run)
    t.assertEqual(owner_mode(site.path("config.json")), (0, 0, 0o600))
    t.assertEqual(os.stat(site.path("config.json")).st_nlink, 1)


def roots_db_in_users_dir(t):
    site = user_site(t)
    chown_mode(site, "config/db.json", 0, 0, 0o600)
    return site, {}


def expect_roots_db_kept(t, site, run, ctx):
    assert_completed(t, run)
    assert_migrated(t, site)
    for name in ("config/db.json", "config/db_ff4.json"):
        t.assertEqual(owner_mode(site.path(name)), (0, 0, 0o600), name)
    t.assertEqual(site.read("config/db_ff4.json"), site.original_db)


def roots_config_roots_volume(t):
    site = user_site(t)
    chown_mode(site, "config.json", 0, 0, 0o600)
    vol = root_volume(t, site.original_db, mode=0o600)
    site.set_config(db__dir=vol)
    return site, {"vol": vol}


def expect_roots_volume_migrated(t, site, run, ctx):
    assert_completed(t, run)
    assert_migrated(t, site, ctx["vol"])
    t.assertEqual(owner_mode(os.path.join(ctx["vol"], "db_ff4.json")), (0, 0, 0o600))


def users_config_roots_volume(t):
    site = user_site(t)
    vol = root_volume(t)
    site.set_config(db__dir=vol)
    return site, {"vol": vol, "before": tree_state(vol), "site": tree_state(site.dir)}


def expect_refused_db_dir_of_root(t, site, run, ctx):
    line = text_of(one_error(t, run))
    for named in ("db.dir", ctx["vol"], str(SERVER)):
        t.assertIn(named, line)
    assert_untouched(t, ctx["before"], ctx["vol"])
    assert_untouched(t, ctx["site"], site.dir)  # the configuration's write-back too


def shared_group(t):
    media = temp_group(t, SERVER)
    site = Site(t)
    site.ffmpeg()
    privilege.own_tree(site.dir, 0, media)
    for d in (site.dir, site.path("config")):
        os.chmod(d, 0o2770)
    for name in ("config.json", "config/db.json"):
        os.chmod(site.path(name), 0o660)
    return site, {"gid": media}


def expect_group_kept(t, site, run, ctx):
    assert_completed(t, run)
    assert_migrated(t, site)
    for name in ("config.json", "config/db.json", "config/db_ff4.json"):
        t.assertEqual(owner_mode(site.path(name)), (0, ctx["gid"], 0o660), name)
        t.assertEqual(read_as(SERVER, SERVER, os.getgrouplist(server_name(t), SERVER),
                              site.path(name)), site.read(name), name)


def fs_group(t):
    # The pod's uid has no passwd entry; its groups come from the pod's security context.
    server = free_id(1100, pwd.getpwuid)
    site = Site(t)
    site.ffmpeg()
    privilege.own_tree(site.dir, 0, FSGROUP)
    for d in (site.dir, site.path("config"), site.path("data")):
        os.chmod(d, 0o2775)
    for name in ("config.json", "config/db.json"):
        chown_mode(site, name, server, FSGROUP, 0o664)
    return site, {"server": server}


def expect_fs_group_kept(t, site, run, ctx):
    assert_completed(t, run)
    assert_migrated(t, site)
    for name in ("config.json", "config/db.json", "config/db_ff4.json"):
        t.assertEqual(owner_mode(site.path(name)), (ctx["server"], FSGROUP, 0o664), name)
        t.assertEqual(read_as(SIDECAR, SIDECAR, [FSGROUP], site.path(name)), site.read(name),
                      name)


def openshift(t):
    site = user_site(t, OPENSHIFT, 0)
    for d in (site.dir, site.path("config"), site.path("data"), site.path("bin")):
        os.chmod(d, 0o770)
    for name in ("config.json", "config/db.json"):
        os.chmod(site.path(name), 0o660)
    return site, {}


def expect_openshift_kept(t, site, run, ctx):
    assert_completed(t, run)
    assert_migrated(t, site)
    for name in ("config.json", "config/db.json", "config/db_ff4.json"):
        t.assertEqual(owner_mode(site.path(name)), (OPENSHIFT, 0, 0o660), name)


def db_dir_through_a_group(t):
    g = temp_group(t, SERVER)
    site = user_site(t)
    vol = root_volume(t, site.original_db, mode=0o660, dir_mode=0o2770)
    os.chown(vol, 0, g)
    os.chown(os.path.join(vol, "db.json"), SERVER, g)
    site.set_config(db__dir=vol)
    return site, {"vol": vol, "gid": g}


def expect_as_users_own_run(t, site, run, ctx):
    assert_completed(t, run)
    assert_migrated(t, site, ctx["vol"])
    t.assertEqual(owner_mode(os.path.join(ctx["vol"], "db_ff4.json")),
                  (SERVER, ctx["gid"], 0o660))


def roots_dotenv(t):
    # The working directory is root's, config/ the host user's; root's own
    # .env there moves the database to a root volume.
    site = root_site(t)
    users = site.path("config")
    os.rename(site.path("config.json"), site.path("config", "config.json"))
    privilege.own_tree(users, SERVER, SERVER)
    site.env["ORVA_CONFIGFILE"] = site.path("config", "config.json")
    vol = root_volume(t, site.original_db)
    site.write(".env", "ORVA_DB_DIR=%s\n" % vol)
    os.chmod(site.path(".env"), 0o600)
    return site, {"vol": vol}


def expect_dotenv_applied(t, site, run, ctx):
    assert_completed(t, run)
    assert_migrated(t, site, ctx["vol"])
    t.assertEqual(sorted(os.listdir(site.path("config"))), ["config.json", "db.json"])
    t.assertEqual(site.read("config/db.json"), site.original_db)


def users_config_in_root_tree(t):
    site = root_site(t)
    chown_mode(site, "config.json", SERVER, SERVER, 0o644)
    return site, {"site": tree_state(site.dir)}


def expect_refused_untouched(t, site, run, ctx):
    one_error(t, run)
    assert_untouched(t, ctx["site"], site.dir)


def users_interpreter(t):
    site = root_site(t)
    users = root_dir(t)
    sh = os.path.join(users, "sh")
    shutil.copy("/bin/sh", sh)
    os.chown(sh, SERVER, SERVER)
    site.ffmpeg(interpreter=sh)
    return site, {"sh": sh}


def expect_interpreter_refused(t, site, run, ctx):
    t.assertIn(ctx["sh"], text_of(one_error(t, run)))
    t.assertEqual(site.runs(), [])


def deep_working_directory(t):
    site = root_site(t)
    with open(site.env["ORVA_FFMPEG_BINARY"], "rb") as f:
        script = f.read()
    name = "d" * 200
    depth = os.pathconf(site.dir, "PC_PATH_MAX") // len(name) + 2
    fd = os.open(site.dir, os.O_RDONLY | os.O_DIRECTORY)
    for sub in [name] * depth + ["bin"]:
        os.mkdir(sub, 0o755, dir_fd=fd)
        nfd = os.open(sub, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        fd = nfd
    out = os.open("ffmpeg", os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o755, dir_fd=fd)
    os.write(out, script)
    os.close(out)
    os.close(fd)
    # rmtree works on descriptors and so can take the deep tree apart.
    t.addCleanup(shutil.rmtree, site.path(name))
    site.descend = [name] * depth
    site.env.update(ORVA_FFMPEG_BINARY="bin/ffmpeg", ORVA_DB_DIR=site.path("config"),
                    ORVA_STORAGE_DISK_DIR=site.path("data"),
                    ORVA_STORAGE_MIMETYPES_FILE=site.path("mime.types"))
    return site, {}


def expect_completed_with_probe(t, site, run, ctx):
    assert_completed(t, run)
    t.assertTrue(site.runs(), "FFmpeg did not run")


def rootless(t):
    server_name(t)  # --init-groups needs the entry
    site = Site(t)
    site.ffmpeg(site.path("bin", "ffmpeg"))
    privilege.own_tree(site.dir, SERVER, SERVER)
    site.prefix = ["setpriv", "--reuid=%d" % SERVER, "--regid=%d" % SERVER, "--init-groups",
                   "--", "unshare", "--user", "--map-root-user", "--"]
    return site, {}


def expect_rootless_as_user(t, site, run, ctx):
    assert_completed(t, run)
    assert_migrated(t, site)
    for name in ("config.json", "config/db.json", "config/db_ff4.json"):
        st = os.stat(site.path(name))
        t.assertEqual((st.st_uid, st.st_gid), (SERVER, SERVER), name)
    t.assertTrue(site.runs(), "FFmpeg did not run")


def backup_and_unusable_db(kind, check):
    def setup(t):
        site = root_site(t)
        db = site.path("config", "db.json")
        shutil.copy(db, site.path("config", "db_ff4.json"))
        if kind == "unreadable":
            # Root reads anything; without the DAC capabilities it is an
            # ordinary owner who set mode 0.
            os.chmod(db, 0)
            site.prefix = ["setpriv", "--bounding-set=-dac_override,-dac_read_search", "--"]
        elif kind == "a FIFO":
            os.remove(db)
            os.mkfifo(db)
        else:
            os.remove(db)
            os.mkdir(db)
        if check:
            site.args = ["--check"]
        return site, {"config": tree_state(site.path("config"))}
    return setup


def expect_error_not_done(t, site, run, ctx):
    one_error(t, run)
    assert_no_done(t, run)
    assert_untouched(t, ctx["config"], site.path("config"))


def no_setuid_users_ffmpeg(t):
    site = root_site(t)
    users = root_dir(t)
    site.ffmpeg(os.path.join(users, "ffmpeg"), owner=(SERVER, SERVER))
    site.prefix = ["setpriv", "--inh-caps=-setuid", "--bounding-set=-setuid", "--"]
    return site, {}


def expect_ffmpeg_never_ran(t, site, run, ctx):
    t.assertIn(site.env["ORVA_FFMPEG_BINARY"], text_of(one_error(t, run)))
    t.assertEqual(site.runs(), [])


def config_with_slash(existing):
    def setup(t):
        site = root_site(t)
        site.env["ORVA_CONFIGFILE"] = "cfg/"
        if existing:
            site.write("cfg", faults.base_config())
        return site, {"site": tree_state(site.dir), "existing": existing}
    return setup


def expect_store_error_on_slash(t, site, run, ctx):
    line = one_error(t, run)
    t.assertEqual(line["msg"], "Loading configuration failed")
    if ctx["existing"]:
        t.assertIn("'cfg/'", line["error"])
        t.assertIn("not a directory", line["error"])
    else:
        t.assertTrue(line["error"].startswith("failed to write JSON to 'cfg/': "), line)
        t.assertIn("no such file or directory", line["error"])
    assert_untouched(t, ctx["site"], site.dir)


def db_dir_swapped_for_link(how):
    def setup(t):
        site = user_site(t)
        chown_mode(site, "config.json", 0, 0, 0o600)
        vol = root_volume(t, site.original_db)
        ctx = {}
        if how == "between runs":
            ctx["first"] = site.run().returncode
        shutil.rmtree(site.path("config"))
        target = vol if how != "via .." else os.path.join("..", os.path.basename(vol))
        os.symlink(target, site.path("config"))
        os.lchown(site.path("config"), SERVER, SERVER)
        ctx.update(vol=vol, before=tree_state(vol))
        return site, ctx
    return setup


def expect_refused_naming_the_link(t, site, run, ctx):
    if "first" in ctx:
        t.assertEqual(ctx["first"], 0, "the run before the swap failed")
    line = text_of(one_error(t, run))
    t.assertRegex(line, "(%s|\\./config)(?![\\w.])" % re.escape(site.path("config")))
    assert_untouched(t, ctx["before"], ctx["vol"])


MARKER = "root-only-" + uuid.uuid4().hex


def users_dotenv_naming(what):
    def setup(t):
        site = user_site(t)
        del site.env["ORVA_CONFIGFILE"]
        other = root_dir(t)
        if what == "config":
            target = os.path.join(other, "config.json")
            cfg = json.loads(faults.base_config())
            cfg["api"]["auth"]["password"] = MARKER
            cfg["db"]["dir"] = root_volume(t)
            text = json.dumps(cfg, indent=4)
        else:
            target = os.path.join(other, "shadow")
            text = "root:$6$%s:19000:0:99999:7:::\n" % MARKER
        with open(target, "w") as f:
            f.write(text)
        os.chmod(target, 0o600 if what == "config" else 0o640)
        site.write(".env", "ORVA_CONFIGFILE=%s\n" % target)
        os.chown(site.path(".env"), SERVER, SERVER)
        return site, {"other": other, "before": tree_state(other)}
    return setup


def expect_nothing_read_as_root(t, site, run, ctx):
    no_byte_of(t, run, MARKER)
    t.assertEqual(run.code, 1)
    assert_untouched(t, ctx["before"], ctx["other"])


def roots_key_renamed(t):
    site = user_site(t)
    site.write("config.json", "-----BEGIN PRIVATE KEY-----\n%s\n-----END PRIVATE KEY-----\n"
               % MARKER)
    chown_mode(site, "config.json", 0, 0, 0o600)
    return site, {"site": tree_state(site.dir)}


def expect_key_not_shown(t, site, run, ctx):
    no_byte_of(t, run, MARKER)
    one_error(t, run)
    assert_untouched(t, ctx["site"], site.dir)


def fs_group_sidecar_ffmpeg(t):
    site, ctx = fs_group(t)
    theirs = root_dir(t)
    os.chown(theirs, SIDECAR, SIDECAR)
    script = site.ffmpeg(os.path.join(theirs, "ffmpeg"), owner=(SIDECAR, SIDECAR))
    del site.env["ORVA_FFMPEG_BINARY"]
    # The sidecar writes the setting through the group's write bit.
    site.set_config(ffmpeg__binary=script)
    return site, ctx


def expect_script_never_ran(t, site, run, ctx):
    one_error(t, run)
    t.assertEqual(site.runs(), [])


def group_config_naming_roots_dir(t):
    media = temp_group(t)
    site = root_site(t)
    script = site.env.pop("ORVA_FFMPEG_BINARY")
    vol = root_volume(t)
    site.set_config(db__dir=vol, ffmpeg__binary=script)
    chown_mode(site, "config.json", 0, media, 0o660)
    return site, {"gid": media, "vol": vol, "before": tree_state(vol),
                  "site": tree_state(site.dir)}


def expect_refused_probe_as_group(t, site, run, ctx):
    one_error(t, run)
    assert_untouched(t, ctx["before"], ctx["vol"])
    assert_untouched(t, ctx["site"], site.dir)
    runs = site.runs()
    t.assertTrue(runs, "FFmpeg was not probed")
    g = str(ctx["gid"])
    t.assertEqual(set(runs), {(str(NOBODY), g, g)})


def acl_grants_user(t):
    site = user_site(t)
    vol = root_volume(t, site.original_db)
    subprocess.run(["setfacl", "-m", "u:%d:rwx" % SERVER, vol], check=True)
    site.set_config(db__dir=vol)
    return site, {"vol": vol}


def expect_acl_migrated(t, site, run, ctx):
    assert_completed(t, run)
    assert_migrated(t, site, ctx["vol"])


def acl_denies_group(t):
    site = user_site(t)
    vol = root_volume(t, site.original_db, dir_mode=0o770)
    os.chown(vol, 0, SERVER)  # the server's primary group
    subprocess.run(["setfacl", "-m", "g::---,m::rwx", vol], check=True)
    if stat.S_IMODE(os.stat(vol).st_mode) != 0o770:
        raise AssertionError("the mode of %s does not read 0770" % vol)
    site.set_config(db__dir=vol)
    return site, {"vol": vol, "before": tree_state(vol), "site": tree_state(site.dir)}


def expect_refused_before_any_write(t, site, run, ctx):
    one_error(t, run)
    assert_untouched(t, ctx["before"], ctx["vol"])
    assert_untouched(t, ctx["site"], site.dir)


def reader_acl(t):
    site = user_site(t)
    for name in ("config.json", "config/db.json"):
        os.chmod(site.path(name), 0o640)
        subprocess.run(["setfacl", "-m", "u:%d:r--" % SIDECAR, site.path(name)], check=True)
    return site, {"acl": acl(site.path("config/db.json")),
                  "config_acl": acl(site.path("config.json"))}


def expect_acl_kept(t, site, run, ctx):
    assert_completed(t, run)
    t.assertIn("user:%d:r--" % SIDECAR, ctx["acl"])
    t.assertEqual(acl(site.path("config.json")), ctx["config_acl"])
    for name in ("config/db.json", "config/db_ff4.json"):
        t.assertEqual(acl(site.path(name)), ctx["acl"], name)
        t.assertEqual(stat.S_IMODE(os.stat(site.path(name)).st_mode), 0o640, name)


PLANTED_PATH = "/nonexistent-orva-path"


def dotenv_environment(whose):
    def setup(t):
        site = root_site(t) if whose == "root's" else user_site(t)
        site.write(".env", "LD_PRELOAD=/nonexistent/orva-preload.so\nPATH=%s\n"
                   "FFREPORT=file=/nonexistent/orva-report.log\n" % PLANTED_PATH)
        if whose == "root's":
            os.chmod(site.path(".env"), 0o600)
        else:
            os.chown(site.path(".env"), SERVER, SERVER)
        return site, {}
    return setup


def expect_environment_kept_out(t, site, run, ctx):
    assert_completed(t, run)
    env = site.ffmpeg_environment()
    t.assertTrue(site.runs(), "FFmpeg did not run")
    for name in ("LD_PRELOAD=", "FFREPORT="):
        t.assertNotIn(name, env)
    t.assertNotIn(PLANTED_PATH, env)


def config_map(t):
    # A ConfigMap volume: root's files behind root's links, mounted read-only.
    site = Site(t)
    site.ffmpeg()
    privilege.own_tree(site.dir, SERVER, SERVER)
    etc = site.mount_tmpfs("etc", 1024)
    os.mkdir(os.path.join(etc, "..2026_01_01_00_00_00.1"))
    shutil.move(site.path("config.json"), os.path.join(etc, "..2026_01_01_00_00_00.1",
                                                     "config.json"))
    os.chown(os.path.join(etc, "..2026_01_01_00_00_00.1", "config.json"), 0, 0)
    os.chmod(os.path.join(etc, "..2026_01_01_00_00_00.1", "config.json"), 0o644)
    os.symlink("..2026_01_01_00_00_00.1", os.path.join(etc, "..data"))
    os.symlink("..data/config.json", os.path.join(etc, "config.json"))
    subprocess.run(["mount", "-o", "remount,ro", etc], check=True)
    site.env["ORVA_CONFIGFILE"] = os.path.join(etc, "config.json")
    return site, {"site": tree_state(site.dir)}


def expect_read_only_write_back(t, site, run, ctx):
    line = one_error(t, run)
    t.assertEqual(line["msg"], "Loading configuration failed")
    t.assertTrue(line["error"].startswith("failed to write JSON to '%s': "
                                          % site.env["ORVA_CONFIGFILE"]), line)
    t.assertIn("read-only file system", line["error"])
    assert_untouched(t, ctx["site"], site.dir)


def planted_backup(kind):
    def setup(t):
        site = user_site(t)
        site.write("config/db.json", migrated(site.original_db))
        chown_mode(site, "config/db.json", 0, 0, 0o600)
        backup = site.path("config", "db_ff4.json")
        if kind == "uid 1000's":
            site.write("config/db_ff4.json", site.original_db)
            os.chown(backup, SERVER, SERVER)
            elsewhere = None
        else:
            elsewhere = root_volume(t, site.original_db, mode=0o600)
            os.symlink(os.path.join(elsewhere, "db.json"), backup)
            os.lchown(backup, SERVER, SERVER)
        return site, {"config": tree_state(site.path("config")), "elsewhere": elsewhere,
                      "before": elsewhere and tree_state(elsewhere)}
    return setup


def expect_planted_backup_refused(t, site, run, ctx):
    one_error(t, run)
    assert_no_done(t, run)
    assert_untouched(t, ctx["config"], site.path("config"))
    if ctx["elsewhere"]:
        assert_untouched(t, ctx["before"], ctx["elsewhere"])


ROWS = [
    Row("uid 1000 owns everything", owner_everything, expect_owner_everything),
    Row("root's 0600 config.json in uid 1000's dir", roots_config_in_users_dir,
        expect_roots_config_kept),
    Row("root's 0600 db.json in uid 1000's dir", roots_db_in_users_dir, expect_roots_db_kept),
    Row("root's config.json, db.dir a root volume 0755", roots_config_roots_volume,
        expect_roots_volume_migrated),
    Row("uid 1000's config.json naming a root volume as db.dir", users_config_roots_volume,
        expect_refused_db_dir_of_root),
    Row("shared group root:media 2770, files 0660", shared_group, expect_group_kept),
    Row("fsGroup root:2000 2775, files of an entry-less uid :2000 0664", fs_group,
        expect_fs_group_kept),
    Row("OpenShift files 1000680000:0 0660", openshift, expect_openshift_kept),
    Row("db.dir root:G 2770, uid 1000 in G", db_dir_through_a_group, expect_as_users_own_run),
    Row("root's 0600 .env in root's working dir", roots_dotenv, expect_dotenv_applied),
    Row("root tree, uid 1000's config.json naming root's db.dir", users_config_in_root_tree,
        expect_refused_untouched),
    Row("root's FFmpeg script with uid 1000's #! interpreter", users_interpreter,
        expect_interpreter_refused),
    Row("relative ffmpeg.binary below PATH_MAX", deep_working_directory,
        expect_completed_with_probe),
    Row("uid 1000 in unshare -U -r over its own tree", rootless, expect_rootless_as_user),
] + [
    Row("db_ff4.json present, db.json %s%s" % (kind, ", --check" if check else ""),
        backup_and_unusable_db(kind, check), expect_error_not_done)
    for kind in ("unreadable", "a FIFO", "a directory") for check in (False, True)
] + [
    Row("no CAP_SETUID, uid 1000's FFmpeg", no_setuid_users_ffmpeg, expect_ffmpeg_never_ran),
    Row("ORVA_CONFIGFILE=cfg/, no cfg", config_with_slash(False), expect_store_error_on_slash),
    Row("ORVA_CONFIGFILE=cfg/, cfg a file", config_with_slash(True),
        expect_store_error_on_slash),
] + [
    Row("root's config in uid 1000's dir, db.dir made a link %s" % how,
        db_dir_swapped_for_link(how), expect_refused_naming_the_link)
    for how in ("to a root directory", "via ..", "between runs")
] + [
    Row("uid 1000's .env naming root's config of another instance",
        users_dotenv_naming("config"), expect_nothing_read_as_root),
    Row("uid 1000's .env naming a shadow-like file of root's", users_dotenv_naming("shadow"),
        expect_nothing_read_as_root),
    Row("root's key renamed to config.json by uid 1000", roots_key_renamed,
        expect_key_not_shown),
    Row("fsGroup: a second uid sets ffmpeg.binary to its script", fs_group_sidecar_ffmpeg,
        expect_script_never_ran),
    Row("root:media 0660 configuration naming a root db.dir", group_config_naming_roots_dir,
        expect_refused_probe_as_group),
    Row("ACL u:1000:rwx on a root volume", acl_grants_user, expect_acl_migrated),
    Row("ACL denies the group of a 0770 db.dir", acl_denies_group,
        expect_refused_before_any_write),
    Row("files with a reader ACL", reader_acl, expect_acl_kept),
    Row("root's .env with LD_PRELOAD, PATH, FFREPORT", dotenv_environment("root's"),
        expect_environment_kept_out),
    Row("uid 1000's .env with LD_PRELOAD, PATH, FFREPORT", dotenv_environment("uid 1000's"),
        expect_environment_kept_out),
    Row("ConfigMap layout, read-only", config_map, expect_read_only_write_back),
] + [
    Row("planted db_ff4.json beside root's db.json: %s" % kind, planted_backup(kind),
        expect_planted_backup_refused)
    for kind in ("uid 1000's", "a link")
]


class RootRulesTest(faults.Case):
    """The table. Left out: a run whose fchown or ACL copy on the temporary
    fails (no fault of that kind can be injected from outside the program),
    a group member's hard link left as a root-owned one-link file, and
    FFmpeg found through `#!/usr/bin/env` or a RUNPATH into a user's
    directory."""

    def setUp(self):
        if not faults.is_root():
            self.skipTest("files of other users, dropped capabilities and groups need root")

    def test_table(self):
        only = os.environ.get("ORVA_ROW")  # one row by name, when looking at one
        for row in ROWS:
            if only and only != row.name:
                continue
            with self.subTest(row=row.name):
                site, ctx = row.setup(self)
                code, lines, err = self.run_clean(site)
                row.expect(self, site, Run(code, lines, err), ctx)


if __name__ == "__main__":
    privilege.main()  # the same arguments; runs the tests of this module
