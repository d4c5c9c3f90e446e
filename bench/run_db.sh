#!/usr/bin/env bash
# Database migration benchmark. Builds nothing: it expects the release
# build (cmake --preset release && cmake --build build/release --target
# migrate_db_bench durable_floor), or the build directory given as the first
# argument.
#
# For each kind of generated database (bench/gen_db.py: server, nul,
# adversarial) and size in MB it measures with hyperfine (-N, no shell),
# every run starting from a fresh copy of db.json that is put in place and
# synced by --prepare, outside the timing:
#   session 1 (RUNS runs, one warm-up):
#     tool     bench/migrate_db_bench: durable backup, load, rewrite,
#              durable store of the directory
#     floor    bench/durable_floor: db.json copied by the kernel to the
#              backup and over itself, each through a synced temporary,
#              a rename and a sync of the directory
#     and both again under taskset -c PIN_CPUS (PIN_KINDS, default all)
#   session tmpfs (RUNS runs, one warm-up), only when TMPFS_DIR is a tmpfs:
#     tool and floor on a directory there, where a sync costs nothing
#   session 2 (PY_RUNS runs, no warm-up; one run from 1000 MB on):
#     tool     as above
#     python   json.load, the same rewrite, json.dump(indent=4), with the
#              same durable backup and store
#     go       bench/go_migrate: encoding/json into records, the same
#              rewrite, MarshalIndent, the same durable backup and store;
#              its output is compared byte for byte with the tool's. Go
#              (Debian's golang-go) is installed when missing and apt-get
#              can (GO_INSTALL=0 never installs it); without it the column
#              is left empty
# Ratios are between medians of one session: tool/floor from session 1 (and
# from the tmpfs session), python/tool and go/tool from session 2. Peak
# memory and CPU time (user + system) are GNU time's maximum resident set
# size, the largest, and CPU, the median, of three runs of the tool (one
# from 1000 MB on). Before timing a file, one migration of it is checked
# (bench/check_db.py).
#
#   bench/run_db.sh [BUILD_DIR]
#     SIZES="1 10 100"        MB; add 1000 for the large files (long)
#     KINDS="server nul adversarial"   RUNS=10   PY_RUNS=3   PIN_CPUS=0,1
#     PIN_KINDS="$KINDS"      kinds also timed under two cores
#     TMPFS_DIR=/dev/shm      the tmpfs session's directory ("" to skip it)
#     OUT=bench/out/db-table.md   the table, one row as each file is done
#     GEN_DIR=bench/out/gen       generated files, kept for the next run
#     BENCH_DIR=$TMPDIR           where the migrated directory lives
#
# A whole run takes minutes (an hour with 1000 MB); run it in the
# background and look at OUT now and then:
#   nohup bench/run_db.sh >bench/out/run_db.log 2>&1 &
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build/release}")
tool=$build/bench/migrate_db_bench
floor=$build/bench/durable_floor
runs=${RUNS:-10}
py_runs=${PY_RUNS:-3}
sizes=${SIZES:-1 10 100}
kinds=${KINDS:-server nul adversarial}
pin=${PIN_CPUS:-0,1}
pin_kinds=${PIN_KINDS-$kinds}
tmpfs_dir=${TMPFS_DIR-/dev/shm}
out=${OUT:-$root/bench/out/db-table.md}
gen=${GEN_DIR:-$root/bench/out/gen}
for b in "$tool" "$floor"; do
  if [ ! -x "$b" ]; then
    echo "run_db.sh: $b is missing; build the release preset first" >&2
    exit 1
  fi
done
for t in hyperfine python3 taskset /usr/bin/time; do
  command -v "$t" >/dev/null || { echo "run_db.sh: $t is missing" >&2; exit 1; }
done

work=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/orva-db-bench.XXXXXX")
shm=
if [ -n "$tmpfs_dir" ] && [ "$(stat -f -c %T "$tmpfs_dir" 2>/dev/null)" = tmpfs ]; then
  shm=$(mktemp -d "$tmpfs_dir/orva-db-bench.XXXXXX")
