#!/usr/bin/env bash
# Checks the README's run command from a fresh clone, without touching this machine's own routes or DNS:
#   1. the run's WireGuard peer, in throwaway namespaces (tools/run-peers/check-peer.sh);
#   2. scripts/run.sh of a clone of this repository, inside a network namespace and a mount namespace of its
#      own (its uplink a link to a second namespace; private /run, helper and unit folders), under Xvfb with a
#      private session bus and a StatusNotifierWatcher: halvane-vpn must start against the service emulator,
#      show its first popover (or register its tray item when a watcher is there) and keep running;
#   3. SIGTERM to the run: it must end and leave none of what it set up behind.
#
#   scripts/check-run.sh [CLONE_DIR]     (default /tmp/runcheck-links; an existing clone is updated)
# Run as root. The clone's build (build-run) is kept between checks.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
clone=${1:-/tmp/runcheck-links}
[ "$(id -u)" -eq 0 ] || { echo "check-run: must run as root" >&2; exit 1; }
say() { printf 'check-run: %s\n' "$*"; }
fail() { printf 'check-run: FAIL: %s\n' "$*" >&2; exit 1; }

say "1. the WireGuard peer"
"$src/tools/run-peers/check-peer.sh"

say "2. the run command from a clone"
"$src/scripts/install-deps.sh"
if [ -d "$clone/.git" ]; then
  git -C "$clone" pull -q --ff-only
else
  git clone -q "$src" "$clone"
fi
say "clone $clone at $(git -C "$clone" log --oneline -1)"

tag=$$
machine=hvcrun-m$tag gateway=hvcrun-g$tag
log=$(mktemp "${TMPDIR:-/tmp}/hv-check-run-XXXXXX.log")
pidfile=$log.pid
state_dir=/var/lib/com.halvanelabs.halvanemac.HVHelper
made_state_dir=0
[ -d "$state_dir" ] || made_state_dir=1
run_pid=""
cleanup() {
  [ -n "$run_pid" ] && kill -- -"$run_pid" 2>/dev/null || true
  rm -f "$pidfile"
  ip netns del "$machine" 2>/dev/null || true
  ip netns del "$gateway" 2>/dev/null || true
  if [ "$made_state_dir" -eq 1 ]; then rmdir "$state_dir" 2>/dev/null || true; fi
}
trap cleanup EXIT

# The machine of the run behind its gateway, as in check-peer.sh.
ip netns add "$machine"
ip netns add "$gateway"
ip link add up0 netns "$machine" type veth peer name gw0 netns "$gateway"
for ns in "$machine" "$gateway"; do ip -n "$ns" link set lo up; done
ip -n "$machine" addr add 203.0.113.2/24 dev up0
ip -n "$gateway" addr add 203.0.113.1/24 dev gw0
ip -n "$machine" link set up0 up
ip -n "$gateway" link set gw0 up
ip -n "$machine" route add default via 203.0.113.1
before=$(ip netns exec "$machine" sh -c 'ip -4 rule; ip -4 route show table all; nft list ruleset; sysctl -n net.ipv4.ip_forward; ip -br link | cut -d" " -f1')
namespaces_before=$(ip netns list | grep -c '^hvrun-' || true)

# The run, in its own session (so the check can end it and everything it started), with its own /run (the
# helper's socket; no systemd there, so the run serves the helper itself), helper folder and unit folder.
mkdir -p "$state_dir"
display=$((90 + tag % 100))
setsid ip netns exec "$machine" unshare -m bash -c '
  set -e
  for d in /run /usr/libexec /etc/systemd/system '"$state_dir"'; do mount -t tmpfs tmpfs "$d"; done
  Xvfb :'"$display"' -screen 0 1440x900x24 -nolisten tcp >/dev/null 2>&1 &
  export DISPLAY=:'"$display"' QT_QPA_PLATFORM=xcb
  watcher='"$clone"'/tools/sni-watcher/sni_watcher.py
  exec dbus-run-session -- bash -c "
    if [ -f $watcher ]; then /usr/bin/python3 $watcher & fi
    echo \$\$ >'"$pidfile"'
    BUILD_DIR='"$clone"'/build-run exec '"$clone"'/scripts/run.sh"
' >"$log" 2>&1 &
run_pid=$!
say "run started (log $log); building first, which can take a while"

started=0
for _ in $(seq 1 7200); do
  grep -q '^run: starting ' "$log" && { started=1; break; }
  kill -0 "$run_pid" 2>/dev/null || break
  sleep 1
done
[ "$started" -eq 1 ] || { tail -40 "$log"; fail "the run did not get to start the application"; }
grep -q '^run: sign in with the demo account: ' "$log" || fail "no demo account offered"
grep -q '^wireguard-peer: changed on this machine' "$log" || fail "the run did not say what the peer changed"

shown=0
for _ in $(seq 1 60); do
  if grep -q '^registered ' "$log" || grep -q 'Popover shown' "$log"; then shown=1; break; fi
  kill -0 "$run_pid" 2>/dev/null || break
  sleep 1
done
[ "$shown" -eq 1 ] || { tail -40 "$log"; fail "the application showed neither a tray item nor its popover"; }
grep -q '^registered ' "$log" && say "the application registered its tray item" ||
  say "no tray item registered (no watcher, or no tray yet): the application showed its popover headless"
sleep 5
kill -0 "$run_pid" 2>/dev/null || { tail -40 "$log"; fail "the run ended by itself"; }
# Only the processes of the run's own process group are looked at.
app_pid=$(pgrep -g "$run_pid" -n -f "$clone/build-run/src/app/halvane-vpn" || true)
[ -n "$app_pid" ] || fail "no halvane-vpn process"
say "halvane-vpn runs (pid $app_pid)"

say "3. ending the run"
run_script=$(cat "$pidfile")
kill -TERM "$run_script"
for _ in $(seq 1 60); do kill -0 "$run_script" 2>/dev/null || break; sleep 1; done
kill -0 "$run_script" 2>/dev/null && fail "the run did not end within 60 s of SIGTERM"
grep -q '^run: stopped; everything the run set up is removed' "$log" || { tail -20 "$log"; fail "no clean stop"; }
for program in halvane-vpn halvane-emulator com.halvanelabs.halvanemac.HVHelper wireguard-go addkey_server dns_relay; do
  for _ in $(seq 1 20); do pgrep -g "$run_pid" -f "$program" >/dev/null || break; sleep 0.5; done
  pgrep -g "$run_pid" -af "$program" && fail "$program still runs"
done
after=$(ip netns exec "$machine" sh -c 'ip -4 rule; ip -4 route show table all; nft list ruleset; sysctl -n net.ipv4.ip_forward; ip -br link | cut -d" " -f1')
[ "$after" = "$before" ] || { diff <(echo "$before") <(echo "$after") || true; fail "the run left network changes"; }
[ "$(ip netns list | grep -c '^hvrun-' || true)" = "$namespaces_before" ] || fail "the peer's namespace is left"
say "PASS"
