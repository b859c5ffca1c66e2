#!/bin/sh
# Runs a window test program on a private virtual display of its own, with
# a cookie of its own and a fresh home folder, all removed afterwards, so
# no test reads or writes the user's ~/.kiv. Listing the tests needs no
# display.
#
# Many of these run at once. The server picks its display number itself
# (-displayfd): it takes the first number whose sockets are all free, so two
# runs never share one, however their starts and ends interleave; and it
# writes that number only once it accepts connections. A number chosen here
# from the lock files could be taken by another server between the choice
# and the start, or still be held by one that is going away.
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
for program in Xvfb xauth; do
  if ! command -v "$program" >/dev/null 2>&1; then
    echo "$0: $program is missing (scripts/setup.sh installs it)" >&2
    exit 1
  fi
done
run=$(mktemp -d "${TMPDIR:-/tmp}/kiv-gui-XXXXXX") || exit 1
server=
end() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
  fi
  rm -rf "$run"
}
trap end EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
mkdir "$run/home" || exit 1

# The server takes every cookie of its file whatever display the entry
# names (its number is not known yet); the test's file names the display.
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
if [ ${#cookie} -ne 32 ] || ! xauth -q -f "$run/server-auth" add :0 . "$cookie" 2>"$run/server.log"; then
  echo "$0: cannot make the display's cookie" >&2
  cat "$run/server.log" >&2
  exit 1
fi
mkfifo "$run/display" || exit 1
Xvfb -displayfd 3 -nolisten tcp -auth "$run/server-auth" -screen 0 1024x768x24 \
  3>"$run/display" </dev/null >"$run/server.log" 2>&1 &
server=$!
# An end of the server before it is up ends the read with nothing.
display=$(timeout 60 head -n 1 "$run/display")
case "$display" in
  '' | *[!0-9]*)
    echo "$0: the virtual display did not start:" >&2
    cat "$run/server.log" >&2
    exit 1
    ;;
esac
if ! xauth -q -f "$run/Xauthority" add ":$display" . "$cookie" 2>>"$run/server.log"; then
  echo "$0: cannot give the test the display's cookie" >&2
  cat "$run/server.log" >&2
  exit 1
fi
DISPLAY=:$display XAUTHORITY=$run/Xauthority HOME=$run/home "$@"
status=$?
exit $status
