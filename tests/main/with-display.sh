#!/usr/bin/env bash
# Runs a command under a private X server and session bus, with HOME and the XDG directories in a
# temporary folder that is removed afterwards. Exits with the command's exit code.
set -euo pipefail
root=$(mktemp -d "${TMPDIR:-/tmp}/velmo-main-test.XXXXXXXX")
trap 'rm -rf -- "$root"' EXIT
mkdir -p "$root/home" "$root/runtime" "$root/cache" "$root/config" "$root/data"
chmod 0700 "$root/runtime"
env -u DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u WAYLAND_DISPLAY \
  HOME="$root/home" XDG_RUNTIME_DIR="$root/runtime" XDG_CACHE_HOME="$root/cache" \
  XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data" \
  WEBKIT_DISABLE_DMABUF_RENDERER=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 \
  dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$@" && rc=0 || rc=$?
exit "$rc"
