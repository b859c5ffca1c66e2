#!/usr/bin/env bash
# Sets everything up, builds what the window needs, and opens it.
#
# With a service configured (KIV_API_HOST_URL in the environment, or set at
# configure time: scripts/setup.sh build -DKIV_API_HOST_URL=...), the window
# talks to that service, with the keys given the same way.
#
# With none configured, the built-in default is the loopback service
# (build/tests/kiv_test_service) on 127.0.0.1: it is started here, the
# window is pointed at it, and it stops when the window closes. Sign in
# with the account demo, password demo. The service keeps what it holds
# (files received, uploads under way, its keys and port) in the folder
# printed below, so that an upload cut off by closing the window goes on
# from where it was after the next start.
#
# For the tests of this script: KIV_BUILD_DIR names the build folder
# (default build), KIV_RUN_NO_BUILD=1 skips setting up and building, and
# KIV_RUN_PROGRAM runs another program in place of the window (with this
# script's arguments).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KIV_BUILD_DIR:-build}
if [ -z "${KIV_RUN_NO_BUILD:-}" ]; then
  # Only what the window needs: scripts/test.sh builds the tests and
  # benchmarks.
  KIV_BUILD_TARGETS="kiv_backup kiv_test_service" scripts/setup.sh "$build"
fi
program=${KIV_RUN_PROGRAM:-$build/kiv_backup}

placeholder="http://api.kiv.invalid"
built_host=$(sed -n 's/^KIV_API_HOST_URL:[A-Z]*=//p' "$build/CMakeCache.txt")
host=${KIV_API_HOST_URL:-$built_host}
if [ -n "$host" ] && [ "$host" != "$placeholder" ]; then
  exec "$program" "$@"
fi

data=${XDG_DATA_HOME:-}
case "$data" in /*) ;; *) data=$HOME/.local/share ;; esac
state=$data/kiv-loopback-service

exec 3< <(KIV_TEST_SERVICE_FOLDER=$state exec "$build/tests/kiv_test_service")
service=$!
# Its port is free again for the next start once this returns (a process
# substitution cannot be waited for: its end is watched, for some seconds).
stop_service() {
  kill "$service" 2>/dev/null || return 0
  for _ in $(seq 1 100); do
    kill -0 "$service" 2>/dev/null || return 0
    sleep 0.1
  done
}
trap stop_service EXIT
url="" keys="" uploaded=""
while IFS= read -r -t 30 line <&3; do
  case "$line" in
    http://*) url=$line ;;
    "keys: "*) keys=${line#keys: } ;;
    "uploaded files: "*) uploaded=${line#uploaded files: }; break ;;
  esac
done
if [ -z "$url" ] || [ -z "$keys" ]; then
  echo "run.sh: the loopback service did not start" >&2
  exit 1
fi
signing_key=$(sed -n 's/^signing_key=//p' "$keys")
filler=$(sed -n 's/^filler=//p' "$keys")
echo "Loopback service at $url: sign in with demo / demo."
echo "The service keeps its state in $state"
echo "Files uploaded to it are kept in $uploaded"
KIV_API_HOST_URL=$url KIV_SIGNIN_SIGNING_KEY=$signing_key KIV_SIGNATURE_FILLER=$filler "$program" "$@"
