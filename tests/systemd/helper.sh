#!/usr/bin/env bash
# The helper as a real systemd starts it (container.sh boots one on an overlay of this machine), with the
# package's units exactly as shipped; only the application is a stand-in, installed in its place. The
# container lives in the client's network namespace, joined by a link to a server namespace with a
# WireGuard peer and an IKEv2 responder. Rows, in one boot:
#   - socket activation on the first call, the helper ending after its last client;
#   - a WireGuard connect with traffic through the tunnel, the resolver and routes set and put back, the kill
#     switch; the helper as seen from inside (capabilities, mounts, what it may write) and systemd's rating
#     of the running unit;
#   - the helper killed while connected, and started again by the next call, putting the machine back;
#   - IKEv2 through the system's charon (strongswan-starter runs, as on a desktop with strongSwan) and through
#     a charon of the helper's own (none runs).
# What systemd reports is printed at each row.
#
#   helper.sh PACKAGE.deb CLIENT IKEV2-CLIENT
#
# Run as root; exits 77 (skipped, saying why) where no container can boot.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
kit=$here/container.sh
name=com.halvanelabs.halvanemac.HVHelper
sock=/run/$name.sock
say() { printf "systemd-helper: [%3ss] %s\n" "$SECONDS" "$*"; }

why=$("$kit" available) || { say "no container can boot here: $why: skipped"; exit 77; }
for tool in wireguard-go wg pki swanctl /usr/lib/ipsec/charon; do
    command -v "$tool" >/dev/null || { say "$tool is not installed: skipped"; exit 77; }
