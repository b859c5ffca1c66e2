#!/usr/bin/env bash
# Sets everything up, builds, and opens the desktop window.
#
# With a service configured (KIV_API_HOST_URL in the environment, or set at
# configure time: scripts/setup.sh build -DKIV_API_HOST_URL=...), the window
# talks to that service, with the keys given the same way.
#
# With none configured, the built-in default is the loopback service
# (build/tests/kiv_test_service) on 127.0.0.1: it is started here with keys
# made for this run, the window is pointed at it, and it stops when the
# window closes. Sign in with the account demo, password demo; the files
# uploaded to it land in the folder printed below.
set -euo pipefail
cd "$(dirname "$0")/.."
# Only what the window needs: the tests and benchmarks are built by
# scripts/test.sh.
KIV_BUILD_TARGETS="kiv_backup kiv_test_service" scripts/setup.sh build

placeholder="http://api.kiv.invalid"
built_host=$(sed -n 's/^KIV_API_HOST_URL:[A-Z]*=//p' build/CMakeCache.txt)
host=${KIV_API_HOST_URL:-$built_host}
if [ -n "$host" ] && [ "$host" != "$placeholder" ]; then
  exec build/kiv_backup
fi

random_text() {  # hexadecimal digits, $1 of them
  head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n' | cut -c "1-$1"
}
signing_key=$(random_text 15)
filler=$(random_text 6)

exec 3< <(KIV_SIGNIN_SIGNING_KEY=$signing_key KIV_SIGNATURE_FILLER=$filler exec build/tests/kiv_test_service)
service=$!
trap 'kill "$service" 2>/dev/null || true' EXIT
url="" uploaded=""
while IFS= read -r -t 30 line <&3; do
  case "$line" in
    http://*) url=$line ;;
    "uploaded files: "*) uploaded=${line#uploaded files: }; break ;;
  esac
done
if [ -z "$url" ]; then
  echo "run.sh: the loopback service did not start" >&2
  exit 1
fi
echo "Loopback service at $url: sign in with demo / demo."
echo "Files uploaded to it are kept in $uploaded"
KIV_API_HOST_URL=$url KIV_SIGNIN_SIGNING_KEY=$signing_key KIV_SIGNATURE_FILLER=$filler build/kiv_backup
