#!/usr/bin/env bash
# scripts/run.sh with its loopback service and a client in place of the
# window: an upload cut off by kill -9 of the client goes on after a second
# start from the offset the service held, the service comes back on the
# same port with the same keys, the file it keeps equals the source, and
# nothing is left in the temporary folder.
#   test_run_resume.sh <build folder> <client program>
set -euo pipefail
build=$1
client=$2
repo=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/kiv-run-test-XXXXXX")
run=""
cleanup() {
  [ -z "$run" ] || kill "$run" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for log in "$work"/run*.log; do [ -f "$log" ] && { echo "--- $log" >&2; cat "$log" >&2; }; done
  exit 1
}
# Waits (generously) until the command succeeds.
wait_for() {
  local what=$1
  shift
  for _ in $(seq 1 1200); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  fail "timed out waiting for $what"
}

export HOME=$work/home XDG_DATA_HOME=$work/data TMPDIR=$work/tmp
mkdir -p "$HOME" "$XDG_DATA_HOME" "$TMPDIR"
unset KIV_API_HOST_URL KIV_SIGNIN_SIGNING_KEY KIV_SIGNATURE_FILLER KIV_TEST_SERVICE_FOLDER
export KIV_BUILD_DIR=$build KIV_RUN_NO_BUILD=1 KIV_RUN_PROGRAM=$client
state=$XDG_DATA_HOME/kiv-loopback-service
source=$work/source.bin
head -c 8388608 /dev/urandom > "$source"

field() {  # field <n> of the upload's last record in the service's state (each change appends one)
  awk -v n="$1" '$1 == "upload" { v = $n } END { if (v != "") print v }' "$state/uploads.state" 2>/dev/null
}
key() { sed -n "s/^$1=//p" "$state/keys"; }
held_two_chunks() { local h; h=$(field 9); [ -n "$h" ] && [ "$h" -ge 2097152 ]; }
# The client's task file has the upload's pick code (it is saved a while
# after the dispatch; a client killed before that starts over).
pick_saved() { local p; p=$(field 2); [ -n "$p" ] && grep -qs "$p" "$HOME"/.kiv/*_upload.ini; }
client_pid() { sed -n 's/^pid //p' "$work/run1.log" | head -1; }
has_pid() { [ -n "$(client_pid)" ]; }

# First start, with slow chunks: the client is killed once the service
# holds two of them.
KIV_TEST_SERVICE_CHUNK_DELAY_MS=700 "$repo/scripts/run.sh" upload "$source" > "$work/run1.log" 2>&1 &
run=$!
wait_for "the client" has_pid
wait_for "two chunks held" held_two_chunks
wait_for "the pick code in the client's task file" pick_saved
kill -9 "$(client_pid)"
wait "$run" || true
run=""
grep -q "keeps its state in $state" "$work/run1.log" || fail "the folder was not printed"
[ "$(stat -c %a "$state")" = 700 ] || fail "state folder mode $(stat -c %a "$state")"
[ "$(stat -c %a "$state/keys")" = 600 ] || fail "keys file mode $(stat -c %a "$state/keys")"
held=$(field 9)
pick=$(field 2)
port=$(key port)
signing=$(key signing_key)
[ "$held" -lt 8388608 ] || fail "the upload ended before the kill"

# Second start: the restored task goes on from the held offset.
"$repo/scripts/run.sh" resume "$source" > "$work/run2.log" 2>&1 || fail "the resumed upload did not finish"
[ "$(key port)" = "$port" ] || fail "port $(key port), was $port"
[ "$(key signing_key)" = "$signing" ] || fail "the keys changed"
[ "$(awk '$1 == "upload" { print $2 }' "$state/uploads.state" | sort -u | wc -l)" = 1 ] || fail "a second upload was made"
[ "$(field 2)" = "$pick" ] || fail "pick code $(field 2), was $pick"
[ "$(field 13)" = 1 ] || fail "the upload is not complete"
[ "$(field 15)" = 8 ] || fail "$(field 15) chunks accepted for 8 MiB"
first=$(sed -n 's/^status 4 //p' "$work/run2.log" | head -1)
[ "$first" = "$held" ] || fail "the second run started sending at $first, the service held $held"
cmp "$source" "$state/files/$pick" || fail "the kept file differs from the source"
[ -z "$(ls -A "$TMPDIR")" ] || fail "left in TMPDIR: $(ls -A "$TMPDIR")"
echo "resumed at $held of 8388608 on port $port"