done
deb=$(realpath "$1") client=$(realpath "$2") ikev2_client=$(realpath "$3")
machine=hv-helper-$$
cli=hvsd-cli-$$ srv=hvsd-srv-$$
work=$(mktemp -d "${TMPDIR:-/tmp}/hv-systemd-helper-XXXXXX")
chmod 0755 "$work"
pids=()
cleanup() {
    "$kit" stop "$machine" || true
    for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
    # The servers (and anything else still in the namespaces) go with them.
    for ns in "$cli" "$srv"; do
        ip netns pids "$ns" 2>/dev/null | xargs -r kill -KILL 2>/dev/null || true
        ip netns delete "$ns" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
failures=0
fail() {
    say "FAIL: $*"
    failures=$((failures + 1))
}
wait_for() { # seconds command...
    local until=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$until" ] || return 1
        sleep 0.2
    done
}

# ---- the topology: client 192.0.2.2 (the container) -- server 192.0.2.1 (and 192.0.2.10, an address on the
# link that is not a VPN server); 198.51.100.1 behind the IKEv2 server; 10.8.0.1 the WireGuard server's
# tunnel address.
ip netns add "$cli"
ip netns add "$srv"
ip link add "hvc$$" netns "$cli" type veth peer name "hvs$$" netns "$srv"
ip -n "$cli" addr add 192.0.2.2/24 dev "hvc$$"
ip -n "$srv" addr add 192.0.2.1/24 dev "hvs$$"
ip -n "$srv" addr add 192.0.2.10/24 dev "hvs$$"
ip -n "$srv" addr add 198.51.100.1/32 dev lo
for ns in "$cli" "$srv"; do ip -n "$ns" link set lo up; done
ip -n "$cli" link set "hvc$$" up
ip -n "$srv" link set "hvs$$" up
ip -n "$cli" route add default via 192.0.2.1
# 198.51.100.1 answers only through the IKEv2 tunnel (charon's kernel-libipsec hands the server what it
# decrypted on its tun device), not to a packet that came over the link.
ip netns exec "$srv" nft -f - <<EOF
table inet hv_test {
  chain input { type filter hook input priority 0; iifname "hvs$$" ip daddr 198.51.100.1 drop; }
}
EOF
# Each server with a /run of its own (the control sockets stay out of this machine's /run).
in_server() { ip netns exec "$srv" unshare --mount --propagation private sh -c 'mount -t tmpfs tmpfs /run && exec "$@"' sh "$@"; }

hexkey() { base64 -d | od -An -tx1 | tr -d ' \n'; }
(umask 077 && wg genkey >"$work/srv.key" && wg genkey >"$work/cli.key")
srv_pub=$(wg pubkey <"$work/srv.key")
cli_pub=$(wg pubkey <"$work/cli.key")
WG_PROCESS_FOREGROUND=1 in_server wireguard-go wg0 >"$work/wireguard-go.log" 2>&1 &
pids+=("$!")
disown
wg_pid=""
wg_found() {
    local pid
    for pid in $(ip netns pids "$srv"); do
        [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = wireguard-go ] && wg_pid=$pid && return 0
    done
    return 1
}
wg_server() { nsenter -t "$wg_pid" -m -n "$@"; }
# Its control socket listening (flags 00010000 in the namespace's socket table): its file exists from its bind, a
# moment before, and `wg` removes a socket that refuses it.
wg_listening() { grep -q " 00010000 0001 01 [0-9]* /var/run/wireguard/wg0.sock\$" "/proc/$wg_pid/net/unix"; }
wait_for 20 wg_found && wait_for 20 wg_listening ||
    { cat "$work/wireguard-go.log"; exit 1; }
wait_for 20 wg_server wg set wg0 private-key "$work/srv.key" listen-port 51820 peer "$cli_pub" allowed-ips 10.8.0.2/32
ip -n "$srv" addr add 10.8.0.1/24 dev wg0
ip -n "$srv" link set wg0 up
settings=$(printf '{"subnet":0,"prefix":"0.0.0.0","serverKey":"%s","privateKey":"%s","serverIp":"192.0.2.1","serverPort":51820,"peerIp":"10.8.0.2/32","dnsServers":["10.8.0.1"]}' \
    "$(echo "$srv_pub" | hexkey)" "$(hexkey <"$work/cli.key")")

# The IKEv2 responder: "vpn.test" with a certificate of a test root, EAP-MD5, 10.9.0.0/24 with the name
# server 198.51.100.53, carrying 198.51.100.1.
mkdir -p "$work/ike/x509" "$work/ike/private"
exec 3>&2 2>/dev/null # pki complains of the TPM it does not need
pki --gen --type ecdsa --size 256 --outform pem >"$work/ca.key"
pki --self --ca --lifetime 2 --in "$work/ca.key" --dn "CN=Halvane systemd test root" --outform pem >"$work/ca.pem"
pki --gen --type ecdsa --size 256 --outform pem >"$work/ike/private/server.key"
pki --pub --in "$work/ike/private/server.key" | pki --issue --lifetime 2 --cacert "$work/ca.pem" \
    --cakey "$work/ca.key" --dn "CN=vpn.test" --san vpn.test --flag serverAuth --outform pem \
    >"$work/ike/x509/server.pem"
rm -f "$work/ca.key"
exec 2>&3 3>&-
cat >"$work/ike/strongswan.conf" <<EOF
charon {
  load_modular = no
  load = random nonce x509 revocation constraints pubkey pkcs1 pkcs8 pem openssl curve25519 kernel-libipsec kernel-netlink socket-default vici eap-md5 eap-identity sha1 sha2 hmac kdf gcm aes updown attr
  plugins { vici { socket = unix://$work/ike/charon.vici } }
  filelog { stderr { default = 1 } }
}
EOF
cat >"$work/ike/swanctl.conf" <<EOF
connections {
  rw {
    version = 2
    local_addrs = 192.0.2.1
    proposals = aes256-sha256-modp2048
    pools = pool
    local { auth = pubkey
            certs = server.pem
            id = vpn.test }
    remote { auth = eap-md5
             eap_id = %any }
    children { rw { local_ts = 198.51.100.1/32
                    esp_proposals = aes256-sha256-modp2048 } }
  }
}
pools { pool { addrs = 10.9.0.0/24
                dns = 198.51.100.53 } }
secrets { eap-user { id = account-token
                     secret = token-secret } }
EOF
STRONGSWAN_CONF=$work/ike/strongswan.conf in_server /usr/lib/ipsec/charon >"$work/responder.log" 2>&1 &
pids+=("$!")
disown
wait_for 20 test -S "$work/ike/charon.vici" || { cat "$work/responder.log"; exit 1; }
(cd "$work/ike" && swanctl --load-all --noprompt -f "$work/ike/swanctl.conf" --uri "unix://$work/ike/charon.vici") \
    >"$work/swanctl.log" 2>&1 || { cat "$work/swanctl.log" "$work/responder.log"; exit 1; }

# ---- the machine: the package installed and "Install Helper" run for the desktop user, the stand-in
# application in the application's place, the test root trusted in the system bundle (of the container).
cp "$deb" "$work/halvane-vpn.deb"
cp "$client" "$work/client"
cp "$ikev2_client" "$work/ikev2-client"
mkdir -m 0777 "$work/rw"
"$kit" boot "$machine" --netns "$cli" --bind-ro "$work:/srv/hv-test" --bind "$work/rw:/srv/hv-rw"
inside() { "$kit" exec "$machine" "$@"; }
inside sh -c "dpkg --purge halvane-vpn >/dev/null 2>&1 || true; rm -f /var/lib/man-db/auto-update"
inside env DEBIAN_FRONTEND=noninteractive dpkg -i /srv/hv-test/halvane-vpn.deb >"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log"; exit 1; }
inside useradd --create-home desk
inside env PKEXEC_UID="$(inside id -u desk)" /usr/lib/halvane-vpn/install-helper.sh
inside install -m 0755 /srv/hv-test/client /usr/bin/halvane-vpn
inside sh -c "cat /srv/hv-test/ca.pem >>/etc/ssl/certs/ca-certificates.crt"
# The user's resolver file, as a desktop's network manager writes it.
inside sh -c "printf 'nameserver 192.0.2.1\nsearch lan.test\noptions edns0 timeout:2\n' >/etc/resolv.conf"
inside cp /etc/resolv.conf /srv/hv-rw/resolv.conf.before
inside ip route >"$work/routes.before"

show() { # unit property...
    local unit=$1
    shift
    inside systemctl show "$unit" "${@/#/-p}" | tr '\n' ' '
}
service_state() { inside systemctl is-active "$name.service" || true; }
helper_pid() { inside systemctl show -P MainPID "$name.service"; }
ended() { [ "$(helper_pid)" = 0 ]; }
# The stand-in application as the desktop user (a member of the helper's group), in the background; its
# output goes to rw/NAME.out.
app() { # name steps...
    local out=$1
    shift
    inside setpriv --reuid=desk --regid=desk --init-groups /usr/bin/halvane-vpn "$sock" "$@" \
        >"$work/rw/$out.out" 2>&1 &
    pids+=("$!")
    disown
}
seen() { grep -qxF -- "$2" "$work/rw/$1.out" 2>/dev/null; }
# The IKEv2 client's stop line says how long the stop took: "disconnected in 24 ms".
seen_stop() { grep -qE -- '^disconnected in [0-9]+ ms$' "$work/rw/$1.out" 2>/dev/null; }
count() { grep -cxF -- "$2" "$work/rw/$1.out" 2>/dev/null || true; }
expect_seen() { # name line seconds
    wait_for "$3" seen "$1" "$2" || { fail "the application did not see '$2':"; sed 's/^/    /' "$work/rw/$1.out"; }
}
reaches() { inside ping -c 1 -W 1 "$1" >/dev/null 2>&1; }
check_reach() { # address yes|no what
    local got=no
    reaches "$1" && got=yes
    [ "$got" = "$2" ] || fail "$3: ping $1: $got"
}
machine_as_before() { # what
    inside cmp -s /etc/resolv.conf /srv/hv-rw/resolv.conf.before ||
        fail "$1: the resolver file was not put back ($(inside sh -c 'wc -c </etc/resolv.conf') bytes): $(inside cat /etc/resolv.conf | tr '\n' ';')"
    [ "$(inside ip route)" = "$(cat "$work/routes.before")" ] || fail "$1: the routes were not put back: $(inside ip route)"
    [ -z "$(inside ip -br link show type tun 2>/dev/null)" ] || fail "$1: a tunnel device stayed: $(inside ip -br link show type tun)"
    [ -z "$(inside nft list tables | grep halvane || true)" ] || fail "$1: nftables tables stayed: $(inside nft list tables)"
}

say "1. socket activation"
say "   before any call: socket $(inside systemctl is-active "$name.socket"), service $(service_state)"
[ "$(service_state)" = inactive ] || fail "the helper runs before any call"
app version version
wait_for 20 grep -q '^version: [0-9]' "$work/rw/version.out" ||
    { fail "no version from the helper"; sed 's/^/    /' "$work/rw/version.out"; }
sed 's/^/    application: /' "$work/rw/version.out"
say "   after the call: $(show "$name.socket" NAccepted NConnections) $(show "$name.service" ActiveState ExecMainPID)"
start=$SECONDS
wait_for 30 ended || fail "the helper did not end after its last client"
say "   the helper ended $((SECONDS - start)) s after its last client: $(show "$name.service" ActiveState Result ExecMainStatus)"

say "2. WireGuard through the socket-activated helper, the kill switch, the helper seen from inside"
app wg "start=$settings" "wait=vpnStartedWithFailReason: none" killswitch=on:192.0.2.1 \
    "until=/srv/hv-rw/release-wg" stop wait=vpnStopped "until=/srv/hv-rw/release-ks" killswitch=off sleep=200
expect_seen wg "killswitch: none" 40
pid=$(helper_pid)
say "   connected: service $(show "$name.service" ActiveState MainPID), $(inside ip -br addr show dev utun0 2>&1)"
check_reach 10.8.0.1 yes "through the WireGuard tunnel"
inside grep -q '^nameserver 10.8.0.1$' /etc/resolv.conf || fail "the tunnel's name server is not in use: $(inside cat /etc/resolv.conf)"
say "   routes: $(inside ip route | tr '\n' ';')"
say "   the helper's process as the kernel sees it:"
inside grep -E '^(Cap(Inh|Prm|Eff|Bnd|Amb)|NoNewPrivs|Seccomp):' "/proc/$pid/status" | sed 's/^/      /'
caps=$(inside grep '^CapEff:' "/proc/$pid/status" | awk '{print $2}')
# CAP_NET_BIND_SERVICE (10), CAP_NET_ADMIN (12), CAP_NET_RAW (13), CAP_SYS_PTRACE (19).
[ "$caps" = 0000000000083400 ] || fail "the helper's capabilities are $caps"
[ "$(inside grep '^NoNewPrivs:' "/proc/$pid/status" | awk '{print $2}')" = 1 ] || fail "no_new_privs is not set"
[ "$(inside grep '^Seccomp:' "/proc/$pid/status" | awk '{print $2}')" = 2 ] || fail "no system-call filter"
say "   its mounts (read-only ones marked ro):"
inside nsenter -t "$pid" -m findmnt -rn -o TARGET,FSTYPE,OPTIONS |
    awk '$1 ~ /^\/(usr|etc|var|run|tmp|home|root|proc\/sys|boot|dev)/ {split($3, o, ","); print "      " $1 " " $2 " " o[1]}' |
    sort -u | head -40
say "   what it may write (its mount namespace):"
declare -A writable=([/usr/bin]=no [/etc]=no [/etc/resolv.conf]=yes [/var/lib]=no
    ["/var/lib/$name"]=yes [/run]=yes [/tmp]=yes [/proc/sys/net/ipv4/ip_forward]=yes
    [/proc/sys/kernel/hostname]=no [/sys/fs/cgroup]=no [/home]=no)
for path in "${!writable[@]}"; do
    got=no
    inside nsenter -t "$pid" -m test -w "$path" && got=yes
    echo "      $path: $got"
    [ "$got" = "${writable[$path]}" ] || fail "the helper may write $path: $got"
done
inside nsenter -t "$pid" -m sh -c 'ls -A /tmp | wc -l' | grep -qx 0 || fail "the helper's /tmp is not private"
say "   systemd-analyze security of the running unit:"
inside systemd-analyze security --no-pager "$name.service" >"$work/security.txt" 2>&1 || true
grep -E '^✗' "$work/security.txt" | sed 's/^/      /' | head -40
score=$(grep -o 'Overall exposure level for [^:]*: [0-9.]* [A-Z]*' "$work/security.txt" || true)
say "   $score"
# The same bound as the offline rating of the unit file (tests/helper/limits).
level=$(echo "$score" | awk '{print $(NF - 1)}')
awk -v l="${level:-99}" 'BEGIN { exit !(l <= 4.5) }' || { cat "$work/security.txt"; fail "exposure level ${level:-none}"; }
inside nft list table inet halvane_killswitch >/dev/null || fail "no kill switch table"
touch "$work/rw/release-wg"
expect_seen wg vpnStopped 20
check_reach 10.8.0.1 no "the tunnel after the stop"
check_reach 192.0.2.10 no "the kill switch on, the tunnel down"
check_reach 192.0.2.1 yes "the kill switch lets the VPN server through"
inside cmp -s /etc/resolv.conf /srv/hv-rw/resolv.conf.before || fail "the stop did not put back the resolver"
touch "$work/rw/release-ks"
lifted() { [ "$(count wg "killswitch: none")" -ge 2 ]; }
wait_for 20 lifted || fail "the kill switch was not lifted"
check_reach 192.0.2.10 yes "the kill switch lifted"
sed 's/^/    application: /' "$work/rw/wg.out"
start=$SECONDS
wait_for 30 ended || fail "the helper did not end after its last client"
say "   the helper ended $((SECONDS - start)) s after its last client: $(show "$name.service" ActiveState Result)"
machine_as_before "after WireGuard"

say "3. the helper killed while connected, then the next call"
app killed "start=$settings" "wait=vpnStartedWithFailReason: none" "until=/srv/hv-rw/never"
expect_seen killed "vpnStartedWithFailReason: none" 40
check_reach 10.8.0.1 yes "through the tunnel before the kill"
pid=$(helper_pid)
inside kill -KILL "$pid"
wait_for 10 ended || fail "systemd did not see the helper end"
say "   after SIGKILL: $(show "$name.service" ActiveState Result ExecMainStatus) socket $(inside systemctl is-active "$name.socket")"
wait_for 10 seen killed invalidated || fail "the application's connection did not end"
app again version
wait_for 20 grep -q '^version: [0-9]' "$work/rw/again.out" ||
    { fail "no version from the helper started again"; sed 's/^/    /' "$work/rw/again.out"; }
say "   the next call: $(show "$name.service" ActiveState ExecMainPID) (the killed one was $pid)"
[ "$(inside systemctl show -P ExecMainPID "$name.service")" != "$pid" ] || fail "no new helper was started"
wait_for 30 ended || fail "the helper did not end after its last client"
machine_as_before "after the killed helper's successor"

ikev2() { # label
    local label=$1
    inside install -m 0755 /srv/hv-test/ikev2-client /usr/bin/halvane-vpn
    inside install -d -o desk -g desk "/home/desk/$label"
    inside setpriv --reuid=desk --regid=desk --init-groups /usr/bin/halvane-vpn "$sock" "/home/desk/$label" 192.0.2.1 \
        vpn.test account-token token-secret 1 0 connect "until=/srv/hv-rw/release-$label" disconnect \
        >"$work/rw/$label.out" 2>&1 &
    pids+=("$!")
    disown
    if wait_for 45 seen "$label" connected; then
        say "   connected: $(show "$name.service" ActiveState MainPID), the unit's processes:"
        inside systemd-cgls --no-pager -u "$name.service" | sed 's/^/      /'
        for pid in $(inside pgrep -x charon); do
            say "   charon $pid: $(inside grep '^0::' "/proc/$pid/cgroup" | cut -d: -f3)," \
                "$(inside grep -E '^(CapEff|NoNewPrivs|Seccomp):' "/proc/$pid/status" | tr '\t\n' '  ')"
        done
        check_reach 198.51.100.1 yes "through the IKEv2 tunnel ($label)"
        # The server's name server in use, the user's options kept; a charon of the machine's adds its
        # line to the user's file.
        say "   the resolver file while connected: $(inside cat /etc/resolv.conf | tr '\n' ';')"
        inside grep -q '^nameserver 198.51.100.53\b' /etc/resolv.conf ||
            fail "the IKEv2 server's name server is not in use ($label)"
        inside grep -qx 'options edns0 timeout:2' /etc/resolv.conf || fail "the user's options went ($label)"
        check_reach 192.0.2.10 no "outside the IKEv2 tunnel, leak protection on ($label)"
    else
        fail "IKEv2 ($label) did not connect"
        inside journalctl --no-pager -n 40 -u strongswan-starter -u "$name.service" | sed 's/^/    /'
        tail -20 "$work/responder.log" | sed 's/^/    responder: /'
    fi
    touch "$work/rw/release-$label"
    wait_for 30 seen_stop "$label" || {
        fail "the application did not see 'disconnected in N ms':"
        sed 's/^/    /' "$work/rw/$label.out"
    }
    sed 's/^/    application: /' "$work/rw/$label.out"
    wait_for 30 ended || fail "the helper did not end after its last client ($label)"
    check_reach 198.51.100.1 no "the IKEv2 tunnel after the stop ($label)"
    check_reach 192.0.2.10 yes "the link after the IKEv2 stop ($label)"
    machine_as_before "after IKEv2 ($label)"
}

say "4. IKEv2 with the system's charon (strongswan-starter: $(inside systemctl is-active strongswan-starter.service))"
inside test -S /var/run/charon.vici || fail "the system charon's control socket is not there"
# The system's charon puts its SAs into the kernel (XFRM), which needs the kernel's ESP support.
key=0x$(printf '%064d' 0)
if inside ip xfrm state add src 192.0.2.2 dst 192.0.2.1 proto esp spi 0x4242 enc 'cbc(aes)' "$key" \
    auth 'hmac(sha256)' "$key" 2>"$work/xfrm.log"; then
    inside ip xfrm state flush
    ikev2 system-charon
else
    say "   skipped: this kernel cannot hold an ESP SA ($(cat "$work/xfrm.log")), so no system charon can" \
        "carry traffic here"
fi
say "5. IKEv2 with no charon running: the helper starts its own"
inside systemctl stop strongswan-starter.service
ikev2 own-charon
say "   charon processes left: $(inside pgrep -c charon || true)"

say "systemd's journal of the helper's units:"
inside journalctl --no-pager -o short-monotonic -u "$name.socket" -u "$name.service" 2>&1 | tail -60 | sed 's/^/    /'
if [ "$failures" -ne 0 ]; then
    say "FAIL: $failures"
    exit 1
fi
say "PASS"
