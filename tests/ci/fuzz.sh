#!/usr/bin/env bash
# Runs every fuzz target of the fuzz build for a while.
set -euo pipefail
root=$1
seconds=$2
if ! ls "$root"/build/fuzz/fuzz/*_fuzz >/dev/null 2>&1; then
  echo "no fuzz build in $root/build/fuzz (make test builds it)"
  exit 77
fi
exec bash "$root/fuzz/run" "$seconds"
