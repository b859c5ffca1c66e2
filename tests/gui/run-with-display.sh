#!/bin/sh
# Runs a window test program on a private virtual display of its own
# (-a: other displays may be in use). Listing the tests needs no display.
export LANG=C LC_ALL=C
# X11 even where the outer session is Wayland, and no accessibility bridge:
# it would look for a session bus that a test run does not have.
export GDK_BACKEND=x11 NO_AT_BRIDGE=1
for arg in "$@"; do
  case "$arg" in
    --gtest_list_tests) exec "$@" ;;
  esac
done
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "$0: xvfb-run is missing (scripts/setup.sh installs it)" >&2
  exit 1
fi
exec xvfb-run -a -s "-screen 0 1024x768x24" "$@"
