#!/usr/bin/env bash
# Whole-run benchmark: orva-migrate on a copy of examples/server with the
# real FFmpeg (first run each time: backup, rewrite, store), against the
# plain probe commands, in one hyperfine session. Also the peak memory.
#
#   bench/run_bench.sh [path/to/orva-migrate]   (default: the release build)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="$(realpath "${1:-$root/build/release/src/app/migrate/orva-migrate}")"
runs="${RUNS:-40}"
[ -x "$bin" ] || { echo "run_bench: $bin is not built" >&2; exit 1; }
plain="$root/bench/probe_plain.sh"
[ -f "$plain" ] || { echo "run_bench: $plain is missing" >&2; exit 1; }
ffmpeg="$(command -v ffmpeg)"

work="$(mktemp -d "${TMPDIR:-/tmp}/orva-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cp -a "$root/examples/server" "$work/server"
cp "$work/server/config/db.json" "$work/db.json"
out="$root/bench/out"
mkdir -p "$out"

# Every run starts from the unmigrated example, so each one does the whole
# work: open and rewrite the configuration, probe, back up, migrate, store.
printf 'cp %s/db.json %s/server/config/db.json && rm -f %s/server/config/db_ff4.json\n' \
  "$work" "$work" "$work" >"$work/reset.sh"
reset="sh $work/reset.sh"
cd "$work/server"
env -i PATH="$PATH" ORVA_CONFIGFILE=config.json "$bin" 2>/dev/null  # upgrade the layout once

echo "orva-migrate: $bin"
echo "plain probe:  $plain ($ffmpeg: $("$ffmpeg" -version | head -n 1))"
hyperfine --warmup 3 --runs "$runs" --prepare "$reset" -N \
  --export-json "$out/run.json" \
  -n orva-migrate "env -i PATH=$PATH ORVA_CONFIGFILE=config.json $bin" \
  -n plain-probe "sh $plain $ffmpeg"

python3 - "$out/run.json" <<'PY'
import json, statistics, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
tool = statistics.median(results["orva-migrate"]["times"])
plain = statistics.median(results["plain-probe"]["times"])
print(f"median orva-migrate {tool*1000:.1f} ms, plain probe {plain*1000:.1f} ms, "
      f"ratio {tool/plain:.3f}")
PY

# Peak memory: GNU time reports the largest process of the run, which with
# the real FFmpeg is an FFmpeg child; with a trivial fake FFmpeg 4 it is the
# tool itself.
$reset
/usr/bin/time -f "peak RSS with the real FFmpeg (largest process): %M KiB" \
  env -i PATH="$PATH" ORVA_CONFIGFILE=config.json "$bin" 2>&1 >/dev/null | grep '^peak'
printf '#!/bin/sh\n[ "$1" = -version ] && echo "ffmpeg version 4.4.2" && exit 0\nexit 1\n' >"$work/ffmpeg4"
chmod +x "$work/ffmpeg4"
/usr/bin/time -f "peak RSS of the tool itself (fake FFmpeg 4): %M KiB" \
  env -i PATH="$PATH" ORVA_CONFIGFILE=config.json ORVA_FFMPEG_BINARY="$work/ffmpeg4" "$bin" \
  2>&1 >/dev/null | grep '^peak'
