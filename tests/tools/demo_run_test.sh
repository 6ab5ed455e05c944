#!/usr/bin/env bash
# Runs the demo against the emulator: a full run succeeds, prints the account summary and writes a log that
# holds no password; a wrong password fails with the step named.
#   demo_run_test.sh RUNNER EMULATOR DEMO
set -uo pipefail
runner=$1 emulator=$2 demo=$3
TMPDIR=$(mktemp -d)
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

out=$("$runner" "$emulator" "$demo" 2>&1)
code=$?
echo "$out"
[ "$code" -eq 0 ] || fail "the demo exited with $code"
grep -q '^Plan: Premium, 280 days left, 1 of 5 devices in use$' <<<"$out" || fail "no plan line in the summary"
grep -q '^Signed out\.$' <<<"$out" || fail "no sign-out"
log=$(sed -n 's/^Log file: //p' <<<"$out")
[ -s "$log" ] || fail "no log file at '$log'"
grep -q 'demo-password' "$log" && fail "the password reached the log"

out=$("$runner" "$emulator" "$demo" --password wrong 2>&1)
code=$?
echo "$out"
[ "$code" -ne 0 ] || fail "a wrong password exited with 0"
grep -q '^halvane-demo: sign-in failed: ' <<<"$out" || fail "the failed step is not named"
echo "PASS"
