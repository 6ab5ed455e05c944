#!/usr/bin/env bash
# Installs, builds, and runs what exists so far: until the tray application lands, a console demo that signs in
# to the service emulator on loopback, lists the account and locations, and signs out (tools/demo).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
exec "$root/tools/demo/run-with-emulator.sh" "$build/tools/emulator/halvane-emulator" "$build/tools/demo/halvane-demo" "$@"
