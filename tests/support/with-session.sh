#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked secrets daemon and fresh
# HOME and XDG directories, then removes them. Exits with the command's exit code.
#
#   with-session.sh [--no-secrets | --no-bus] <command> [args...]
#
# Nothing of the caller's desktop session is used: the session bus, the keyring and every
# directory are new and private to this run. With --no-secrets the bus runs but nothing
# provides the secrets service; with --no-bus the session bus address points at nothing.
# The command sees VELMO_SESSION_KIND set to "keyring", "no-secrets" or "no-bus".
set -euo pipefail

kind=${VELMO_SESSION_KIND:-keyring}
case "${1:-}" in
  --no-secrets) kind=no-secrets; shift ;;
  --no-bus) kind=no-bus; shift ;;
esac

if [[ $# -eq 0 ]]; then
  echo "usage: with-session.sh <command> [args...]" >&2
  exit 64
fi

if [[ "${VELMO_IN_PRIVATE_SESSION:-}" != "1" ]]; then
  root=$(mktemp -d "${TMPDIR:-/tmp}/velmo-session.XXXXXXXX")
  trap 'rm -rf -- "$root"' EXIT
  mkdir -p "$root/home" "$root/runtime" "$root/data" "$root/config" "$root/cache"
  chmod 0700 "$root/runtime"
  export HOME="$root/home" XDG_RUNTIME_DIR="$root/runtime" XDG_DATA_HOME="$root/data" \
    XDG_CONFIG_HOME="$root/config" XDG_CACHE_HOME="$root/cache" VELMO_SESSION_KIND="$kind"
  unset GNOME_KEYRING_CONTROL SSH_AUTH_SOCK
  here=$(cd "$(dirname "$0")" && pwd)
  case "$kind" in
    no-bus)
      DBUS_SESSION_BUS_ADDRESS="unix:path=$root/runtime/no-bus-here" VELMO_IN_PRIVATE_SESSION=1 "$@" && rc=0 || rc=$?
      ;;
    no-secrets)
      unset DBUS_SESSION_BUS_ADDRESS
      VELMO_IN_PRIVATE_SESSION=1 dbus-run-session --config-file="$here/bus-without-services.conf" -- "$@" &&
        rc=0 || rc=$?
      ;;
    *)
      # The daemon and the command both run inside dbus-run-session; this script re-enters
      # itself there to start the daemon on the new bus.
      unset DBUS_SESSION_BUS_ADDRESS
      VELMO_IN_PRIVATE_SESSION=1 dbus-run-session -- bash "$here/with-session.sh" "$@" && rc=0 || rc=$?
      ;;
  esac
  exit "$rc"
fi

# Inside the private bus: start the secrets daemon. The password only unlocks this throwaway
# keyring, which lives under the temporary HOME and is removed afterwards.
daemon_env=$(printf 'velmo-test-keyring' | gnome-keyring-daemon --unlock --components=secrets)
while IFS= read -r line; do
  [[ "$line" == *=* ]] && export "${line?}"
done <<<"$daemon_env"

# The daemon forks away and claims the secrets name a moment later; wait for it (bounded)
# and learn its process id from the bus.
daemon_pid=""
for _ in $(seq 100); do
  daemon_pid=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null |
    awk '{print $NF}') || daemon_pid=""
  [[ -n "$daemon_pid" ]] && break
  sleep 0.05
done
if [[ -z "$daemon_pid" ]]; then
  echo "with-session.sh: the secrets daemon did not come up" >&2
  exit 70
fi

daemon_running() {
  kill -0 "$daemon_pid" 2>/dev/null || return 1
  # An exited daemon that nobody has reaped yet counts as gone.
  [[ "$(awk '{print $3}' "/proc/$daemon_pid/stat" 2>/dev/null)" != Z ]]
}

# Ends the daemon and waits (bounded) until it is gone, so that the folders can be removed.
stop_daemon() {
  [[ -n "$daemon_pid" ]] || return 0
  kill "$daemon_pid" 2>/dev/null || true
  for _ in $(seq 40); do
    daemon_running || return 0
    sleep 0.05
  done
  kill -KILL "$daemon_pid" 2>/dev/null || true
}
trap stop_daemon EXIT

"$@" && rc=0 || rc=$?
exit "$rc"