fi
trap 'rm -rf "$work" ${shm:+"$shm"}' EXIT
mkdir -p "$gen" "$(dirname "$out")"
d=$work/d

# The Go yardstick: Debian's Go is enough (no modules are fetched). It is
# installed here only, never by scripts/install-deps.
go_bin=
if ! command -v go >/dev/null && [ "${GO_INSTALL:-1}" != 0 ] && [ "$(id -u)" = 0 ] &&
   command -v apt-get >/dev/null; then
  echo "run_db.sh: installing golang-go for the Go yardstick" >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q golang-go >&2 ||
    echo "run_db.sh: golang-go could not be installed; no Go column" >&2
fi
if command -v go >/dev/null; then
  if (cd "$root/bench/go_migrate" && GOFLAGS=-mod=mod GOCACHE="$work/gocache" \
        go build -o "$work/go_migrate" .) >&2; then
    go_bin=$work/go_migrate
  else
    echo "run_db.sh: bench/go_migrate does not build; no Go column" >&2
  fi
else
  echo "run_db.sh: no Go; the Go column stays empty" >&2
fi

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

# The generator's own text names its files, so a changed generator never
# reuses files made by an older one.
gen_hash=$(sha256sum <"$root/bench/gen_db.py" | cut -c1-10)
src_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
commit=$(git -C "${src_dir:-$root}" describe --always --dirty 2>/dev/null || echo unknown)

{
  echo "Database migration, $(date -u '+%Y-%m-%d %H:%M UTC'), build $build (commit $commit),"
  echo "$(nproc) usable CPUs, $(uname -r), RUNS=$runs PY_RUNS=$py_runs; medians; load is the"
  echo "1-minute load average at the start and the end of the timed sessions."
  echo
  echo "| file kind | size | tool | durable floor | ratio | CPU (user+sys) | peak memory (x file) | tmpfs: tool | tmpfs: floor | tmpfs: ratio | 2 cores: tool | 2 cores: floor | 2 cores: ratio | Python | Python/tool | Go | Go/tool | Go: same bytes | load |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
} >"$out"

load() { cut -d' ' -f1 /proc/loadavg; }

