#!/usr/bin/env bash
# Checks the private-session wrapper: fresh folders that are removed afterwards, a private
# bus with an unlocked secrets daemon, the command's exit code passed on, and the two
# variants without a secrets service.
set -euo pipefail
wrapper="$(cd "$(dirname "$0")" && pwd)/with-session.sh"
fail() { echo "FAIL: $*" >&2; exit 1; }
record=$(mktemp "${TMPDIR:-/tmp}/velmo-session-check.XXXXXX")
trap 'rm -f -- "$record"' EXIT

# Inside: folders, modes, the bus, and a secret round trip through the daemon.
"$wrapper" bash -c '
  set -euo pipefail
  echo "$HOME" > "$1"
  [[ "$HOME" != "'"${HOME:-}"'" ]] || { echo "HOME not replaced" >&2; exit 1; }
  for d in "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"; do
    [[ -d "$d" && "$d" == "$(dirname "$HOME")"/* ]] || { echo "bad folder $d" >&2; exit 1; }
  done
  [[ $(stat -c %a "$XDG_RUNTIME_DIR") == 700 ]] || { echo "runtime folder not 0700" >&2; exit 1; }
  [[ "$VELMO_SESSION_KIND" == keyring && -n "$DBUS_SESSION_BUS_ADDRESS" ]] || exit 1
  printf value-1 | secret-tool store --label=check service velmo-check username u target default
  [[ $(secret-tool lookup service velmo-check username u target default) == value-1 ]] ||
    { echo "secret round trip failed" >&2; exit 1; }
' check "$record" 2>/dev/null || fail "checks inside the keyring session"
inside_home=$(cat "$record")
[[ -n "$inside_home" && ! -e "$(dirname "$inside_home")" ]] || fail "temporary folder left behind"

# The exit code is the command's.
set +e
"$wrapper" bash -c 'exit 7' 2>/dev/null
rc=$?
set -e
[[ $rc -eq 7 ]] || fail "exit code $rc instead of 7"

# Without a secrets service the lookup fails at once instead of hanging.
for variant in --no-secrets --no-bus; do
  timeout 10 "$wrapper" "$variant" bash -c '
    [[ "$VELMO_SESSION_KIND" == no-secrets || "$VELMO_SESSION_KIND" == no-bus ]] || exit 3
    ! secret-tool lookup service velmo-check username u target default
  ' 2>/dev/null || fail "variant $variant"
done
echo "with-session.sh: all checks passed"
