#!/usr/bin/env bash
# container.sh leaves nothing behind when the test program that booted it is killed: its watcher shuts the
# container down (no process, no mount, no record, no cgroup left); what a run whose watcher was killed too left
# is removed by the next run's clean-up; and two containers booted side by side each have a cgroup tree of
# their own. Run as root; exits 77 (skipped, saying why) where no container can boot.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
kit=$here/container.sh
records=/run/hv-systemd-tests
say() { printf "systemd-kit: [%3ss] %s\n" "$SECONDS" "$*"; }
why=$("$kit" available) || { say "no container can boot here: $why: skipped"; exit 77; }
machine=hv-kit-$$
netns=hvsd-kit-$$
failures=0
fail() {
    say "FAIL: $*"
    failures=$((failures + 1))
}
cleanup() {
    for name in "$machine" "hv-left-$$" "hv-kit-a-$$" "hv-kit-b-$$"; do "$kit" stop "$name" || true; done
    ip netns delete "$netns" 2>/dev/null || true
    ip netns delete "$netns-b" 2>/dev/null || true
}
trap cleanup EXIT
ip netns add "$netns"
left() { # what of a container is still on the machine
    findmnt -rn -o TARGET | grep -F "$records/$1" || true
    pgrep -af "systemd-nspawn .* -M $1 " || true
    [ ! -d "$records/$1" ] || echo "record $records/$1"
    find /sys/fs/cgroup -maxdepth 5 -type d -path "*/hv-systemd-tests/$1" 2>/dev/null || true
}

say "1. the test program is killed (SIGKILL) while its container runs"
# The owner: a program that boots the container and then waits, as a test would.
setsid bash -c "\"$kit\" boot $machine --netns $netns && exec sleep 600" >"/tmp/$machine.log" 2>&1 &
owner=$!
disown
until [ -s "$records/$machine/leader" ] && "$kit" exec "$machine" systemctl is-system-running >/dev/null 2>&1; do
    kill -0 "$owner" 2>/dev/null && [ "$SECONDS" -lt 200 ] || { cat "/tmp/$machine.log"; fail "the container did not boot"; break; }
    sleep 0.5
done
leader=$(cat "$records/$machine/leader" 2>/dev/null || echo 0)
say "   booted: the container's systemd is process $leader; killing the owner $owner"
kill -KILL "$owner"
killed=$SECONDS
while [ "$SECONDS" -lt $((killed + 60)) ]; do
    [ -z "$(left "$machine")" ] && ! kill -0 "$leader" 2>/dev/null && break
    sleep 0.5
done
rest=$(left "$machine")
[ -z "$rest" ] || fail "left after the owner was killed: $rest"
! kill -0 "$leader" 2>/dev/null || fail "the container's systemd still runs"
say "   $((SECONDS - killed)) s later: ${rest:-nothing left}"
rm -f "/tmp/$machine.log"

say "2. a run whose watcher was killed too: the next run removes what it left"
# What such a run leaves: its record with an owner that ended, and the tmpfs of its overlay.
dir=$records/hv-left-$$
mkdir -p "$dir/layer"
mount -t tmpfs tmpfs "$dir/layer"
sh -c 'exit 0' &
gone=$!
wait "$gone"
echo "$gone" >"$dir/owner"
echo 1 >"$dir/owner.start"
"$kit" clean
rest=$(left "hv-left-$$")
[ -z "$rest" ] || fail "left after the next run's clean-up: $rest"
say "   ${rest:-nothing left}"

say "3. two containers booted side by side: the systemd of each in a cgroup tree of its own"
ip netns add "$netns-b"
"$kit" boot "hv-kit-a-$$" --netns "$netns" >"/tmp/hv-kit-a-$$.log" 2>&1 &
boot_a=$!
"$kit" boot "hv-kit-b-$$" --netns "$netns-b" >"/tmp/hv-kit-b-$$.log" 2>&1 &
boot_b=$!
wait "$boot_a" && wait "$boot_b" || { cat "/tmp/hv-kit-a-$$.log" "/tmp/hv-kit-b-$$.log"; fail "the containers did not boot"; }
rm -f "/tmp/hv-kit-a-$$.log" "/tmp/hv-kit-b-$$.log"
trees=()
for name in "hv-kit-a-$$" "hv-kit-b-$$"; do
    tree=$(grep -E '^[0-9]+:(name=systemd)?:' "/proc/$(cat "$records/$name/leader" 2>/dev/null || echo 0)/cgroup" |
        cut -d: -f3 | sort -u | paste -sd' ')
    unit=ran
    "$kit" run "$name" true || { unit=failed; fail "a unit of $name did not run"; }
    say "   $name: its systemd in ${tree:-no cgroup}; a unit of it $unit"
    trees+=("$tree")
done
[ -n "${trees[0]}" ] && [ "${trees[0]}" != "${trees[1]}" ] || fail "the containers share the cgroup tree ${trees[0]}"
for name in "hv-kit-a-$$" "hv-kit-b-$$"; do
    "$kit" stop "$name"
    rest=$(left "$name")
    [ -z "$rest" ] || fail "left after $name was stopped: $rest"
done

[ "$failures" -eq 0 ] || { say "FAIL: $failures"; exit 1; }
say "PASS"
