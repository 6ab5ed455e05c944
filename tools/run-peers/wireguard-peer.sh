#!/usr/bin/env bash
# The local VPN server of scripts/run.sh, in a network namespace of its own: a WireGuard server (wireguard-go)
# with its key registration ("/addKey" over HTTPS on 127.0.0.1, the address the service emulator hands out as
# the servers' name), an IKEv2 responder (strongSwan's charon with kernel-libipsec) that signs the emulator's
# accounts in with EAP-MSCHAPv2, a DNS relay for the tunnels' name servers, and forwarding of the tunnels'
# traffic to this machine's own uplink, so the machine keeps its connectivity while connected through it.
#
#   wireguard-peer.sh up DIR     sets the peer up; its files, keys and the record of what it changed go to DIR
#   wireguard-peer.sh down DIR   removes everything `up` recorded in DIR (also after a partial `up`)
#
# `up` takes networks this machine does not use (its addresses, routes, gateways and name servers decide) and
# prints them: the server's address (also in DIR/server-address), the registration's certificate
# (DIR/addkey.pem, to be trusted by the application), the file of IKEv2 sign-ins it follows
# (DIR/vpn-sign-ins: one "USER SECRET" line each, then a line "end"; the emulator writes it) and the
# changes made to this machine. The IKEv2 server's certificate is issued for "localhost" by a certificate
# authority made for the run, limited to that name and whose key is destroyed once it has signed; while the run
# lasts it is trusted from strongSwan's folder of certificate authorities (HV_PEER_CA_DIR, default
# /etc/swanctl/x509ca, which the helper reads beside the system's bundle; made and removed again when missing),
# or, when HV_PEER_TRUST_BUNDLE names a bundle (tests give a copy of the system's), appended to that bundle.
# Everything `up` changes is recorded first, processes with their start time, so `down` undoes it also after
# the run that made it was killed, and never ends a process that has since taken over a recorded number. Run as
# root.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
command=${1:-}
dir=${2:-}
[ -n "$command" ] && [ -n "$dir" ] || { sed -n '8,10p' "$0" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "wireguard-peer: must run as root" >&2; exit 1; }
state=$dir/state
trust_bundle=${HV_PEER_TRUST_BUNDLE:-}
ca_dir=${HV_PEER_CA_DIR:-/etc/swanctl/x509ca}
charon=/usr/lib/ipsec/charon

# The name servers the service emulator names in its configurations, and the ports.
dns_addresses=198.18.0.1,198.18.0.2
port=51820
# The name the emulator gives every server: the IKEv2 server's identity.
server_name=localhost
# Policy routes of the peer: the server's address always leaves through the link (the client's helper pins
# it to the physical gateway in the main table), and what the peer forwards leaves through the uplink as it
# was before the tunnel came up (not back into the tunnel). Ahead of charon's own table (priority 220).
priority=200
table_to_peer=51820
table_from_peer=51821

say() { printf 'wireguard-peer: %s\n' "$*"; }
record() { printf '%s\n' "$*" >>"$state"; }
# A process's start time (clock ticks after boot): with its number, it names that process and no later one.
started_at() { sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f20; }
record_pid() { record pid "$1" "$(started_at "$1")"; }
# Not ended: a process that ended and waits for its parent (or PID 1) to reap it counts as ended.
running() { local s; s=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1); [ -n "$s" ] && [ "$s" != Z ]; }

down() {
  [ -f "$state" ] || return 0
  # Undone in the reverse order of `up`.
  tac "$state" | while read -r kind a b c; do
    case $kind in
    pid)
      # Not a process that took the number over since (after a reboot, or long after a killed run).
      if [ -n "$b" ] && [ "$(started_at "$a")" != "$b" ]; then continue; fi
      kill "$a" 2>/dev/null || true
      # The device and the sockets go with the process: wait for it before the namespace goes; one that does
      # not end in 10 s is killed.
      local until=$((SECONDS + 10))
      while [ "$SECONDS" -le "$until" ] && running "$a"; do sleep 0.1; done
      if running "$a"; then kill -KILL "$a" 2>/dev/null || true; fi
      ;;
    netns) ip netns del "$a" 2>/dev/null || true ;;
    link) ip link del "$a" 2>/dev/null || true ;;
    rule) ip rule del priority "$a" 2>/dev/null || true ;;
    table) ip route flush table "$a" 2>/dev/null || true ;;
    nft) nft delete table ip "$a" 2>/dev/null || true ;;
    sysctl) sysctl -q -w "$a=$b" >/dev/null || true ;;
    file) rm -f "$a" ;;
    dir) rmdir "$a" 2>/dev/null || true ;;
    trust) /usr/bin/python3 "$here/trust_bundle.py" remove "$a" "$b" || true ;;
    esac
  done
  rm -f "$state"
  say "removed: namespace, link, policy routes, NAT table, forwarding setting, trusted certificate and processes"
}

