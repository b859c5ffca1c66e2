#!/usr/bin/env bash
# Sets everything up, builds, and runs the whole test suite: once in the
# normal build, then under AddressSanitizer+UndefinedBehaviorSanitizer and
# under ThreadSanitizer. Fails when any test fails or when no test ran (the
# test presets in CMakePresets.json say so, with their time limits).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh build
ctest --preset normal -j "$(nproc)"
scripts/sanitize.sh address thread
