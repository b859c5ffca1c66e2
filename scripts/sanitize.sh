#!/usr/bin/env bash
# Builds and runs the suite under AddressSanitizer+UndefinedBehaviorSanitizer
# and under ThreadSanitizer, through the presets of those names in
# CMakePresets.json (their build folders, options, sanitizer settings and
# time limits), saying how long each build and each test run took.
# Usage: scripts/sanitize.sh [address|thread]...
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/timed.sh
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(address thread)
for kind in "${kinds[@]}"; do
  case "$kind" in
    address|thread) ;;
    *) echo "unknown sanitizer: $kind" >&2; exit 2 ;;
  esac
done
for kind in "${kinds[@]}"; do
  timed "$kind build" scripts/setup.sh "build-$kind"
  # A preset fixes the number of parallel jobs; this machine's is given here.
  timed "$kind tests" ctest --preset "$kind" -j "$(test_jobs)"
done
