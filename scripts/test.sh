#!/usr/bin/env bash
# Everything a fresh Debian 12 machine needs: install the packages, build, run every test.
# Arguments are passed to ctest (for example: -L helper).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
cd "${BUILD_DIR:-$root/build}"
# Many tests wait (on timers, peers, real detection and recovery times) more than they compute: twice as many
# at a time as there are processors keeps a small machine busy without crowding a large one.
ctest --output-on-failure --parallel "$(($(nproc) * 2))" --timeout 600 "$@"
