#!/usr/bin/env bash
# Sets everything up, builds, and runs the main job. The desktop window is
# not built yet: this builds the client library (foundation and service
# client) and runs the loopback service that the client speaks to, on
# 127.0.0.1, until Ctrl-C. Its sign-in route accepts the account demo/demo
# when KIV_SIGNIN_SIGNING_KEY matches the client's signing key setting; its
# upload routes check signatures made with KIV_SIGNATURE_FILLER.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build
exec build/tests/kiv_test_service
