#!/usr/bin/env bash
# Checks wireguard-peer.sh without touching this machine's own network: a throwaway namespace plays the
# machine (its uplink is a link to a second namespace that plays the internet's gateway), the peer is set up
# there, a wireguard-go client registers its key over HTTPS and routes everything through the tunnel the way
# the helper does; a ping to the "internet" must cross the tunnel and come back through the machine's own
# uplink. Afterwards `down` must leave the machine's namespace as it found it. Run as root.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ "$(id -u)" -eq 0 ] || { echo "check-peer: must run as root" >&2; exit 1; }
tag=$$
machine=hvchk-m$tag gateway=hvchk-g$tag client=hvchk$tag
work=$(mktemp -d "${TMPDIR:-/tmp}/hv-check-peer-XXXXXX")
in_machine() { ip netns exec "$machine" "$@"; }
cleanup() {
  in_machine "$here/wireguard-peer.sh" down "$work/peer" >/dev/null 2>&1 || true
  [ -n "${client_pid:-}" ] && kill "$client_pid" 2>/dev/null || true
  rm -f "/var/run/wireguard/$client.sock"
  ip netns del "$machine" 2>/dev/null || true
  ip netns del "$gateway" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "check-peer: FAIL: $*" >&2; exit 1; }

# The machine (203.0.113.2) behind its gateway (203.0.113.1), which also stands for a host on the internet.
ip netns add "$machine"
ip netns add "$gateway"
ip link add up0 netns "$machine" type veth peer name gw0 netns "$gateway"
ip -n "$machine" link set lo up
ip -n "$gateway" link set lo up
ip -n "$machine" addr add 203.0.113.2/24 dev up0
ip -n "$gateway" addr add 203.0.113.1/24 dev gw0
ip -n "$machine" link set up0 up
ip -n "$gateway" link set gw0 up
ip -n "$machine" route add default via 203.0.113.1
snapshot() {
  in_machine sh -c 'ip rule; ip route show table all | grep -v "^local\|^broadcast\|^multicast\|^ff00"; nft list ruleset; sysctl -n net.ipv4.ip_forward; ip -br link'
}
before=$(snapshot)

in_machine "$here/wireguard-peer.sh" up "$work/peer" | tee "$work/up.out"
grep -q "changed on this machine" "$work/up.out" || fail "up did not say what it changed"

# The client: a key registered over HTTPS (trusting the peer's certificate only), then the helper's routes.
umask 077
wg genkey >"$work/client.key"
umask 022
public=$(wg pubkey <"$work/client.key")
encoded=$(printf '%s' "$public" | sed 's/+/%2B/g; s/\//%2F/g; s/=/%3D/g')
answer=$(in_machine curl -sS --cacert "$work/peer/addkey.pem" -u "user:pass" \
  "https://localhost:51820/addKey?pubkey=$encoded")
echo "addKey answered: $answer"
server_key=$(printf '%s' "$answer" | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["server_key"])')
peer_ip=$(printf '%s' "$answer" | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["peer_ip"])')
[ -n "$server_key" ] && [ -n "$peer_ip" ] || fail "no server key or address in the answer"

in_machine env WG_PROCESS_FOREGROUND=1 wireguard-go "$client" >/dev/null 2>&1 &
client_pid=$!
for _ in $(seq 1 200); do ip -n "$machine" link show "$client" >/dev/null 2>&1 && break; sleep 0.1; done
in_machine wg set "$client" private-key "$work/client.key" peer "$server_key" endpoint 192.0.2.2:51820 \
  allowed-ips 0.0.0.0/0
ip -n "$machine" addr add "$peer_ip/32" dev "$client"
ip -n "$machine" link set "$client" up
ip -n "$machine" route replace 0.0.0.0/1 dev "$client"
ip -n "$machine" route replace 128.0.0.0/1 dev "$client"
ip -n "$machine" route replace 192.0.2.2/32 via 203.0.113.1 dev up0

in_machine ping -c 3 -W 3 -I "$client" 203.0.113.1 >"$work/ping.out" 2>&1 || { cat "$work/ping.out"; fail "no answer through the tunnel"; }
handshake=$(in_machine wg show "$client" latest-handshakes | awk '{print $2}')
[ "${handshake:-0}" -gt 0 ] || fail "no WireGuard handshake"
echo "check-peer: a ping crossed the tunnel and came back through the machine's uplink"

kill "$client_pid"
wait "$client_pid" 2>/dev/null || true
client_pid=""
# What the helper would take back at disconnect.
ip -n "$machine" link del "$client" 2>/dev/null || true
ip -n "$machine" route del 192.0.2.2/32 2>/dev/null || true
in_machine "$here/wireguard-peer.sh" down "$work/peer"
for _ in $(seq 1 30); do [ "$(snapshot)" = "$before" ] && break; sleep 0.1; done
after=$(snapshot)
[ "$after" = "$before" ] || { diff <(echo "$before") <(echo "$after") || true; fail "down left changes behind"; }
ip netns list | grep -q "^hvrun-" && ip netns list | grep "^hvrun-" | grep -q "$(printf '%s' "$work/peer" | md5sum | cut -c1-6)" &&
  fail "the peer's namespace is still there"
echo "check-peer: down removed everything up had set up"
echo "check-peer: PASS"
