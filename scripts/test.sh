#!/usr/bin/env bash
# Sets everything up, builds, and runs the whole test suite: once in the
# normal build, then under AddressSanitizer+UndefinedBehaviorSanitizer and
# under ThreadSanitizer. Fails when any test fails or when no test ran (the
# test presets in CMakePresets.json say so, with their time limits). Says
# how long each build and each test run took, and at the end all of them.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/timed.sh

KIV_TIMES_FILE=$(mktemp "${TMPDIR:-/tmp}/kiv-times-XXXXXX")
export KIV_TIMES_FILE
summary() {
  local rc=$?
  echo "== times:"
  sed 's/^/==   /' "$KIV_TIMES_FILE"
  echo "==   all: $SECONDS s"
  rm -f "$KIV_TIMES_FILE"
  exit $rc
}
trap summary EXIT

timed "normal build" scripts/setup.sh build
timed "normal tests" ctest --preset normal -j "$(test_jobs)"
scripts/sanitize.sh address thread
