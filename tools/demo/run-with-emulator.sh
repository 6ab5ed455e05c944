#!/usr/bin/env bash
# Starts the service emulator on a free loopback port, runs the demo against it, stops the emulator and
# exits with the demo's status.
#   run-with-emulator.sh EMULATOR DEMO [demo options...]
set -euo pipefail
emulator=$1 demo=$2
shift 2

work=$(mktemp -d "${TMPDIR:-/tmp}/halvane-run-XXXXXX")
pid=""
cleanup() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  # The emulator's self-signed certificate lives in a folder of its own next to ours.
  if [ -n "${ca:-}" ]; then rm -rf "$(dirname "$ca")"; fi
  rm -rf "$work"
}
trap cleanup EXIT

# A fresh consumer key pair for this run: the emulator checks requests against it, and the demo reads it
# from the environment like any deployment value.
random_hex() { od -An -tx1 -N16 /dev/urandom | tr -d ' \n'; }
HALVANE_CONSUMER_KEY=$(random_hex) HALVANE_CONSUMER_SECRET=$(random_hex)
export HALVANE_CONSUMER_KEY HALVANE_CONSUMER_SECRET
"$emulator" --host 127.0.0.1 --port 0 --consumer-key "$HALVANE_CONSUMER_KEY" \
  --consumer-secret "$HALVANE_CONSUMER_SECRET" >"$work/emulator.out" 2>&1 &
pid=$!

# The emulator prints its address and certificate once it listens.
for _ in $(seq 1 100); do
  grep -q '^CA bundle: ' "$work/emulator.out" && break
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "the emulator did not start:" >&2
    cat "$work/emulator.out" >&2
    exit 1
  fi
  sleep 0.1
done
host=$(sed -n 's/^API host: //p' "$work/emulator.out")
ca=$(sed -n 's/^CA bundle: //p' "$work/emulator.out")
if [ -z "$host" ] || [ -z "$ca" ]; then
  echo "the emulator printed no address within 10 s" >&2
  exit 1
fi
echo "Service emulator listening on $host"

status=0
"$demo" --api-host "$host" --ca-bundle "$ca" "$@" || status=$?
exit "$status"