# The IKEv2 responder: its certificates, charon in the namespace (a /run of its own for its pid file, its
# control socket in DIR), the connection, and the sign-ins of the emulator's accounts as they appear.
ikev2_up() {
  local ns=$1 peer_address=$2 pool=$3 ike=$dir/ikev2
  mkdir -p "$ike/x509" "$ike/x509ca" "$ike/private"
  umask 077
  pki --gen --type ecdsa --size 256 --outform pem >"$ike/ca.key" 2>/dev/null
  pki --self --ca --lifetime 2 --in "$ike/ca.key" --type ecdsa --dn "CN=Halvane run peer CA" \
    --nc-permitted "$server_name" --outform pem >"$ike/x509ca/ca.pem" 2>/dev/null
  pki --gen --type ecdsa --size 256 --outform pem >"$ike/private/server.key" 2>/dev/null
  pki --pub --in "$ike/private/server.key" --type ecdsa 2>/dev/null |
    pki --issue --lifetime 2 --cacert "$ike/x509ca/ca.pem" --cakey "$ike/ca.key" --type pub \
      --dn "CN=$server_name" --san "$server_name" --flag serverAuth --outform pem >"$ike/x509/server.pem" 2>/dev/null
  # Nothing else can ever be signed by it.
  rm -f "$ike/ca.key"
  umask 022
  cp "$ike/x509ca/ca.pem" "$dir/ikev2-ca.pem"
  chmod 0644 "$dir/ikev2-ca.pem"
  if [ -n "$trust_bundle" ]; then
    record trust "$trust_bundle" "$dir/ikev2-ca.pem"
    /usr/bin/python3 "$here/trust_bundle.py" add "$trust_bundle" "$dir/ikev2-ca.pem"
    trusted_in=$trust_bundle
  else
    if [ ! -d "$ca_dir" ]; then
      record dir "$ca_dir"
      mkdir -p "$ca_dir"
    fi
    trusted_in=$ca_dir/halvane-run-$id.pem
    record file "$trusted_in"
    install -m 0644 "$dir/ikev2-ca.pem" "$trusted_in"
  fi

  cat >"$ike/strongswan.conf" <<CONF
charon {
  load_modular = no
  load = random nonce x509 revocation constraints pubkey pkcs1 pkcs8 pem openssl curve25519 kernel-libipsec kernel-netlink socket-default vici eap-mschapv2 eap-identity sha1 sha2 hmac kdf gcm aes updown attr
  plugins { vici { socket = unix://$ike/charon.vici } }
  filelog { stderr { default = 1 } }
}
CONF
  cat >"$ike/swanctl.conf" <<CONF
connections {
  hvrun {
    version = 2
    local_addrs = $peer_address
    proposals = aes256-sha256-modp2048, aes256-sha256-x25519, default
    pools = hvrun
    send_certreq = no
    local { auth = pubkey
            certs = server.pem
            id = $server_name }
    remote { auth = eap-mschapv2
             eap_id = %any }
    children { hvrun { local_ts = 0.0.0.0/0
                       esp_proposals = aes256-sha256-modp2048, aes256-sha256, default } }
  }
}
pools { hvrun { addrs = $pool
                dns = ${dns_addresses//,/, } } }
include eap-secrets.conf
CONF
  echo "secrets { }" >"$ike/eap-secrets.conf"
  # Written by the emulator, which may run as the user who started the run; the follower checks each line.
  : >"$dir/vpn-sign-ins"
  chmod 0600 "$dir/vpn-sign-ins"
  chown "${SUDO_UID:-${PKEXEC_UID:-0}}" "$dir/vpn-sign-ins"
  # shellcheck disable=SC2016 # expanded by the inner shell
  ip netns exec "$ns" unshare -m sh -c 'mount -t tmpfs tmpfs /run && STRONGSWAN_CONF="$1" exec "$2"' \
    charon "$ike/strongswan.conf" "$charon" >"$dir/charon.log" 2>&1 &
  record_pid $!
  for _ in $(seq 1 100); do [ -S "$ike/charon.vici" ] && break; sleep 0.1; done
  if ! swanctl --load-all --noprompt --file "$ike/swanctl.conf" --uri "unix://$ike/charon.vici" \
    >"$dir/swanctl.log" 2>&1; then
    cat "$dir/swanctl.log" "$dir/charon.log" >&2
    echo "wireguard-peer: the IKEv2 responder did not start" >&2
    exit 1
  fi
  /usr/bin/python3 "$here/eap_secrets.py" --sign-ins "$dir/vpn-sign-ins" --secrets "$ike/eap-secrets.conf" \
    --swanctl-conf "$ike/swanctl.conf" --uri "unix://$ike/charon.vici" >"$dir/eap-secrets.log" 2>&1 &
  record_pid $!
}

up() {
  mkdir -p "$dir"
  : >"$state"
  local id ns link_host link_peer dev gateway uplink upstream link_network tunnel pool addresses
  id=$(printf '%s' "$dir" | md5sum | cut -c1-6)
  ns=hvrun-$id link_host=hvr${id}h link_peer=hvr${id}p dev=hvrsrv$id
  gateway=$(ip -4 route show default | awk '{for (i = 1; i < NF; i++) if ($i == "via") { print $(i + 1); exit }}')
  uplink=$(ip -4 route show default | awk '{for (i = 1; i < NF; i++) if ($i == "dev") { print $(i + 1); exit }}')
  [ -n "$gateway" ] && [ -n "$uplink" ] || { echo "wireguard-peer: no default route to forward to" >&2; exit 1; }
  upstream=$(awk '$1 == "nameserver" && $2 ~ /^[0-9.]+$/ { print $2; exit }' /etc/resolv.conf)
  read -r link_network tunnel pool < <(/usr/bin/python3 "$here/choose_network.py") || true
  [ -n "${pool:-}" ] || { echo "wireguard-peer: no free network for the peer" >&2; exit 1; }
  addresses=$(/usr/bin/python3 -c 'import ipaddress, sys; n = ipaddress.ip_network(sys.argv[1]); print(n[1], n[2])' \
    "$link_network")
  local host_address=${addresses% *} peer_address=${addresses#* }
  tunnel=${tunnel%.0/24}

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
  ip netns exec "$ns" nft -f - <<CONF
table ip hvrun {
  chain postrouting { type nat hook postrouting priority srcnat; oifname "$link_peer" masquerade; }
}
CONF
  for address in ${dns_addresses//,/ }; do ip -n "$ns" addr add "$address/32" dev lo; done

  # The WireGuard server.
  umask 077
  wg genkey >"$dir/server.key"
  local server_public
  server_public=$(wg pubkey <"$dir/server.key")
  [ -d /var/run/wireguard ] || record dir /var/run/wireguard
  record file "/var/run/wireguard/$dev.sock"
  ip netns exec "$ns" env WG_PROCESS_FOREGROUND=1 wireguard-go "$dev" >"$dir/wireguard-go.log" 2>&1 &
  local wg_pid=$!
  record_pid "$wg_pid"
  # Until its control socket listens (flags 00010000 in the namespace's socket table); its file exists from
  # its bind, a moment before, and `wg` removes a socket that refuses it, which ended wireguard-go.
  for _ in $(seq 1 200); do
    grep -q " 00010000 0001 01 [0-9]* /var/run/wireguard/$dev.sock\$" "/proc/$wg_pid/net/unix" 2>/dev/null && break
    sleep 0.1
  done
  ip netns exec "$ns" wg set "$dev" private-key "$dir/server.key" listen-port "$port"
  ip -n "$ns" addr add "$tunnel.1/24" dev "$dev"
  ip -n "$ns" link set "$dev" up
  umask 022

  # The key registration on loopback, under the name "localhost" that the emulator gives the servers.
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=localhost" \
    -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" -keyout "$dir/addkey.key" -out "$dir/addkey.pem" \
    2>/dev/null
  /usr/bin/python3 "$here/addkey_server.py" --listen "127.0.0.1:$port" --cert "$dir/addkey.pem" \
    --key "$dir/addkey.key" --netns "$ns" --device "$dev" --server-key "$server_public" --port "$port" \
    --network "$tunnel" --dns "$dns_addresses" >"$dir/addkey.log" 2>&1 &
  record_pid $!
  if [ -n "$upstream" ]; then
    ip netns exec "$ns" /usr/bin/python3 "$here/dns_relay.py" --listen "$dns_addresses" --upstream "$upstream" \
      >"$dir/dns.log" 2>&1 &
    record_pid $!
  fi

  ikev2_up "$ns" "$peer_address" "$pool"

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
  nft -f - <<CONF
table ip hvrun_$id {
  chain postrouting { type nat hook postrouting priority srcnat; ip saddr $link_network oifname != "$link_host" masquerade; }
}
CONF

  for log in addkey eap-secrets; do
    for _ in $(seq 1 50); do grep -q listening "$dir/$log.log" 2>/dev/null && break; sleep 0.1; done
  done
  echo "$peer_address" >"$dir/server-address"
  say "network $link_network, free on this machine: this machine $host_address, the server $peer_address" \
    "(tunnels $tunnel.0/24 and $pool)"
  say "WireGuard server $peer_address:$port (namespace $ns), key registration https://localhost:$port/addKey"
  say "registration certificate: $dir/addkey.pem"
  say "IKEv2 server $peer_address (identity $server_name, EAP-MSCHAPv2); sign-ins read from $dir/vpn-sign-ins"
  say "changed on this machine until the run ends: link $link_host ($host_address/30), net.ipv4.ip_forward=1" \
    "(was $forwarding), policy rules $priority and $((priority + 1)) with tables $table_to_peer and" \
    "$table_from_peer, nftables table ip hvrun_$id (NAT of $link_network out of $uplink), the run's IKEv2" \
    "certificate authority (for $server_name only) trusted in $trusted_in"
  [ -n "$upstream" ] || say "no IPv4 name server in /etc/resolv.conf: names do not resolve inside the tunnel"
}

case $command in
up)
  trap 'status=$?; [ $status -eq 0 ] || down; exit $status' EXIT
  up
  ;;
down) down ;;
*) sed -n '8,10p' "$0" >&2; exit 2 ;;
esac
