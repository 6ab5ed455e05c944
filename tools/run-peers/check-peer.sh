#!/usr/bin/env bash
# Checks wireguard-peer.sh without touching this machine's own network. Two machines are played, each by a
# throwaway namespace whose uplink is a link to a second namespace (its gateway, which also stands for a host
# on the internet with a name server and a web server): one on 203.0.113.0/24, and one on 192.0.2.0/24 with
# the gateway at .1, the range the peer would take first, where it must take another. On each the peer is set
# up and then:
#   - a wireguard-go client registers its key over HTTPS and routes everything through the tunnel the way the
#     helper does; a ping to the internet must cross the tunnel and come back through the machine's uplink;
#   - a charon client (kernel-libipsec, as the helper starts it) signs in over IKEv2 with a sign-in that the
#     emulator would have written; a wrong secret is refused; through the tunnel a name is looked up at the
#     peer's name server and a page fetched over HTTPS.
# Afterwards `down` must leave the machine's namespace and the trust bundle as it found them. Run as root.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ "$(id -u)" -eq 0 ] || { echo "check-peer: must run as root" >&2; exit 1; }
for tool in wireguard-go wg swanctl pki curl dig nft openssl; do
  command -v "$tool" >/dev/null || { echo "check-peer: needs $tool" >&2; exit 1; }