for kind in $kinds; do
for size in $sizes; do
  src=$gen/db-$kind-$size-s1-$gen_hash.json
  if [ ! -s "$src" ]; then
    echo "run_db.sh: generating $src" >&2
    python3 "$root/bench/gen_db.py" --size-mb "$size" --seed 1 --kind "$kind" --out "$src.part"
    mv "$src.part" "$src"
  fi
  bytes=$(stat -c %s "$src")
  big=$([ "$size" -ge 1000 ] && echo 1 || echo 0)
  printf '#!/bin/sh\nrm -rf %s && mkdir %s && cp %s %s/db.json && sync %s/db.json %s\n' \
    "$d" "$d" "$src" "$d" "$d" "$d" >"$work/fresh.sh"
  fresh="sh $work/fresh.sh"
  if [ -n "$shm" ]; then
    printf '#!/bin/sh\nrm -rf %s/d && mkdir %s/d && cp %s %s/d/db.json\n' \
      "$shm" "$shm" "$src" "$shm" >"$work/fresh_shm.sh"
  fi

  # The migration must really have happened, or the figures mean nothing.
  $fresh
  "$tool" "$d" 2>/dev/null
  python3 "$root/bench/check_db.py" "$kind" "$src" "$d" $([ "$big" = 1 ] && echo --light) ||
    { echo "run_db.sh: the migration of $src is not right" >&2; exit 1; }
  # The Go yardstick must write what the tool writes.
  go_same=–
  if [ -n "$go_bin" ]; then
    mv "$d/db.json" "$work/tool-out.json"
    $fresh
    if "$go_bin" "$d"; then
      if cmp -s "$work/tool-out.json" "$d/db.json"; then
        go_same=yes
      else
        go_same="no (first difference at byte $(cmp "$work/tool-out.json" "$d/db.json" | sed -n 's/.* byte \([0-9]*\).*/\1/p'))"
      fi
    else
      go_same="no (it failed)"
    fi
    rm -f "$work/tool-out.json"
  fi

  r=$runs
  pr=$py_runs
  if [ "$big" = 1 ]; then
    r=$(( runs < 3 ? runs : 3 ))
    pr=1
  fi
  pinned=()
  if [ -n "$pin" ] && [[ " $pin_kinds " == *" $kind "* ]]; then
    pinned=(-n "tool pinned" "taskset -c $pin $tool $d" -n "floor pinned" "taskset -c $pin $floor $d")
  fi
  load_before=$(load)
  hyperfine -N --style basic --runs "$r" --warmup 1 --prepare "$fresh" \
    --export-json "$work/tool.json" \
    -n tool "$tool $d" -n floor "$floor $d" "${pinned[@]}" >&2
  echo '{"results": []}' >"$work/tmpfs.json"
  if [ -n "$shm" ]; then
    hyperfine -N --style basic --runs "$r" --warmup 1 --prepare "sh $work/fresh_shm.sh" \
      --export-json "$work/tmpfs.json" \
      -n tool "$tool $shm/d" -n floor "$floor $shm/d" >&2
    rm -rf "$shm/d"
  fi
  yard=(-n python "python3 $work/py_migrate.py $d")
  [ -n "$go_bin" ] && yard+=(-n go "$go_bin $d")
  hyperfine -N --style basic --runs "$pr" --prepare "$fresh" \
    --export-json "$work/python.json" \
    -n tool "$tool $d" "${yard[@]}" >&2
  load_after=$(load)

  : >"$work/usage"
  for _ in $(seq $([ "$big" = 1 ] && echo 1 || echo 3)); do
    $fresh
    /usr/bin/time -f '%U %S %M' -o "$work/one" "$tool" "$d" >/dev/null 2>&1
    tail -n 1 "$work/one" >>"$work/usage"
  done

  python3 - "$work/tool.json" "$work/python.json" "$work/tmpfs.json" "$work/usage" "$kind" \
      "$bytes" "$go_same" "$load_before" "$load_after" >>"$out" <<'PY'
import json, statistics, sys
med = lambda p: {r["command"]: r["median"] for r in json.load(open(p))["results"]}
s1, s2, shm = med(sys.argv[1]), med(sys.argv[2]), med(sys.argv[3])
usage = [line.split() for line in open(sys.argv[4]) if line.strip()]
cpu = statistics.median(float(u) + float(s) for u, s, _ in usage)
rss = max(int(m) for _, _, m in usage) * 1024
kind, size, go_same = sys.argv[5], int(sys.argv[6]), sys.argv[7]
ms = lambda s: f"{s * 1000:.1f} ms"
def pair(d, a, b):
    if a not in d:
        return "– | – | –"
    return f"{ms(d[a])} | {ms(d[b])} | {d[a] / d[b]:.2f}x"
go = f"{ms(s2['go'])} | {s2['go'] / s2['tool']:.1f}x" if "go" in s2 else "– | –"
print(f"| {kind} | {size / 1e6:.1f} MB | {pair(s1, 'tool', 'floor')} | {ms(cpu)} "
      f"| {rss / 2**20:.1f} MiB ({rss / size:.2f}x) | {pair(shm, 'tool', 'floor')} "
      f"| {pair(s1, 'tool pinned', 'floor pinned')} "
      f"| {ms(s2['python'])} | {s2['python'] / s2['tool']:.1f}x | {go} | {go_same} "
      f"| {sys.argv[8]}–{sys.argv[9]} |")
PY
  tail -n 1 "$out" >&2
done
done

cat "$out"
