#!/usr/bin/env bash
# Runs the tests labelled "threads" (the CPU sampler's background task, the
# logger's serialising writer, large maps encoded in pieces on several
# threads by the JSON streams and the store, the backup copied beside the
# load, the pool of worker threads and its task groups) from the
# ThreadSanitizer build.
set -euo pipefail
dir=$1
if [ ! -f "$dir/CTestTestfile.cmake" ]; then
  echo "no ThreadSanitizer build in $dir (make test builds it)"
  exit 77
fi
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
ctest --test-dir "$dir" -L threads --output-on-failure --no-tests=error
