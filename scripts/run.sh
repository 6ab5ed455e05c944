#!/usr/bin/env bash
# Installs, builds, and starts what exists so far: the platform tests as a smoke run until the programs land.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
exec "${BUILD_DIR:-$root/build}/tests/platform/platform_tests"
