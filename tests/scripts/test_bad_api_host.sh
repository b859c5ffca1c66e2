#!/usr/bin/env bash
# The program refuses a service URL it cannot speak to: for each one in
# KIV_API_HOST_URL it says so on stderr and ends with status 2 before the
# toolkit starts (no display is needed for that). A usable URL gets past
# the check (without a display the toolkit then fails on its own).
#   test_bad_api_host.sh <program>
set -uo pipefail
program=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/kiv-host-test-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
# Runs the program with the URL, no display and a fresh home; sets status
# and err.
run() {
  env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work" KIV_API_HOST_URL="$1" \
    timeout 60 "$program" >"$work/out" 2>"$work/err" </dev/null
  status=$?
  err=$(cat "$work/err")
}
# Runs the program with the URL ($1) and fails unless it ends with status 2
# saying it cannot use the URL as shown ($2), and never prints $3 (a user
# part, or a control byte) on stderr (and, with $4 set, stdout).
refused() {
  run "$1"
  if [ "$status" -ne 2 ]; then
    echo "FAIL: \"$1\": exit status $status, not 2" >&2
    failures=$((failures + 1))
  fi
  case "$err" in
    *"\"$2\" (KIV_API_HOST_URL) cannot be used"*) ;;
    *) echo "FAIL: \"$1\": stderr does not show \"$2\": $err" >&2; failures=$((failures + 1)) ;;
  esac
  [ -n "$3" ] || return 0
  local printed=$err
  [ -z "${4:-}" ] || printed="$err$(cat "$work/out")"
  case "$printed" in
    *"$3"*) echo "FAIL: \"$1\": printed what must not be: $err" >&2; failures=$((failures + 1)) ;;
  esac
}
tab=$(printf '\t')
for url in " https://127.0.0.1:9" "htps://127.0.0.1:9" "https ://127.0.0.1:9" \
  "shttp://127.0.0.1:9" "ftp://127.0.0.1" "127.0.0.1:9" "https://" "http://127.0.0.1:99999" \
  "https://:443/" "https://127.0.0.1:9/?x=1" \
  "https://127.0.0.1:9?x=1" "https://127.0.0.1:9/#top" "https://127.0.0.1:9#top" "https://%31%32%37.0.0.1:9"; do
  refused "$url" "$url" ""
done
# A URL with a user name is refused too, and shown with that part (and any
# password in it) replaced: "<url>|<as shown>|<what must not be printed>".
# Without a plain "@", what follows a ":" that no port number follows is
# hidden.
for case in "https://user:S3cret@api.example.org|https://***@api.example.org|S3cret" \
  "https://u:pw9@127.0.0.1:9/|https://***@127.0.0.1:9/|pw9" "https://me:p@ss@api.example.org/x|https://***@api.example.org/x|p@ss" \
  "https://zed@b|https://***@b|zed" "https://:@/|https://***@/|:@" "u:Zq7@127.0.0.1:9|***@127.0.0.1:9|Zq7" \
  "https:/user:S3cret@host|https:/***@host|S3cret" "https://user:S3cret/@host|https://***@host|S3cret" \
  "https://user:S3cret%40host|https://user:***|S3cret" "https://user:S3cret%2540host|https://user:***|S3cret" \
  "https://user:S3cret＠host|https://user:***|S3cret" "https://user:S3cret|https://user:***|S3cret" \
  "https://user:S3cret/|https://user:***|S3cret"; do
  IFS='|' read -r url shown secret <<<"$case"
  refused "$url" "$shown" "$secret" with-stdout
done
# Control bytes of a refused URL are printed escaped, never raw.
esc=$(printf '\033')
for case in "https${tab}://127.0.0.1:9|https\\x09://127.0.0.1:9|${tab}" \
  "https://127.0.0.1:9/${esc}[2J?x|https://127.0.0.1:9/\\x1b[2J?x|${esc}"; do
  IFS='|' read -r url shown raw <<<"$case"
  refused "$url" "$shown" "$raw"
done
for url in "https://127.0.0.1:9" "HTTP://127.0.0.1:9" "https://localhost:9/api" "http://my-host.example_1"; do
  run "$url"
  case "$err" in
    *"cannot be used"*) echo "FAIL: \"$url\" was refused: $err" >&2; failures=$((failures + 1)) ;;
  esac
done
[ "$failures" -eq 0 ] || exit 1
echo "ok"
