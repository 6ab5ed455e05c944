#!/usr/bin/env bash
# A local WireGuard server for scripts/run.sh: wireguard-go in a network namespace of its own, its key
# registration ("/addKey" over HTTPS on 127.0.0.1, the address the service emulator hands out as the servers'
# name), a DNS relay for the tunnel's name servers, and forwarding of the tunnel's traffic to this machine's own
# uplink, so the machine keeps its connectivity while it is connected through the peer.
#
#   wireguard-peer.sh up DIR     sets the peer up; its files, keys and the record of what it changed go to DIR
#   wireguard-peer.sh down DIR   removes everything `up` recorded in DIR (also after a partial `up`)
#
# `up` prints the server's address and port, the registration's certificate (DIR/addkey.pem, to be trusted by
# the application) and the changes made to this machine. Run as root.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
command=${1:-}
dir=${2:-}
[ -n "$command" ] && [ -n "$dir" ] || { sed -n '7,9p' "$0" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "wireguard-peer: must run as root" >&2; exit 1; }
state=$dir/state

# The link between this machine and the peer's namespace (documentation addresses), the tunnel's network
# and the name servers the service emulator names in its configurations.
host_address=192.0.2.1
link_network=192.0.2.0/30
peer_address=192.0.2.2
tunnel_network=10.77.0
dns_addresses=198.18.0.1,198.18.0.2
port=51820
# Policy routes of the peer: the server's address always leaves through the link (the client's helper pins
# it to the physical gateway in the main table), and what the peer forwards leaves through the uplink as it
# was before the tunnel came up (not back into the tunnel).
priority=5180
table_to_peer=51820
table_from_peer=51821

say() { printf 'wireguard-peer: %s\n' "$*"; }
record() { printf '%s\n' "$*" >>"$state"; }

down() {
  [ -f "$state" ] || return 0
  # Undone in the reverse order of `up`.
  tac "$state" | while read -r kind a b c; do
    case $kind in
    pid)
      kill "$a" 2>/dev/null || true
      # The device and the sockets go with the process: wait for it before the namespace goes.
      for _ in $(seq 1 100); do kill -0 "$a" 2>/dev/null || break; sleep 0.1; done
      ;;
    netns) ip netns del "$a" 2>/dev/null || true ;;
    link) ip link del "$a" 2>/dev/null || true ;;
    rule) ip rule del priority "$a" 2>/dev/null || true ;;
    table) ip route flush table "$a" 2>/dev/null || true ;;
    nft) nft delete table ip "$a" 2>/dev/null || true ;;
    sysctl) sysctl -q -w "$a=$b" >/dev/null || true ;;
    file) rm -f "$a" ;;
    esac
  done
  rm -f "$state"
  say "removed: namespace, link, policy routes, NAT table, forwarding setting and processes"
}

