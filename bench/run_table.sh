#!/usr/bin/env bash
# The migration's whole table in one sitting: bench/run_db.sh for 10 and
# 100 MB, the steady start (bench/run_steady.sh, 100 MB and 1 GB), then
# bench/run_db.sh for 1 GB, which takes longest and so comes last: if the
# sitting has to stop early, the smaller rows are complete. Builds nothing
# (release build of migrate_db_bench, durable_floor, steady_start_bench).
#
#   nohup bench/run_table.sh [BUILD_DIR] >bench/out/table.log 2>&1 &
#     OUT_DIR=bench/out   db-small.md, steady.md, db-1000.md, sitting.txt
#     RUNS=10 (3 from 1 GB on)   PY_RUNS=3 (one from 1 GB on)   STEADY_RUNS=10
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
dir=${OUT_DIR:-$root/bench/out}
mkdir -p "$dir"
sitting=$dir/sitting.txt
stamp() { echo "$1 $(date -u '+%Y-%m-%d %H:%M:%S UTC') load $(cut -d' ' -f1-3 /proc/loadavg)" >>"$sitting"; }

echo "commit $(git -C "$root" rev-parse --short HEAD)$(git -C "$root" diff --quiet HEAD -- src || echo ' (src changed)')" >"$sitting"
stamp start
SIZES="10 100" RUNS=${RUNS:-10} PY_RUNS=${PY_RUNS:-3} OUT=$dir/db-small.md "$root/bench/run_db.sh" "$build"
stamp small-done
SIZES="100 1000" RUNS=${STEADY_RUNS:-10} OUT=$dir/steady.md "$root/bench/run_steady.sh" "$build"
stamp steady-done
SIZES=1000 RUNS=3 PY_RUNS=1 OUT=$dir/db-1000.md "$root/bench/run_db.sh" "$build"
stamp end
