#!/usr/bin/env bash
# The command-line path of the program: a sign-in flag anywhere on the command line ends the
# process before any window exists (no display is needed), with one line on standard error.
# A flag that isn't exact is no flag. Usage: cli_test.sh <program>
set -uo pipefail
program=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/velmo-cli-test.XXXXXXXX")
trap 'rm -rf -- "$work"' EXIT
failures=0

expect_signin_path() {
  local name=$1
  shift
  env -u DISPLAY -u WAYLAND_DISPLAY "$program" "$@" >"$work/out" 2>"$work/err" </dev/null
  local rc=$?
  local lines
  lines=$(wc -l <"$work/err")
  if [[ $rc -ne 2 || -s "$work/out" || $lines -ne 1 ]] ||
     ! grep -qx "sign-in actions are not available in this build" "$work/err"; then
    echo "FAIL $name: exit $rc, stdout $(wc -c <"$work/out") bytes, stderr:"
    cat "$work/err"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

# Without a display the windowed path can't start GTK, so it ends with another exit code
# and without the sign-in line.
expect_windowed_path() {
  local name=$1
  shift
  env -u DISPLAY -u WAYLAND_DISPLAY "$program" "$@" >"$work/out" 2>"$work/err" </dev/null
  local rc=$?
  if [[ $rc -eq 2 ]] || grep -q "sign-in actions" "$work/err"; then
    echo "FAIL $name: took the sign-in path (exit $rc)"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

expect_signin_path "signout flag" --velmo-signout
expect_signin_path "state flag" --velmo-signin-state
expect_signin_path "both flags" --velmo-signout --velmo-signin-state
expect_signin_path "flag after an address" https://example.com/ --velmo-signout
expect_windowed_path "flag in other case" --VELMO-SIGNOUT
expect_windowed_path "flag with trailing text" --velmo-signout=1

if [[ $failures -ne 0 ]]; then
  echo "$failures failure(s)"
  exit 1
fi