up() {
  mkdir -p "$dir"
  : >"$state"
  local id ns link_host link_peer dev gateway uplink upstream
  id=$(printf '%s' "$dir" | md5sum | cut -c1-6)
  ns=hvrun-$id link_host=hvr${id}h link_peer=hvr${id}p dev=hvrsrv$id
  gateway=$(ip -4 route show default | awk '{for (i = 1; i < NF; i++) if ($i == "via") { print $(i + 1); exit }}')
  uplink=$(ip -4 route show default | awk '{for (i = 1; i < NF; i++) if ($i == "dev") { print $(i + 1); exit }}')
  [ -n "$gateway" ] && [ -n "$uplink" ] || { echo "wireguard-peer: no default route to forward to" >&2; exit 1; }
  upstream=$(awk '$1 == "nameserver" && $2 ~ /^[0-9.]+$/ { print $2; exit }' /etc/resolv.conf)

  # The namespace, its link and its forwarding with NAT (inside the namespace only).
  ip netns add "$ns"
  record netns "$ns"
  ip link add "$link_host" type veth peer name "$link_peer"
  record link "$link_host"
  ip link set "$link_peer" netns "$ns"
  ip addr add "$host_address/30" dev "$link_host"
  ip link set "$link_host" up
  ip -n "$ns" link set lo up
  ip -n "$ns" addr add "$peer_address/30" dev "$link_peer"
  ip -n "$ns" link set "$link_peer" up
  ip -n "$ns" route add default via "$host_address"
  ip netns exec "$ns" sysctl -q -w net.ipv4.ip_forward=1
  ip netns exec "$ns" nft -f - <<EOF
table ip hvrun {
  chain postrouting { type nat hook postrouting priority srcnat; oifname "$link_peer" masquerade; }
}
EOF
  for address in ${dns_addresses//,/ }; do ip -n "$ns" addr add "$address/32" dev lo; done

  # The WireGuard server.
  umask 077
  wg genkey >"$dir/server.key"
  local server_public
  server_public=$(wg pubkey <"$dir/server.key")
  record file "/var/run/wireguard/$dev.sock"
  ip netns exec "$ns" env WG_PROCESS_FOREGROUND=1 wireguard-go "$dev" >"$dir/wireguard-go.log" 2>&1 &
  record pid $!
  for _ in $(seq 1 200); do ip -n "$ns" link show "$dev" >/dev/null 2>&1 && break; sleep 0.1; done
  ip netns exec "$ns" wg set "$dev" private-key "$dir/server.key" listen-port "$port"
  ip -n "$ns" addr add "$tunnel_network.1/24" dev "$dev"
  ip -n "$ns" link set "$dev" up
  umask 022

  # The key registration on loopback, under the name "localhost" that the emulator gives the servers.
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=localhost" \
    -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" -keyout "$dir/addkey.key" -out "$dir/addkey.pem" \
    2>/dev/null
  /usr/bin/python3 "$here/addkey_server.py" --listen "127.0.0.1:$port" --cert "$dir/addkey.pem" \
    --key "$dir/addkey.key" --netns "$ns" --device "$dev" --server-key "$server_public" --port "$port" \
    --network "$tunnel_network" --dns "$dns_addresses" >"$dir/addkey.log" 2>&1 &
  record pid $!
  if [ -n "$upstream" ]; then
    ip netns exec "$ns" /usr/bin/python3 "$here/dns_relay.py" --listen "$dns_addresses" --upstream "$upstream" \
      >"$dir/dns.log" 2>&1 &
    record pid $!
  fi

  # This machine: forwarding on, the policy routes, NAT of what the peer forwards out of the uplink.
  local forwarding
  forwarding=$(sysctl -n net.ipv4.ip_forward)
  record sysctl net.ipv4.ip_forward "$forwarding"
  sysctl -q -w net.ipv4.ip_forward=1
  record table "$table_to_peer"
  ip route add "$peer_address/32" dev "$link_host" table "$table_to_peer"
  record rule "$priority"
  ip rule add priority "$priority" to "$peer_address/32" lookup "$table_to_peer"
  record table "$table_from_peer"
  ip route show table main | grep -v "^$peer_address " | while read -r route; do
    # shellcheck disable=SC2086 # a route is several words
    ip route add $route table "$table_from_peer" 2>/dev/null || true
  done
  record rule "$((priority + 1))"
  ip rule add priority "$((priority + 1))" iif "$link_host" lookup "$table_from_peer"
  record nft "hvrun_$id"
  nft -f - <<EOF
table ip hvrun_$id {
  chain postrouting { type nat hook postrouting priority srcnat; ip saddr $link_network oifname != "$link_host" masquerade; }
}
EOF

  for log in addkey; do
    for _ in $(seq 1 50); do grep -q listening "$dir/$log.log" 2>/dev/null && break; sleep 0.1; done
  done
  say "WireGuard server $peer_address:$port (namespace $ns), key registration https://localhost:$port/addKey"
  say "registration certificate: $dir/addkey.pem"
  say "changed on this machine until the run ends: link $link_host ($host_address/30), net.ipv4.ip_forward=1" \
    "(was $forwarding), policy rules $priority and $((priority + 1)) with tables $table_to_peer and" \
    "$table_from_peer, nftables table ip hvrun_$id (NAT of $link_network out of $uplink)"
  [ -n "$upstream" ] || say "no IPv4 name server in /etc/resolv.conf: names do not resolve inside the tunnel"
}

case $command in
up)
  trap 'status=$?; [ $status -eq 0 ] || down; exit $status' EXIT
  up
  ;;
down) down ;;
*) sed -n '7,9p' "$0" >&2; exit 2 ;;
esac
