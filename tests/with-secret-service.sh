#!/usr/bin/env bash
# Runs a command under a private D-Bus session whose secret service is a
# throwaway keyring daemon with an unlocked default collection, so tests can
# use a real secret service without a prompt and without touching the
# user's own keyring. The command sees KIV_TEST_SECRET_SERVICE=1.
# Usage: tests/with-secret-service.sh command [args...]
set -euo pipefail

if [ "${KIV_SECRET_SERVICE_INNER:-}" != 1 ]; then
  if [ $# -eq 0 ]; then
    echo "usage: $0 command [args...]" >&2
    exit 2
  fi
  for tool in dbus-run-session dbus-send gnome-keyring-daemon; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "$0: $tool is missing (scripts/setup.sh installs it)" >&2
      exit 1
    fi
  done
  work=$(mktemp -d "${TMPDIR:-/tmp}/kiv-secret-service.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  mkdir -m 700 -p "$work/home/.local/share" "$work/home/.config" "$work/home/.cache" "$work/run"
  # The daemon keeps its keyring under these; the bus it is started from
  # passes them on.
  export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" \
    XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache" \
    XDG_RUNTIME_DIR="$work/run" KIV_SECRET_SERVICE_INNER=1
  # No outside bus, and no display for a prompter to open on.
  unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL
  status=0
  dbus-run-session -- "$0" "$@" || status=$?
  exit "$status"
fi

# ---- inside the private session ----
# The password only guards this run's keyring, which is deleted afterwards.
export KIV_TEST_KEYRING_PASSWORD=kiv-throwaway-keyring
# In the foreground, so this script can end it: --unlock creates the
# "login" keyring unlocked with the password read from stdin, and the
# daemon makes it the default collection.
printf '%s' "$KIV_TEST_KEYRING_PASSWORD" |
  gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
keyring_pid=$!
trap 'kill "$keyring_pid" 2>/dev/null || true; wait "$keyring_pid" 2>/dev/null || true' EXIT

bus_call() {
  dbus-send --session --print-reply=literal --reply-timeout=5000 "$@" 2>/dev/null | tr -s '[:space:]' ' '
}
deadline=$((SECONDS + 60))
ready=
while [ -z "$ready" ]; do
  # Ask the bus first: calling the service before the daemon owns its name
  # would make the bus start a second, empty daemon.
  case "$(bus_call --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets || true)" in
    *true*)
      collection=$(bus_call --dest=org.freedesktop.secrets /org/freedesktop/secrets \
        org.freedesktop.Secret.Service.ReadAlias string:default | tr -d ' ' || true)
      if [ -n "$collection" ] && [ "$collection" != / ]; then
        case "$(bus_call --dest=org.freedesktop.secrets "$collection" \
          org.freedesktop.DBus.Properties.Get string:org.freedesktop.Secret.Collection \
          string:Locked || true)" in
          *false*) ready=1 ;;
        esac
      fi
      ;;
  esac
  if [ -z "$ready" ]; then
    if ! kill -0 "$keyring_pid" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; then
      echo "$0: the keyring daemon gave no unlocked default collection" >&2
      exit 1
    fi
    sleep 0.1
  fi
done

export KIV_TEST_SECRET_SERVICE=1
status=0
"$@" || status=$?
exit "$status"
