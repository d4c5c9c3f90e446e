#!/usr/bin/env python3
"""Quick figures for one database file: wall, CPU (user+sys) and peak RSS
of the migration against the durable floor, each run from a fresh synced
copy of the file, alternating tool and floor runs so that both see the same
load.

  bench/measure_db.py FILE [--build build/release] [--runs 5] [--dir DIR]

Prints the median of each figure and the ratios to the file's size and to
the floor. bench/run_db.sh gives the full table; this is for iterating on
one size.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import tempfile


def fresh(src, d):
    shutil.rmtree(d, ignore_errors=True)
    os.mkdir(d)
    shutil.copyfile(src, os.path.join(d, "db.json"))
    subprocess.run(["sync", os.path.join(d, "db.json"), d], check=True)


def timed(cmd):
    # GNU time: elapsed, user, system seconds and maximum RSS in KiB.
    r = subprocess.run(["/usr/bin/time", "-f", "%e %U %S %M"] + cmd,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=True)
    wall, user, sys_, rss = r.stderr.strip().splitlines()[-1].split()
    return float(wall), float(user) + float(sys_), int(rss) / 1024


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("file")
    ap.add_argument("--build", default="build/release")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--dir", default=None)
    args = ap.parse_args()
    work = tempfile.mkdtemp(dir=args.dir or os.environ.get("TMPDIR", "/tmp"), prefix="orva-measure.")
    d = os.path.join(work, "d")
    tool = [os.path.join(args.build, "bench/migrate_db_bench"), d]
    floor = [os.path.join(args.build, "bench/durable_floor"), d]
    res = {"tool": [], "floor": []}
    try:
        for _ in range(args.runs):
            for name, cmd in (("tool", tool), ("floor", floor)):
                fresh(args.file, d)
                res[name].append(timed(cmd))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    mib = os.path.getsize(args.file) / (1 << 20)
    med = {k: [statistics.median(x[i] for x in v) for i in range(3)] for k, v in res.items()}
    t, f = med["tool"], med["floor"]
    print(f"file {os.path.basename(args.file)} {mib:.1f} MiB, {args.runs} runs, load {os.getloadavg()[0]:.1f}")
    print(f"tool  wall {t[0]*1000:.0f} ms  cpu {t[1]*1000:.0f} ms  rss {t[2]:.1f} MiB ({t[2]/mib:.2f}x file)")
    print(f"floor wall {f[0]*1000:.0f} ms  cpu {f[1]*1000:.0f} ms  rss {f[2]:.1f} MiB")
    print(f"ratio wall {t[0]/f[0]:.2f}x floor")


if __name__ == "__main__":
    main()
