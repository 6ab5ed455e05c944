#!/usr/bin/env bash
# scripts/run.sh --clean on the record a killed run left (its shell gone, everything it started still there):
# each process it started ends (SIGTERM, SIGKILL after a bound for one that ignores SIGTERM, its whole group),
# what the peer set up goes, the helper's socket goes, the record goes; a process that has taken over a
# recorded number since (another start time) is left alone. Stand-ins play the run's processes, each a session
# of its own as the run starts them.
#
#   run_clean_test.sh RUN-SCRIPT
#
# Run as root (the clean-up ends root's processes); exits 77 (skipped) otherwise.
set -euo pipefail
run=$1
[ "$(id -u)" -eq 0 ] || { echo "run-clean: needs root: skipped"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/hv-run-clean-XXXXXX")
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill -KILL -- -"$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
    echo "run-clean: FAIL: $*"
    failures=$((failures + 1))
}
started_at() { sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f20; }
# A command started in a session of its own whose parent has gone, as the run's processes after its shell was
# killed; its PID in $last.
stand_in() { # command...
    (
        setsid "$@" </dev/null >/dev/null 2>&1 &
        echo $! >"$work/last"
    )
    last=$(cat "$work/last")
    pids+=("$last")
}
# Still running: started at START and not ended (an ended process PID 1 has not reaped yet does not count).
# Read once: a zombie reaped between two reads would otherwise pass for a running process.
running() { # PID START
    local stat
    stat=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null) && [ -n "$stat" ] || return 1
    [ "$(echo "$stat" | cut -d' ' -f20)" = "$2" ] && [ "$(echo "$stat" | cut -d' ' -f1)" != Z ]
}

export HALVANE_RUN_STATE=$work/state
dir=$HALVANE_RUN_STATE/run-killed
mkdir -p "$dir/peer"
stand_in sleep 1000
app=$last
# An emulator that takes no notice of SIGTERM, with a child in its group.
stand_in bash -c 'trap "" TERM; sleep 1000 & while :; do sleep 1; done'
stubborn=$last
stand_in sleep 1000
helper=$last
stand_in sleep 1000
peer_process=$last
# A process whose number the record names with an earlier start time: not the run's.
stand_in sleep 1000
other=$last
sleep 0.3
touch "$work/peer-file" "$work/helper.sock"
cat >"$dir/peer/state" <<EOF
pid $peer_process $(started_at "$peer_process")
file $work/peer-file
EOF
cat >"$dir/record" <<EOF
shell $$ 1
socket $work/helper.sock
helper $helper $(started_at "$helper")
peer $dir/peer
group $stubborn $(started_at "$stubborn")
group $other 1
app $app $(started_at "$app")
EOF
declare -A start=()
for pid in "$app" "$stubborn" "$helper" "$peer_process" "$other"; do start[$pid]=$(started_at "$pid"); done

began=$SECONDS
timeout 60 "$run" --clean >"$work/clean.out" 2>&1 || fail "--clean exited with $?"
took=$((SECONDS - began))
sed 's/^/    /' "$work/clean.out"
grep -q "removing what an earlier run left ($dir)" "$work/clean.out" || fail "--clean did not name the run it cleaned"
# A process that got its signal may still be on its way out (its memory already gone, not yet a zombie) when
# --clean returns: a moment is allowed for that, as for the group below (seen taking over 3 s on a busy machine).
for pid in "$app" "$stubborn" "$helper" "$peer_process"; do
    settle=$((SECONDS + 10))
    while running "$pid" "${start[$pid]}" && [ "$SECONDS" -le "$settle" ]; do sleep 0.1; done
    ! running "$pid" "${start[$pid]}" ||
        fail "process $pid ($(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null), state $(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null | cut -d' ' -f1), waiting in $(cat "/proc/$pid/wchan" 2>/dev/null)) still runs"
done
# A killed process the machine has not reaped yet (a zombie) has ended; SIGKILL itself takes effect at once,
# but a loaded machine may take a moment to deliver it to each process of the group.
group_alive() { ps -e -o pgid=,stat= | awk -v g="$1" '$1 == g && $2 !~ /^Z/ { found = 1 } END { exit !found }'; }
settle=$((SECONDS + 3))
while group_alive "$stubborn" && [ "$SECONDS" -le "$settle" ]; do sleep 0.1; done
! group_alive "$stubborn" || fail "the group of the process that ignored SIGTERM still runs: $(ps -o pid=,stat=,args= -g "$stubborn")"
running "$other" "${start[$other]}" || fail "a process that was not the run's was ended"
[ ! -e "$work/peer-file" ] || fail "what the peer set up stayed"
[ ! -e "$work/helper.sock" ] || fail "the helper's socket stayed"
[ ! -e "$HALVANE_RUN_STATE" ] || fail "the record stayed: $(find "$HALVANE_RUN_STATE")"
# SIGTERM, then SIGKILL 5 s later for the emulator that ignored it; nothing waits without a bound (a loaded
# machine may take some seconds more for the steps themselves).
[ "$took" -le 40 ] || fail "--clean took $took s"
echo "run-clean: --clean took $took s"

# With nothing left, --clean has nothing to do.
"$run" --clean >"$work/again.out" 2>&1 || fail "a second --clean exited with $?"
grep -q "removing" "$work/again.out" && fail "a second --clean removed something: $(cat "$work/again.out")"
[ "$failures" -eq 0 ] || exit 1
echo "run-clean: PASS"
