#!/bin/sh
# Runs a test program against a real Secret Service: a private session bus
# (dbus-run-session) with an unlocked gnome-keyring in a fresh HOME, so the
# user's own keyring is never touched. With --no-bus, the program runs with no
# session bus at all.
#   run_with_keyring.sh [--no-bus] PROGRAM [ARGS...]
set -eu
mode=keyring
if [ "${1:-}" = "--no-bus" ]; then
  mode=no-bus
  shift
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM
mkdir -p "$tmp/home"
mkdir -m 700 "$tmp/run"
export HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL SSH_AUTH_SOCK || true
export ORVANE_KEYRING_TEST="$mode"

if [ "$mode" = no-bus ]; then
  "$@"
  exit $?
fi

# The daemon leaves the bus, and ends, when dbus-run-session closes it.
dbus-run-session -- sh -c '
  printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$@"' sh "$@"
