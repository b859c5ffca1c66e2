#!/usr/bin/env bash
# Builds and runs the suite under AddressSanitizer+UndefinedBehaviorSanitizer
# and under ThreadSanitizer, through the presets of those names in
# CMakePresets.json (their build folders, options, sanitizer settings and
# time limits). Usage: scripts/sanitize.sh [address|thread]...
set -euo pipefail
cd "$(dirname "$0")/.."
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(address thread)
for kind in "${kinds[@]}"; do
  case "$kind" in
    address|thread) ;;
    *) echo "unknown sanitizer: $kind" >&2; exit 2 ;;
  esac
done
for kind in "${kinds[@]}"; do
  scripts/setup.sh "build-$kind"
  # A preset fixes the number of parallel jobs; this machine's count is
  # given here.
  ctest --preset "$kind" -j "$(nproc)"
done
