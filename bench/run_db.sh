#!/usr/bin/env bash
# Database migration benchmark. Builds nothing: it expects the release
# build (cmake --preset release && cmake --build --preset release --target
# migrate_db_bench durable_floor), or the build directory given as the first
# argument.
#
# For server-format and adversarial databases (bench/gen_db.py, plain and
# --adversarial) of about 1, 10, 100 and 1000 MB it measures, with
# hyperfine, side by side in one session per file:
#   migrate  the migration (durable backup, load, rewrite, durable store)
#   floor    the durable floor: db.json copied to the backup and over
#            itself, each through a synced temporary, a rename and a sync
#            of the directory (bench/durable_floor.cpp)
#   python   json.load / rewrite / json.dump(indent=4) with the same
#            durable backup and store
# then cp of the same file (no sync) in a session of its own, and the peak
# resident memory of migrate and python (/usr/bin/time). Files of 1000 MB
# and more get at most 3 runs, and Python one.
#
#   bench/run_db.sh [BUILD_DIR]   RUNS=10 SIZES="1 10 100 1000"
#                                 KINDS="server adversarial" BENCH_DIR=/tmp
#                                 GEN_DIR=<keep generated files there>
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
bench=$build/bench/migrate_db_bench
floor=$build/bench/durable_floor
runs=${RUNS:-10}
sizes=${SIZES:-1 10 100 1000}
kinds=${KINDS:-server adversarial}
for b in "$bench" "$floor"; do
  if [ ! -x "$b" ]; then
    echo "run_db.sh: $b is missing; build the release preset first" >&2
    exit 1
  fi
done
for tool in hyperfine python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "run_db.sh: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/orva-db-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
gen=${GEN_DIR:-$work}
mkdir -p "$gen"

cat >"$work/py_migrate.py" <<'PY'
import json, os, re, shutil, sys, tempfile

RTSP = re.compile(r"^rtsps?://")

def fsync_dir(path):
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)

def durable_copy(src, dst):
    d = os.path.dirname(dst)
    fd, tmp = tempfile.mkstemp(dir=d, prefix=os.path.basename(dst))
    with open(src, "rb") as fin, os.fdopen(fd, "wb") as fout:
        shutil.copyfileobj(fin, fout, 1 << 20)
        fout.flush()
        os.fsync(fout.fileno())
    os.rename(tmp, dst)
    fsync_dir(d)

d = sys.argv[1]
db = os.path.join(d, "db.json")
durable_copy(db, os.path.join(d, "db_ff4.json"))
with open(db, encoding="utf-8") as f:
    data = json.load(f)
for proc in (data.get("process") or {}).values():
    if not proc or not proc.get("config"):
        continue
    for inp in proc["config"].get("input") or []:
        if RTSP.match(inp.get("address", "")) and inp.get("options"):
            inp["options"] = ["-timeout" if o == "-stimeout" else o for o in inp["options"]]
fd, tmp = tempfile.mkstemp(dir=d, prefix="db.json")
with os.fdopen(fd, "w", encoding="utf-8") as f:
    json.dump(data, f, indent=4, ensure_ascii=False)
    f.flush()
    os.fsync(f.fileno())
os.rename(tmp, db)
fsync_dir(d)
PY

summary=()
for kind in $kinds; do
for size in $sizes; do
  flag=
  [ "$kind" = adversarial ] && flag=--adversarial
  src="$gen/db-$kind-$size.json"
  [ -s "$src" ] || python3 "$root/bench/gen_db.py" --size-mb "$size" --seed 1 $flag --out "$src"
  bytes=$(stat -c %s "$src")
  fresh="rm -rf $work/d && mkdir $work/d && cp $src $work/d/db.json"
  r=$runs
  py_runs=$runs
  if [ "$size" -ge 1000 ]; then
    r=$(( runs < 3 ? runs : 3 ))
    py_runs=1
  fi

  # The migration must really have happened, or the figures mean nothing.
  eval "$fresh"
  "$bench" "$work/d" 2>/dev/null
  [ -f "$work/d/db_ff4.json" ] && ! grep -q '"-stimeout"' <(python3 - "$work/d/db.json" <<'PY'
import json, re, sys
for p in (json.load(open(sys.argv[1]))["process"] or {}).values():
    for i in ((p or {}).get("config") or {}).get("input") or []:
        if re.match(r"^rtsps?://", i["address"]):
            print(json.dumps(i["options"]))
PY
) || { echo "run_db.sh: migration of $src did not rewrite the database" >&2; exit 1; }

  hyperfine --style basic --runs "$r" --warmup 1 --prepare "$fresh" \
    --export-json "$work/mig-$kind-$size.json" \
    -n migrate "$bench $work/d" \
    -n floor "$floor $work/d" >&2
  hyperfine --style basic --runs "$py_runs" --prepare "$fresh" \
    --export-json "$work/py-$kind-$size.json" \
    -n python "python3 $work/py_migrate.py $work/d" >&2
  hyperfine --style basic --runs "$r" --warmup 1 --prepare "rm -f $work/copy.json" \
    --export-json "$work/cp-$kind-$size.json" \
    -n cp "cp $src $work/copy.json" >&2

  eval "$fresh"
  rss_migrate=$(/usr/bin/time -f %M "$bench" "$work/d" 2>&1 >/dev/null | tail -n 1)
  eval "$fresh"
  rss_python=$(/usr/bin/time -f %M python3 "$work/py_migrate.py" "$work/d" 2>&1 >/dev/null | tail -n 1)

  summary+=("$(python3 - "$work/mig-$kind-$size.json" "$work/py-$kind-$size.json" \
      "$work/cp-$kind-$size.json" "$kind" "$bytes" "$rss_migrate" "$rss_python" <<'PY'
import json, sys
mig = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
py = json.load(open(sys.argv[2]))["results"][0]
cp = json.load(open(sys.argv[3]))["results"][0]
kind, size = sys.argv[4], int(sys.argv[5])
rss_m, rss_p = int(sys.argv[6]) * 1024, int(sys.argv[7]) * 1024
m, f, p, c = mig["migrate"]["median"], mig["floor"]["median"], py["median"], cp["median"]
print(f"| {kind} | {size / 1e6:7.1f} MB | {m * 1000:8.1f} ms | {c * 1000:7.1f} ms | {f * 1000:7.1f} ms "
      f"| {p * 1000:9.1f} ms | {m / f:5.2f}x | {p / m:6.1f}x | {m * 1000 / size * 1e9:7.0f} ms "
      f"| {rss_m / 2**20:7.1f} MiB ({rss_m / size:4.2f}x) | {rss_p / 2**20:7.1f} MiB |")
PY
)")
done
done

echo
echo "| file | size | migrate | cp | durable floor | python | migrate/floor | python/migrate | migrate per GB | migrate peak RSS (x file) | python peak RSS |"
echo "|---|---|---|---|---|---|---|---|---|---|---|"
printf '%s\n' "${summary[@]}"
