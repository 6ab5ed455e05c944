#!/bin/sh
# unit-security.sh UNIT MAX: the service manager's offline exposure rating of UNIT must be at most MAX.
# Exits 77 (skipped) where systemd-analyze is missing or cannot rate a unit file offline.
set -u
unit=$1 max=$2
if ! command -v systemd-analyze >/dev/null 2>&1; then
    echo "systemd-analyze is not installed"; exit 77
fi
if ! out=$(systemd-analyze security --offline=true --no-pager "$unit" 2>&1); then
    case $out in
        *offline*|*"unrecognized option"*|*"Unknown command"*) echo "systemd-analyze cannot rate offline: $out"; exit 77 ;;
    esac
fi
printf '%s\n' "$out" | grep -v '✓'
score=$(printf '%s\n' "$out" | sed -n 's/.*Overall exposure level for .*: \([0-9][0-9.]*\) .*/\1/p')
if [ -z "$score" ]; then
    echo "no overall exposure level in the output"; exit 1
fi
if awk -v s="$score" -v m="$max" 'BEGIN { exit !(s <= m) }'; then
    echo "exposure $score, at most $max"
else
    echo "exposure $score is above $max"; exit 1
fi
