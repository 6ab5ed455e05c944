#!/usr/bin/env bash
# Everything a fresh Debian 12 machine needs: install the packages, build, run every test.
# Arguments are passed to ctest (for example: -L helper).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
cd "${BUILD_DIR:-$root/build}"
ctest --output-on-failure --parallel "$(nproc)" --timeout 600 "$@"
