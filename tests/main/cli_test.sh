#!/usr/bin/env bash
# The command-line path of the program: a sign-in flag anywhere on the command line runs the
# sign-in action and ends the process before any window exists (no display is needed); a flag
# that isn't exact is no flag. Runs inside tests/support/with-session.sh, against its real
# Secret Service (or, with "no-secrets", a session bus where nothing provides one). No case here
# sends a request: the sign-out of a stored record is checked end to end, against the tests'
# own platform server.
#
#   cli_test.sh <program> [keyring|no-secrets]
set -uo pipefail
program=$1
mode=${2:-keyring}
work=$(mktemp -d "${TMPDIR:-/tmp}/velmo-cli-test.XXXXXXXX")
trap 'rm -rf -- "$work"' EXIT
failures=0
export VELMO_SIGNIN_DIR="$work/signin"
RECORD='{"v":1,"user_id":"cli-user","refresh_token":"cli-refresh-token-0001","updated_at":1}'

fail() {
  echo "FAIL $1"
  for stream in out err; do echo "  std$stream: $(cat "$work/$stream")"; done
  failures=$((failures + 1))
}

store_record() {
  printf '%s' "$RECORD" | secret-tool store --label="velmo cli test" \
    service ir.velmo.desktop.signin username shared target default
}
stored_record() {
  secret-tool lookup service ir.velmo.desktop.signin username shared target default 2>/dev/null
}
marker() { cat "$VELMO_SIGNIN_DIR/signed-out-at" 2>/dev/null; }

# run <name> <exit> <stdout line or empty> <stderr line or empty> <args...>: exactly that one line.
run() {
  local name=$1 want_rc=$2 want_out=$3 want_err=$4
  shift 4
  # No display: the flags must act before anything needs one. The switch is off: they ignore it.
  env -u DISPLAY -u WAYLAND_DISPLAY VELMO_SHARED_SIGNIN=0 "$program" "$@" >"$work/out" 2>"$work/err" </dev/null
  local rc=$?
  if [[ $rc -ne $want_rc || "$(cat "$work/out")" != "$want_out" || "$(cat "$work/err")" != "$want_err" ]]; then
    fail "$name: exit $rc (want $want_rc)"
  else
    echo "ok   $name"
  fi
}

# Without a display the windowed path can't start GTK: another exit code, and no sign-in line.
expect_windowed_path() {
  local name=$1
  shift
  env -u DISPLAY -u WAYLAND_DISPLAY "$program" "$@" >"$work/out" 2>"$work/err" </dev/null
  local rc=$?
  if [[ $rc -eq 0 || $rc -eq 2 ]] || grep -q "shared sign-in" "$work/out" "$work/err"; then
    fail "$name: took the sign-in path (exit $rc)"
  else
    echo "ok   $name"
  fi
}

if [[ "$mode" == no-secrets ]]; then
  run "state without a Secret Service" 0 "shared sign-in: signed out" "" --velmo-signin-state
  run "sign-out without a Secret Service" 2 "" "shared sign-in: sign-out failed (no-vault)" --velmo-signout
  [[ -z "$(marker)" ]] && echo "ok   no marker written" || { fail "a failed sign-out wrote the marker"; }
else
  run "state, no record" 0 "shared sign-in: signed out" "" --velmo-signin-state
  store_record
  run "state, a record" 0 "shared sign-in: signed in" "" --velmo-signin-state
  run "both flags: the state alone" 0 "shared sign-in: signed in" "" --velmo-signout --velmo-signin-state
  run "both flags after an address" 0 "shared sign-in: signed in" "" https://example.com/ --velmo-signin-state --velmo-signout
  if [[ "$(stored_record)" == "$RECORD" && -z "$(marker)" ]]; then echo "ok   both flags touch nothing"; else
    fail "both flags changed the record or the marker"; fi

  # A live holder of the device lock: "busy" once the 3-second wait has passed; nothing changes.
  mkdir -p "$VELMO_SIGNIN_DIR"
  echo $$ >"$VELMO_SIGNIN_DIR/device.lock"
  start=$(date +%s%N)
  run "sign-out while the lock is held" 2 "" "shared sign-in: sign-out failed (busy)" --velmo-signout
  took=$(( ($(date +%s%N) - start) / 1000000 ))
  if (( took >= 2900 && took < 6000 )); then echo "ok   busy after ${took} ms"; else fail "busy after ${took} ms"; fi
  if [[ "$(stored_record)" == "$RECORD" && -z "$(marker)" ]]; then echo "ok   busy touches nothing"; else
    fail "a busy sign-out changed the record or the marker"; fi
  rm -f "$VELMO_SIGNIN_DIR/device.lock"

  secret-tool clear service ir.velmo.desktop.signin username shared target default
  run "sign-out, no record" 0 "shared sign-in: signed out (no record)" "" --velmo-signout
  first=$(marker)
  [[ "$first" =~ ^[0-9]{13}$ ]] && echo "ok   marker written" || fail "marker after a sign-out: '$first'"
  run "sign-out again" 0 "shared sign-in: signed out (no record)" "" --velmo-signout
  (( $(marker) > first )) && echo "ok   the marker grows" || fail "marker $(marker) after $first"
  [[ ! -e "$VELMO_SIGNIN_DIR/device.lock" ]] && echo "ok   the lock is released" || fail "device.lock left behind"

  expect_windowed_path "flag in other case" --VELMO-SIGNOUT
  expect_windowed_path "flag with trailing text" --velmo-signout=1
fi

if [[ $failures -ne 0 ]]; then
  echo "$failures failure(s)"
  exit 1
fi
