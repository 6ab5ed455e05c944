#!/bin/sh
# Compiler and linker launcher of the programs that are only checked, never run (the benchmarks in a CI build):
#   hv-check-only.sh compile <compiler command...>   checks the source (-fsyntax-only: every error a compile
#                                                    would report, no code generated)
#   hv-check-only.sh link <linker command...>        links nothing
# Each leaves an empty file as the step's output, so that the build sees the step done and redoes it only when its
# inputs change.
set -eu
mode=$1
shift
out=
prev=
for arg in "$@"; do
  [ "$prev" = -o ] && out=$arg
  prev=$arg
done
if [ "$mode" = compile ]; then
  "$@" -fsyntax-only
fi
[ -n "$out" ] && : >"$out"
