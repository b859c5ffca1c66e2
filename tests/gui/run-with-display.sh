#!/bin/sh
# Runs a window test program on a private virtual display of its own
# (-a: other displays may be in use), with a fresh home folder that is
# removed afterwards, so no test reads or writes the user's ~/.kiv.
# Listing the tests needs no display.
export LANG=C LC_ALL=C
# X11 even where the outer session is Wayland, and no accessibility bridge:
# it would look for a session bus that a test run does not have (nor the
# user's keyring: the credential's key file lives in the fresh home).
export GDK_BACKEND=x11 NO_AT_BRIDGE=1
unset DBUS_SESSION_BUS_ADDRESS XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME
for arg in "$@"; do
  case "$arg" in
    --gtest_list_tests) exec "$@" ;;
  esac
done
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "$0: xvfb-run is missing (scripts/setup.sh installs it)" >&2
  exit 1
fi
home=$(mktemp -d "${TMPDIR:-/tmp}/kiv-gui-home-XXXXXX") || exit 1
trap 'rm -rf "$home"' EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
HOME=$home xvfb-run -a -s "-screen 0 1024x768x24" "$@"
