#!/usr/bin/env bash
# Sets everything up, builds, and runs the whole test suite: once in the
# normal build, then under AddressSanitizer+UndefinedBehaviorSanitizer and
# under ThreadSanitizer. Fails when any test fails or when no test ran.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh build
export LANG=C LC_ALL=C
(cd build && ctest --output-on-failure --no-tests=error -j "$(nproc)" --timeout 300)
scripts/sanitize.sh address thread
