#!/usr/bin/env bash
# Builds and runs the suite under AddressSanitizer+UndefinedBehaviorSanitizer
# and under ThreadSanitizer. Usage: scripts/sanitize.sh [address|thread]...
set -euo pipefail
cd "$(dirname "$0")/.."
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(address thread)
export LANG=C LC_ALL=C
for kind in "${kinds[@]}"; do
  case "$kind" in
    address) opt=-DKIV_SANITIZE_ADDRESS=ON ;;
    thread) opt=-DKIV_SANITIZE_THREAD=ON ;;
    *) echo "unknown sanitizer: $kind" >&2; exit 2 ;;
  esac
  scripts/setup.sh "build-$kind" -DCMAKE_BUILD_TYPE=Debug "$opt" -DKIV_BUILD_BENCHMARKS=OFF
  (cd "build-$kind" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
     TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
     ctest --output-on-failure --no-tests=error -j "$(nproc)" --timeout 600)
done
