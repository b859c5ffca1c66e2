#!/usr/bin/env bash
# The test scripts' timing (scripts/timed.sh) passes on what it timed: a
# failing build or test run still fails the script that timed it, under
# set -e as the scripts run, and its line says so; the summary file gets
# each line.
#   test_timed.sh <source folder>
set -euo pipefail
. "$1/scripts/timed.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/kiv-timed-test-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

export KIV_TIMES_FILE=$work/times
rc=0
out=$(timed "good step" true) || rc=$?
[ $rc -eq 0 ] || fail "a step that succeeded gave exit status $rc"
[[ "$out" =~ ^"== good step: "[0-9]+" s"$ ]] || fail "its line: $out"

rc=0
out=$(timed "bad step" sh -c 'exit 7') || rc=$?
[ $rc -eq 7 ] || fail "a step that failed with 7 gave exit status $rc"
[[ "$out" =~ ^"== bad step: "[0-9]+" s (failed, exit status 7)"$ ]] || fail "its line: $out"

# As the scripts use it: set -e ends the script at the failed step (a shell
# of its own: a subshell tested by || would not end).
rc=0
bash -c 'set -euo pipefail; . "$1/scripts/timed.sh"; timed "first" false; echo "went on"' timed "$1" \
  > "$work/run" 2>&1 || rc=$?
[ $rc -eq 1 ] || fail "a script went on past a failed step (exit status $rc)"
! grep -q "went on" "$work/run" || fail "a script went on past a failed step"

[ "$(wc -l < "$KIV_TIMES_FILE")" -eq 3 ] || fail "the summary holds: $(cat "$KIV_TIMES_FILE")"
[ "$(test_jobs)" -eq $(( $(nproc) * 2 )) ] || fail "tests at once: $(test_jobs)"
echo "ok"
