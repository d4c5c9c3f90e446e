#!/usr/bin/env bash
# Capability probe benchmark: one complete probe through the FFmpeg handle
# (bench/probe_bench.cpp) against the same commands run by a plain shell
# script (bench/probe_plain.sh), in one hyperfine session, with the real
# FFmpeg. Then the peak memory.
#
#   bench/probe_bench.sh [path/to/probe_bench]   (default: the release build)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="$(realpath "${1:-$root/build/release/bench/probe_bench}")"
runs="${RUNS:-60}"
[ -x "$bin" ] || { echo "probe_bench: $bin is not built" >&2; exit 1; }
ffmpeg="$(command -v ffmpeg)"
out="$root/bench/out"
mkdir -p "$out"

echo "probe:  $bin"
echo "plain:  $root/bench/probe_plain.sh ($ffmpeg: $("$ffmpeg" -version | head -n 1))"
"$bin" "$ffmpeg" --summary
hyperfine --warmup 5 --runs "$runs" -N \
  --export-json "$out/probe.json" \
  -n probe "$bin $ffmpeg" \
  -n plain "sh $root/bench/probe_plain.sh $ffmpeg"

python3 - "$out/probe.json" <<'PY'
import json, statistics, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
probe = statistics.median(results["probe"]["times"])
plain = statistics.median(results["plain"]["times"])
print(f"median probe {probe*1000:.1f} ms, plain {plain*1000:.1f} ms, ratio {probe/plain:.3f}")
PY

# GNU time reports the largest process of the run: with the real FFmpeg that
# is an FFmpeg child, so the probing process's own peak is printed above.
/usr/bin/time -f "peak RSS of the whole probe (largest process): %M KiB" \
  "$bin" "$ffmpeg" 2>&1 >/dev/null | grep '^peak'
