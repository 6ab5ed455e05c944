#!/usr/bin/env bash
# Configures and builds the project into ${BUILD_DIR:-build}. Extra arguments, and the words of HV_CMAKE_OPTIONS,
# go to cmake's configure step.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
# shellcheck disable=SC2086
cmake -S "$root" -B "$build" -G Ninja ${HV_CMAKE_OPTIONS:-} "$@"
cmake --build "$build" --parallel "$(nproc)"
