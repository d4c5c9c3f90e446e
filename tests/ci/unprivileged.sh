#!/usr/bin/env bash
# Runs test binaries as the unprivileged user 65534, each from its own
# source folder:  unprivileged.sh BINARY DIR [BINARY DIR ...]
# Only meaningful as root (otherwise the normal run already is unprivileged).
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
  echo "not root: the regular run already covers the permission checks"
  exit 77
fi
if ! command -v setpriv >/dev/null; then
  echo "setpriv is missing"
  exit 77
fi
scratch=$(mktemp -d "${TMPDIR:-/tmp}/orva-unprivileged.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
chown 65534:65534 "$scratch"
status=0
while [ $# -ge 2 ]; do
  binary=$1 dir=$2
  shift 2
  echo "== $(basename "$binary") as uid 65534"
  (cd "$dir" && setpriv --reuid=65534 --regid=65534 --clear-groups \
     env ORVA_TEST_SCRATCH_DIR="$scratch" TMPDIR="$scratch" "$binary") || status=1
done
exit $status
