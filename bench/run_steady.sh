#!/usr/bin/env bash
# The start after the migration, the one that happens most. Builds nothing:
# it expects the release build (cmake --preset release && cmake --build
# build/release --target steady_start_bench migrate_db_bench), or the build
# directory given as the first argument.
#
# For each size of server-written database (bench/gen_db.py --kind server)
# the file is migrated once (bench/migrate_db_bench: db.json rewritten,
# db_ff4.json beside it), outside the timing. Then one hyperfine session
# (-N, no shell; warm-up runs first, so the page cache holds the file):
#   steady    bench/steady_start_bench on that directory: the plan every
#             run makes first, which finds the migration done
#   without   the same on a directory with the backup and no db.json
#   cat       cat db.json, its output thrown away: the yardstick
#   loading   bench/steady_start_bench --load: the same start as it was
#             before the skim (db.json read whole, compared, loaded and
#             counted), for comparison
# The targets: steady at most without + 3x cat (medians), and a peak
# resident memory (GNU time, the largest of three runs) at most 32 MiB
# above that of without.
#
#   bench/run_steady.sh [BUILD_DIR]
#     SIZES="100 1000"   MB     RUNS=20
#     OUT=bench/out/steady-table.md   GEN_DIR=bench/out/gen (shared with run_db.sh)
#     BENCH_DIR=$TMPDIR  where the migrated directories live
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build/release}")
bench=$build/bench/steady_start_bench
migrate=$build/bench/migrate_db_bench
runs=${RUNS:-20}
sizes=${SIZES:-100 1000}
out=${OUT:-$root/bench/out/steady-table.md}
gen=${GEN_DIR:-$root/bench/out/gen}
for b in "$bench" "$migrate"; do
  if [ ! -x "$b" ]; then
    echo "run_steady.sh: $b is missing; build the release preset first" >&2
    exit 1
  fi
done
for t in hyperfine python3 /usr/bin/time; do
  command -v "$t" >/dev/null || { echo "run_steady.sh: $t is missing" >&2; exit 1; }
done

work=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/orva-steady.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$gen" "$(dirname "$out")"
gen_hash=$(sha256sum <"$root/bench/gen_db.py" | cut -c1-10)

# The largest resident set of three runs, in KiB.
peak() {
  local best=0 kib
  for _ in 1 2 3; do
    kib=$( { /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null; } | tail -n 1)
    [ "$kib" -gt "$best" ] && best=$kib
  done
  echo "$best"
}

cat >"$out" <<'MD'
| size | steady start | without a database | cat db.json | without + 3x cat | time met | peak steady | peak without | peak above without | memory met | loading (before the skim), its peak | load |
|---|---|---|---|---|---|---|---|---|---|---|---|
MD

for size in $sizes; do
  src=$gen/db-server-$size-s1-$gen_hash.json
  if [ ! -f "$src" ]; then
    echo "generating $src" >&2
    python3 "$root/bench/gen_db.py" --size-mb "$size" --seed 1 --kind server --out "$src.part"
    mv "$src.part" "$src"
  fi
  d=$work/db-$size
  n=$work/none-$size
  mkdir -p "$d" "$n"
  cp "$src" "$d/db.json"
  "$migrate" "$d" 2>/dev/null
  # A backup and no database: the same start, with nothing to read.
  printf '{}' >"$n/db_ff4.json"
  # The steady start must find the migration done without loading.
  check=$("$bench" "$d" 2>&1)
  case $check in
    *"done=1 loaded=0"*) ;;
    *) echo "run_steady.sh: the steady start did not skim $d: $check" >&2; exit 1 ;;
  esac
  load_before=$(cut -d' ' -f1 /proc/loadavg)
  hyperfine -N --warmup 3 --runs "$runs" --export-json "$work/steady.json" \
    -n steady "$bench $d" -n without "$bench $n" -n cat "cat $d/db.json" \
    -n loading "$bench --load $d" >&2
  load_after=$(cut -d' ' -f1 /proc/loadavg)
  peak_steady=$(peak "$bench" "$d")
  peak_without=$(peak "$bench" "$n")
  peak_loading=$(peak "$bench" --load "$d")
  bytes=$(stat -c %s "$d/db.json")
  python3 - "$work/steady.json" "$bytes" "$peak_steady" "$peak_without" "$load_before" \
    "$load_after" "$peak_loading" >>"$out" <<'PY'
import json, statistics, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
med = {k: statistics.median(v["times"]) * 1000 for k, v in results.items()}
size_mb = int(sys.argv[2]) / 1e6
steady_kib, without_kib = int(sys.argv[3]), int(sys.argv[4])
budget = med["without"] + 3 * med["cat"]
above = (steady_kib - without_kib) / 1024
print(f"| {size_mb:.1f} MB | {med['steady']:.1f} ms | {med['without']:.1f} ms | {med['cat']:.1f} ms "
      f"| {budget:.1f} ms | {'yes' if med['steady'] <= budget else 'no'} "
      f"| {steady_kib / 1024:.1f} MiB | {without_kib / 1024:.1f} MiB | {above:.1f} MiB "
      f"| {'yes' if above <= 32 else 'no'} "
      f"| {med['loading']:.1f} ms, {int(sys.argv[7]) / 1024:.1f} MiB | {sys.argv[5]}–{sys.argv[6]} |")
PY
  tail -n 1 "$out"
  rm -rf "$d" "$n"
done
