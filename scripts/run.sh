#!/usr/bin/env bash
# Sets everything up, builds, and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build
echo "Built the client library (build/libkiv_common.a and the layers above it)."
