#!/usr/bin/env bash
# Runs a command under a private Xvfb display and a private D-Bus session, with HOME and
# the XDG directories in a temporary folder that is removed afterwards.
#
#   with-display.sh <command> [args...]
set -euo pipefail

if [[ $# -eq 0 ]]; then
  echo "usage: with-display.sh <command> [args...]" >&2
  exit 64
fi

root=$(mktemp -d "${TMPDIR:-/tmp}/velmo-shell-test.XXXXXXXX")
xvfb_pid=""
cleanup() {
  if [[ -n "$xvfb_pid" ]]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf -- "$root"
}
trap cleanup EXIT
mkdir -p "$root/home" "$root/runtime" "$root/data" "$root/config" "$root/cache"
chmod 0700 "$root/runtime"

# Xvfb picks a free display number and writes it to the given descriptor.
exec 3<> "$root/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp >"$root/xvfb.log" 2>&1 &
xvfb_pid=$!
display=""
for _ in $(seq 200); do
  display=$(tr -d '\n' < "$root/display")
  [[ -n "$display" ]] && break
  sleep 0.05
done
if [[ -z "$display" ]]; then
  echo "with-display.sh: Xvfb did not start" >&2
  cat "$root/xvfb.log" >&2
  exit 70
fi

env -u DBUS_SESSION_BUS_ADDRESS -u WAYLAND_DISPLAY \
  DISPLAY=":$display" GDK_BACKEND=x11 \
  WEBKIT_DISABLE_DMABUF_RENDERER=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 \
  HOME="$root/home" XDG_RUNTIME_DIR="$root/runtime" XDG_DATA_HOME="$root/data" \
  XDG_CONFIG_HOME="$root/config" XDG_CACHE_HOME="$root/cache" \
  dbus-run-session -- "$@"
