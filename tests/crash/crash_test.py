#!/usr/bin/env python3
"""Crash consistency of orva-migrate.

Kills the program with SIGKILL at many moments of runs on a 20 MB process
database and a layout-2 configuration file: right before and right after
every write step (through the test build's crash points) and at random
moments spread over the whole run. It also ends runs with SIGTERM, SIGINT
and SIGHUP at the crash points where a temporary file exists; those runs
must die of that very signal and leave no temporary behind, and neither
may a SIGKILL during a write where the file system has unnamed temporary
files (O_TMPFILE). After every kill it checks that

  * db.json holds exactly the old bytes or exactly the migrated output,
  * db_ff4.json is absent or exactly the old bytes,
  * the configuration file is the old text or a complete new one,
  * the kept old configuration (config.json.v2) is absent or exactly the
    old text,

and that a following run finishes the job and leaves the same result as an
uninterrupted run. Prints the number of kills and of violations; any
violation fails the test.

    crash_test.py <orva-migrate> <gen_db.py> [random kills]
"""

import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

FAKE_FFMPEG = """#!/bin/sh
if [ "$1" = "-version" ]; then
  echo "ffmpeg version 5.1.4 Copyright (c) 2000-2023 the FFmpeg developers"
  echo "built with gcc 12 (Debian 12.2.0-14)"
  echo "configuration: --prefix=/usr"
  echo "libavutil      57. 28.100 / 57. 28.100"
fi
exit 0
"""

# The example server's layout-2 configuration, with the fake FFmpeg.
EXAMPLE_CONFIG = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                              "..", "..", "examples", "server", "config.json")

WRITE_STEPS = [
    ("after-write", "config.json.v2"), ("before-rename", "config.json.v2"),
    ("after-rename", "config.json.v2"),
    ("after-write", "config.json"), ("before-rename", "config.json"),
    ("after-rename", "config.json"),
    ("after-write", "db_ff4.json"), ("before-rename", "db_ff4.json"),
    ("after-rename", "db_ff4.json"),
    ("after-write", "db.json"), ("before-rename", "db.json"),
    ("after-rename", "db.json"),
]

# The signals that the program cleans up for, and the crash points at
# which a temporary exists: during the write (unnamed where the file system
# allows) and just before the rename (named).
SIGNALS = [("TERM", signal.SIGTERM), ("INT", signal.SIGINT), ("HUP", signal.SIGHUP)]
TEMP_STEPS = [(step, name)
              for name in ("config.json.v2", "config.json", "db_ff4.json", "db.json")
              for step in ("after-write", "before-rename")]

# What a run may leave in its directory; anything else is a stray file.
KNOWN_ENTRIES = {"config.json", "config.json.v2", "mime.types", "config", "data",
                 os.path.join("config", "db.json"), os.path.join("config", "db_ff4.json")}


def has_unnamed_files(directory):
    try:
        fd = os.open(directory, os.O_TMPFILE | os.O_WRONLY, 0o600)
    except OSError:
        return False
    os.close(fd)
    return True


def config_body(text):
    """The configuration without its write time, or None when incomplete."""
    try:
        doc = json.loads(text)
    except ValueError:
        return None
    doc.pop("created_at", None)
    return doc


