#!/usr/bin/env bash
# Runs a command under a private Xvfb display, inside the private session of with-session.sh
# (its own D-Bus session, keyring, HOME and XDG directories). Exits with the command's code.
#
#   with-display.sh <command> [args...]
set -euo pipefail

if [[ $# -eq 0 ]]; then
  echo "usage: with-display.sh <command> [args...]" >&2
  exit 64
fi

here=$(cd "$(dirname "$0")" && pwd)
root=$(mktemp -d "${TMPDIR:-/tmp}/velmo-display.XXXXXXXX")
xvfb_pid=""
cleanup() {
  if [[ -n "$xvfb_pid" ]]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf -- "$root"
}
trap cleanup EXIT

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

env -u WAYLAND_DISPLAY DISPLAY=":$display" GDK_BACKEND=x11 "$here/with-session.sh" "$@" && rc=0 || rc=$?
exit "$rc"
