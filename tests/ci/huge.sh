#!/usr/bin/env bash
# Migrates a 1 GB database with the release build's program and checks its
# peak memory (the fault tests' HugeTest); the files live under $2 and are
# removed afterwards.
set -euo pipefail
root=$1
work=$2
binary=$root/build/release/src/app/migrate/orva-migrate
if [ ! -x "$binary" ]; then
  echo "no release build of orva-migrate in $root/build/release (make test builds it)"
  exit 77
fi
mkdir -p "$work"
exec python3 "$root/tests/faults/faults_test.py" --binary "$binary" --build-type Release \
  --work "$work" HugeTest