class Case:
    def __init__(self, root, old_db, ffmpeg):
        self.dir = root
        os.makedirs(os.path.join(root, "config"))
        os.makedirs(os.path.join(root, "data"))
        with open(os.path.join(root, "mime.types"), "w") as f:
            f.write("video/mp2t ts\n")
        with open(EXAMPLE_CONFIG) as f:
            cfg = json.load(f)
        cfg["ffmpeg"]["binary"] = ffmpeg
        self.old_config = json.dumps(cfg, indent=4).encode()
        with open(self.path("config.json"), "wb") as f:
            f.write(self.old_config)
        shutil.copyfile(old_db, self.path("config/db.json"))

    def path(self, name):
        return os.path.join(self.dir, name)

    def read(self, name):
        try:
            with open(self.path(name), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None

    def strays(self):
        found = set()
        for root, dirs, files in os.walk(self.dir):
            for name in dirs + files:
                found.add(os.path.relpath(os.path.join(root, name), self.dir))
        return sorted(found - KNOWN_ENTRIES)

    def start(self, binary, crash_at=None, crash_signal=None):
        env = {"PATH": "/usr/bin:/bin", "ORVA_CONFIGFILE": "config.json"}
        if crash_at:
            env["ORVA_CRASH_AT"] = crash_at
        if crash_signal:
            env["ORVA_CRASH_SIGNAL"] = crash_signal
        return subprocess.Popen([binary], cwd=self.dir, env=env,
                                stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)


def main():
    binary = os.path.abspath(sys.argv[1])
    gen = sys.argv[2]
    random_kills = int(sys.argv[3]) if len(sys.argv) > 3 else 200
    rng = random.Random(20261220)
    work = tempfile.mkdtemp(prefix="orva-crash-")
    try:
        ffmpeg = os.path.join(work, "ffmpeg")
        with open(ffmpeg, "w") as f:
            f.write(FAKE_FFMPEG)
        os.chmod(ffmpeg, 0o755)
        old_db = os.path.join(work, "db-20.json")
        subprocess.run([sys.executable, gen, "--size-mb", "20", "--seed", "7",
                        "--out", old_db], check=True)
        with open(old_db, "rb") as f:
            old_bytes = f.read()

        # The result of an uninterrupted run, and how long such a run takes.
        ref = Case(os.path.join(work, "ref"), old_db, ffmpeg)
        durations = []
        for i in range(3):
            if i:
                os.remove(ref.path("config/db_ff4.json"))
                shutil.copyfile(old_db, ref.path("config/db.json"))
            t0 = time.monotonic()
            p = ref.start(binary)
            _, err = p.communicate()
            durations.append(time.monotonic() - t0)
            if p.returncode != 0:
                print(err.decode(errors="replace"))
                raise SystemExit("crash_test: reference run failed")
        run_time = sorted(durations)[1]
        new_db = ref.read("config/db.json")
        new_config = config_body(ref.read("config.json"))
        assert new_db != old_bytes, "reference run did not change the database"

        unnamed = has_unnamed_files(work)
        plan = [("point", f"{step}:{name}") for step, name in WRITE_STEPS]
        plan += [("signal", (sig_name, sig, f"{step}:{name}"))
                 for sig_name, sig in SIGNALS for step, name in TEMP_STEPS]
        plan += [("random", rng.uniform(0.0, run_time)) for _ in range(random_kills)]
        kills = violations = random_strays = 0
        outcomes = {"db old": 0, "db new": 0}
        for n, (kind, arg) in enumerate(plan):
            case = Case(os.path.join(work, f"c{n}"), old_db, ffmpeg)
            problems = []
            if kind == "point":
                p = case.start(binary, crash_at=arg)
                p.communicate()
                if p.returncode != -signal.SIGKILL:
                    problems.append(f"crash point {arg} was not reached (status {p.returncode})")
                else:
                    kills += 1
                if unnamed and arg.startswith("after-write:") and case.strays():
                    problems.append(f"SIGKILL during the write left {case.strays()}")
            elif kind == "signal":
                sig_name, sig, point = arg
                p = case.start(binary, crash_at=point, crash_signal=sig_name)
                p.communicate()
                if p.returncode != -sig:
                    problems.append(f"SIG{sig_name} at {point}: status {p.returncode}, "
                                    f"not death by the signal")
                else:
                    kills += 1
                if case.strays():
                    problems.append(f"SIG{sig_name} at {point} left {case.strays()}")
            else:
                p = case.start(binary)
                time.sleep(arg)
                if p.poll() is None:
                    p.send_signal(signal.SIGKILL)
                    kills += 1
                p.communicate()
                # Only the moment between naming a temporary and renaming
                # it can leave one now; that is too short to fail on.
                random_strays += bool(case.strays())

            db = case.read("config/db.json")
            backup = case.read("config/db_ff4.json")
            cfg = case.read("config.json")
            if db == old_bytes:
                outcomes["db old"] += 1
            elif db == new_db:
                outcomes["db new"] += 1
            else:
                problems.append("db.json is neither the old nor the migrated database")
            if backup is not None and backup != old_bytes:
                problems.append("db_ff4.json exists but is not the old database")
            if cfg != case.old_config and config_body(cfg) != new_config:
                problems.append("config.json is neither the old nor a complete new text")
            kept = case.read("config.json.v2")
            if kept is not None and kept != case.old_config:
                problems.append("config.json.v2 exists but is not the old configuration")

            # A following run finishes the job.
            p = case.start(binary)
            _, err = p.communicate()
            if p.returncode != 0:
                problems.append("the following run failed: " + err.decode(errors="replace")[-300:])
            if case.read("config/db.json") != new_db:
                problems.append("after the following run db.json is not the migrated database")
            if case.read("config/db_ff4.json") != old_bytes:
                problems.append("after the following run db_ff4.json is not the old database")
            if config_body(case.read("config.json")) != new_config:
                problems.append("after the following run config.json differs")
            if case.read("config.json.v2") != case.old_config:
                problems.append("after the following run config.json.v2 is not the old "
                                "configuration")
            if problems:
                violations += 1
                print(f"crash_test: {kind} {arg}: " + "; ".join(problems))
                sys.stdout.flush()
            shutil.rmtree(case.dir)

        print(f"crash_test: {kills} kills over {len(plan)} runs "
              f"(median uninterrupted run {run_time:.2f} s; after the kill "
              f"{outcomes['db old']} old and {outcomes['db new']} migrated databases; "
              f"{random_strays} random kills left a temporary; unnamed temporaries "
              f"{'used' if unnamed else 'not supported here'}), {violations} violations")
        return 1 if violations else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