done
tag=$$
work=$(mktemp -d "${TMPDIR:-/tmp}/hv-check-peer-XXXXXX")
chmod 0755 "$work"
namespaces=() pids=() peers=()
cleanup() {
  for peer in "${peers[@]}"; do ip netns exec "${peer%%:*}" "$here/wireguard-peer.sh" down "${peer#*:}" >/dev/null 2>&1 || true; done
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  for ns in "${namespaces[@]}"; do
    ip netns del "$ns" 2>/dev/null || true
    rm -rf "/etc/netns/$ns"
  done
  rm -f /var/run/wireguard/hvchk"$tag"*.sock
  [ -n "${HV_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "check-peer: FAIL: $*" >&2; exit 1; }
wait_for() { # FILE TEXT
  for _ in $(seq 1 100); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}

# One machine whose uplink is PREFIX.2/24 behind the gateway PREFIX.1.
check_machine() {
  local name=$1 prefix=$2
  local machine=hvchk-m$tag$name gateway=hvchk-g$tag$name client=hvchk$tag$name dir=$work/$name
  local internet=$prefix.1
  in_machine() { ip netns exec "$machine" "$@"; }
  echo "check-peer: machine $name, uplink $prefix.2/24 via $internet"
  mkdir -p "$dir"
  ip netns add "$machine" && namespaces+=("$machine")
  ip netns add "$gateway" && namespaces+=("$gateway")
  ip link add up0 netns "$machine" type veth peer name gw0 netns "$gateway"
  ip -n "$machine" link set lo up
  ip -n "$gateway" link set lo up
  ip -n "$machine" addr add "$prefix.2/24" dev up0
  ip -n "$gateway" addr add "$internet/24" dev gw0
  ip -n "$machine" link set up0 up
  ip -n "$gateway" link set gw0 up
  ip -n "$machine" route add default via "$internet"
  # The machine's resolver is the internet's name server.
  mkdir -p "/etc/netns/$machine"
  echo "nameserver $internet" >"/etc/netns/$machine/resolv.conf"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj "/CN=internet.test" \
    -addext "subjectAltName=DNS:internet.test" -keyout "$dir/web.key" -out "$dir/web.pem" 2>/dev/null
  ip netns exec "$gateway" /usr/bin/python3 "$here/check_services.py" --address "$internet" --cert "$dir/web.pem" \
    --key "$dir/web.key" >"$dir/services.log" 2>&1 &
  pids+=($!)
  wait_for "$dir/services.log" listening || fail "the internet's services did not start"
  # The peer's trust goes into a copy of the system's bundle.
  cp /etc/ssl/certs/ca-certificates.crt "$dir/bundle.pem"
  cp "$dir/bundle.pem" "$dir/bundle-before.pem"

  snapshot() {
    in_machine sh -c 'ip rule; ip route show table all | grep -v "^local\|^broadcast\|^multicast\|^ff00"; nft list ruleset; sysctl -n net.ipv4.ip_forward; ip -br link'
  }
  local before
  before=$(snapshot)
  peers+=("$machine:$dir/peer")
  in_machine env HV_PEER_TRUST_BUNDLE="$dir/bundle.pem" "$here/wireguard-peer.sh" up "$dir/peer" | tee "$dir/up.out"
  grep -q "changed on this machine" "$dir/up.out" || fail "up did not say what it changed"
  local server
  server=$(cat "$dir/peer/server-address")
  grep -q "network .* the server $server" "$dir/up.out" || fail "up did not say which network it took"
  /usr/bin/python3 -c 'import ipaddress, sys; sys.exit(ipaddress.ip_address(sys.argv[1]) in ipaddress.ip_network(sys.argv[2]))' \
    "$server" "$prefix.0/24" || fail "the server $server is on the machine's own network $prefix.0/24"
  grep -qF "$(sed -n 2p "$dir/peer/ikev2-ca.pem")" "$dir/bundle.pem" || fail "the IKEv2 CA is not trusted"

  # WireGuard: a key registered over HTTPS (trusting the peer's certificate only), then the helper's routes.
  umask 077
  wg genkey >"$dir/client.key"
  umask 022
  local public encoded answer server_key peer_ip
  public=$(wg pubkey <"$dir/client.key")
  encoded=$(printf '%s' "$public" | sed 's/+/%2B/g; s/\//%2F/g; s/=/%3D/g')
  answer=$(in_machine curl -sS --cacert "$dir/peer/addkey.pem" -u "user:pass" \
    "https://localhost:51820/addKey?pubkey=$encoded")
  server_key=$(printf '%s' "$answer" | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["server_key"])')
  peer_ip=$(printf '%s' "$answer" | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["peer_ip"])')
  [ -n "$server_key" ] && [ -n "$peer_ip" ] || fail "no server key or address in the answer"
  # Started directly (not through a function): $! is then the process itself.
  ip netns exec "$machine" env WG_PROCESS_FOREGROUND=1 wireguard-go "$client" >/dev/null 2>&1 &
  local client_pid=$!
  # Until its control socket listens (`wg` removes a socket that is bound but not yet listening).
  for _ in $(seq 1 200); do
    grep -q " 00010000 0001 01 [0-9]* /var/run/wireguard/$client.sock\$" "/proc/$client_pid/net/unix" 2>/dev/null &&
      break
    sleep 0.1
  done
  in_machine wg set "$client" private-key "$dir/client.key" peer "$server_key" endpoint "$server:51820" \
    allowed-ips 0.0.0.0/0
  ip -n "$machine" addr add "$peer_ip/32" dev "$client"
  ip -n "$machine" link set "$client" up
  ip -n "$machine" route replace 0.0.0.0/1 dev "$client"
  ip -n "$machine" route replace 128.0.0.0/1 dev "$client"
  ip -n "$machine" route replace "$server/32" via "$internet" dev up0
  in_machine ping -c 3 -W 3 -I "$client" "$internet" >"$dir/ping.out" 2>&1 || { cat "$dir/ping.out"; fail "no answer through the WireGuard tunnel"; }
  [ "$(in_machine wg show "$client" latest-handshakes | awk '{print $2}')" -gt 0 ] || fail "no WireGuard handshake"
  [ "$(in_machine dig +short +time=3 +tries=2 @198.18.0.1 internet.test)" = "$internet" ] ||
    fail "no name lookup through the WireGuard tunnel"
  echo "check-peer: WireGuard: a ping and a name lookup crossed the tunnel and came back through the uplink"
  kill "$client_pid"
  wait "$client_pid" 2>/dev/null || true
  # What the helper would take back at disconnect.
  ip -n "$machine" link del "$client" 2>/dev/null || true
  ip -n "$machine" route del "$server/32" 2>/dev/null || true

  # IKEv2: charon as the helper starts it, a sign-in the emulator wrote, a wrong secret first.
  local ike=$dir/client
  mkdir -p "$ike/x509ca"
  cp "$dir/peer/ikev2-ca.pem" "$ike/x509ca/ca.pem"
  cat >"$ike/strongswan.conf" <<CONF
charon {
  load_modular = no
  load = random nonce x509 revocation constraints pubkey pkcs1 pkcs8 pem openssl curve25519 kernel-libipsec kernel-netlink socket-default vici eap-mschapv2 eap-identity sha1 sha2 hmac kdf gcm aes updown attr
  plugins { vici { socket = unix://$ike/charon.vici }
            kernel-netlink { fwmark = !0x42 }
            socket-default { fwmark = 0x42 }
            kernel-libipsec { allow_peer_ts = yes } }
  filelog { stderr { default = 1 } }
}
CONF
  client_conf() { # SECRET
    cat >"$ike/swanctl.conf" <<CONF
connections {
  hvrun {
    version = 2
    remote_addrs = $server
    vips = 0.0.0.0
    proposals = aes256-sha256-modp2048
    keyingtries = 1
    local { auth = eap
            eap_id = run-user }
    remote { auth = pubkey
             id = localhost }
    children { hvrun { remote_ts = 0.0.0.0/0
                       esp_proposals = aes256-sha256-modp2048 } }
  }
}
secrets { eap-run { id = run-user
                    secret = "$1" } }
CONF
    swanctl --load-all --clear --noprompt --file "$ike/swanctl.conf" --uri "unix://$ike/charon.vici" >/dev/null 2>&1
  }
  printf 'someone-else other-secret\nrun-user run-secret\nend\n' >"$dir/peer/vpn-sign-ins"
  wait_for "$dir/peer/eap-secrets.log" "loaded 2 sign-ins" || fail "the responder did not take the sign-ins"
  # shellcheck disable=SC2016 # expanded by the inner shell
  ip netns exec "$machine" unshare -m sh -c 'mount -t tmpfs tmpfs /run && STRONGSWAN_CONF="$1" exec /usr/lib/ipsec/charon' \
    charon "$ike/strongswan.conf" >"$dir/client-charon.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 100); do [ -S "$ike/charon.vici" ] && break; sleep 0.1; done
  initiate() { swanctl --initiate --child hvrun --timeout 20 --uri "unix://$ike/charon.vici" >>"$dir/initiate.log" 2>&1; }
  client_conf wrong-secret
  ! initiate || fail "the responder let a wrong secret in"
  client_conf run-secret
  initiate || { cat "$dir/initiate.log" "$dir/peer/charon.log" >&2; fail "no IKEv2 tunnel"; }
  local looked_up page
  looked_up=$(in_machine dig +short +time=3 +tries=2 @198.18.0.1 internet.test)
  [ "$looked_up" = "$internet" ] || fail "no name lookup through the IKEv2 tunnel (got '$looked_up')"
  page=$(in_machine curl -sS --max-time 10 --interface ipsec0 --cacert "$dir/web.pem" \
    --resolve "internet.test:443:$looked_up" https://internet.test/) || fail "no HTTPS fetch through the IKEv2 tunnel"
  [ "$page" = "hello through the peer" ] || fail "the page fetched through the IKEv2 tunnel is '$page'"
  echo "check-peer: IKEv2: a wrong secret was refused; a name lookup and an HTTPS fetch crossed the tunnel"
  swanctl --terminate --ike hvrun --uri "unix://$ike/charon.vici" >/dev/null 2>&1 || true
  kill "${pids[-1]}"
  wait "${pids[-1]}" 2>/dev/null || true

  in_machine "$here/wireguard-peer.sh" down "$dir/peer"
  local after
  for _ in $(seq 1 30); do [ "$(snapshot)" = "$before" ] && break; sleep 0.1; done
  after=$(snapshot)
  [ "$after" = "$before" ] || { diff <(echo "$before") <(echo "$after") || true; fail "down left changes behind"; }
  cmp -s "$dir/bundle.pem" "$dir/bundle-before.pem" || fail "down did not put the trust bundle back"
  ip netns list | grep -q "^hvrun-$(printf '%s' "$dir/peer" | md5sum | cut -c1-6)" &&
    fail "the peer's namespace is still there"
  echo "check-peer: down removed everything up had set up"
}

check_machine a 203.0.113
check_machine b 192.0.2
echo "check-peer: PASS"
