#!/usr/bin/env bash
# Database migration benchmark. Builds nothing: it expects the release
# build (cmake --preset release && cmake --build --preset release --target
# migrate_db_bench), or the build directory given as the first argument.
#
# For databases of about 1, 10 and 100 MB it measures, with hyperfine:
#   migrate  the migration (durable backup, load, rewrite, durable store)
#   cp       cp of the same file (no sync)
#   python   json.load / rewrite / json.dump(indent=4) with the same
#            durable backup and store
# and the peak resident memory of migrate and python (/usr/bin/time).
#
#   bench/run_db.sh [BUILD_DIR]      RUNS=10 SIZES="1 10 100" BENCH_DIR=/tmp
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
bench=$build/bench/migrate_db_bench
runs=${RUNS:-10}
sizes=${SIZES:-1 10 100}
if [ ! -x "$bench" ]; then
  echo "run_db.sh: $bench is missing; build the release preset first" >&2
  exit 1
fi
for tool in hyperfine python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "run_db.sh: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/orva-db-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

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
for size in $sizes; do
  src="$work/db-$size.json"
  python3 "$root/bench/gen_db.py" --size-mb "$size" --seed 1 --out "$src"
  bytes=$(stat -c %s "$src")
  fresh="rm -rf $work/d && mkdir $work/d && cp $src $work/d/db.json"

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

  hyperfine --style basic --runs "$runs" --warmup 1 --prepare "$fresh" \
    --export-json "$work/mig-$size.json" \
    -n migrate "$bench $work/d" \
    -n python "python3 $work/py_migrate.py $work/d" >&2
  hyperfine --style basic --runs "$runs" --warmup 1 --prepare "rm -f $work/copy.json" \
    --export-json "$work/cp-$size.json" \
    -n cp "cp $src $work/copy.json" >&2

  eval "$fresh"
  rss_migrate=$(/usr/bin/time -f %M "$bench" "$work/d" 2>&1 >/dev/null | tail -n 1)
  eval "$fresh"
  rss_python=$(/usr/bin/time -f %M python3 "$work/py_migrate.py" "$work/d" 2>&1 >/dev/null | tail -n 1)

  summary+=("$(python3 - "$work/mig-$size.json" "$work/cp-$size.json" "$bytes" "$rss_migrate" "$rss_python" <<'PY'
import json, sys
mig = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
cp = json.load(open(sys.argv[2]))["results"][0]
size = int(sys.argv[3])
rss_m, rss_p = int(sys.argv[4]) * 1024, int(sys.argv[5]) * 1024
m, p, c = mig["migrate"]["median"], mig["python"]["median"], cp["median"]
print(f"| {size / 1e6:7.1f} MB | {m * 1000:9.1f} ms | {c * 1000:8.1f} ms | {p * 1000:9.1f} ms "
      f"| {m / c:6.2f}x | {p / m:6.2f}x | {rss_m / 2**20:8.1f} MiB ({rss_m / size:4.2f}x) "
      f"| {rss_p / 2**20:8.1f} MiB |")
PY
)")
done

echo
echo "| file | migrate median | cp median | python median | migrate/cp | python/migrate | migrate peak RSS (x file) | python peak RSS |"
echo "|---|---|---|---|---|---|---|---|"
printf '%s\n' "${summary[@]}"
