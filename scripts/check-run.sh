#!/usr/bin/env bash
# Plays the first run of a new user with the README's run command, from a fresh clone, without touching this
# machine's own network, packages or accounts:
#   1. the run's peer, in throwaway namespaces (tools/run-peers/check-peer.sh);
#   2. a machine of its own: a network namespace whose uplink uses 192.0.2.0/24 with the gateway at .1 (behind
#      it an "internet" host with a name server and an HTTPS site), and a mount namespace whose /etc, /usr and
#      /var are overlays (the package, the helper and the desktop user go there) and whose /run and /home are
#      empty; on it a desktop user "hvdesk" with a session bus, an unlocked keyring, Xvfb and a
#      StatusNotifierWatcher, who types `sudo scripts/run.sh`;
#   3. the first run as that user sees it: the privacy question answered, the demo account typed in, the
#      switch pressed with each protocol of CHECK_PROTOCOLS in turn (default "default wireguard": the default,
#      IKEv2, then WireGuard chosen in Preferences); each time a name lookup and an HTTPS fetch must cross
#      the tunnel both ways; feedback sent once through the feedback window, which the run's report service
#      must receive once; then quit through the gear's menu;
#   4. afterwards routes, rules, addresses, resolver, nftables and sysctls as before the run, the package and
#      the helper still installed.
# Screenshots of each step go to SHOTS_DIR (default CLONE_DIR/check-run-screenshots).
#
#   scripts/check-run.sh [CLONE_DIR]     (default /tmp/runcheck-links; an existing clone is updated)
# Run as root. The clone's build (BUILD_DIR, default CLONE_DIR/build-run) is kept between checks.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
clone=${1:-/tmp/runcheck-links}
shots=${SHOTS_DIR:-$clone/check-run-screenshots}
[ "$(id -u)" -eq 0 ] || { echo "check-run: must run as root" >&2; exit 1; }
say() { printf 'check-run: %s\n' "$*"; }
fail() {
  printf 'check-run: FAIL: %s\n' "$*" >&2
  [ -n "${log:-}" ] && [ -f "$log" ] && tail -30 "$log" >&2
  exit 1
}

say "1. the run's peer"
"$src/tools/run-peers/check-peer.sh"

say "2. the run command from a clone"
"$src/scripts/install-deps.sh"
if [ -d "$clone/.git" ]; then
  git -C "$clone" pull -q --ff-only
else
  git clone -q "$src" "$clone"
fi
say "clone $clone at $(git -C "$clone" log --oneline -1)"
# Built here first, where a compiler cache may be at hand; the run's own build then has nothing left to do.
if command -v ccache >/dev/null; then export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache; fi
build=${BUILD_DIR:-$clone/build-run}
BUILD_DIR=$build "$clone/scripts/build.sh" -DHV_BUILD_TESTS=OFF -DHV_BUILD_BENCH=OFF >/dev/null

tag=$$
machine=hvcrun-m$tag gateway=hvcrun-g$tag
state=$(mktemp -d "${TMPDIR:-/tmp}/hv-check-run-XXXXXX")
chmod 0755 "$state"
log=$state/run.log
rm -rf "$shots"
mkdir -p "$shots"
# A display number no other X server uses.
display=$((90 + tag % 100))
while [ -e "/tmp/.X$display-lock" ] || [ -e "/tmp/.X11-unix/X$display" ]; do display=$((display + 1)); done
user=hvdesk
inner=""
cleanup() {
  # The application's log goes with the run's folder: a copy stays with the check's.
  if [ -n "${run_dir:-}" ] && [ -d "$run_dir" ]; then
    cat "$run_dir"/profile/XDG_STATE_HOME/com.halvanelabs.halvanemac/Logs/* >"$state/app.log" 2>/dev/null || true
    cp "$run_dir/helper.log" "$state/helper.log" 2>/dev/null || true
  fi
  if [ -n "$inner" ] && kill -- -"$inner" 2>/dev/null; then
    # The run takes down what it set up (the peer's namespace, its folder) before the rest is ended.
    for _ in $(seq 1 60); do
      grep -q '^run: stopped' "$log" && break
      pgrep -f -g "$inner" scripts/run.sh >/dev/null || break
      sleep 0.5
    done
    kill -KILL -- -"$inner" 2>/dev/null || true
  fi
  ip netns pids "$gateway" 2>/dev/null | xargs -r kill 2>/dev/null || true
  ip netns del "$machine" 2>/dev/null || true
  ip netns del "$gateway" 2>/dev/null || true
  say "logs of the run kept in $state (run.log, app.log, helper.log)"
}
trap cleanup EXIT

# The machine behind its gateway. Its uplink's network is the one the run's peer must not take.
uplink=192.0.2 internet=198.51.100.80 resolver=198.51.100.53 site=www.check.test
ip netns add "$machine"
ip netns add "$gateway"
ip link add up0 netns "$machine" type veth peer name gw0 netns "$gateway"
for ns in "$machine" "$gateway"; do ip -n "$ns" link set lo up; done
ip -n "$machine" addr add "$uplink.2/24" dev up0
ip -n "$gateway" addr add "$uplink.1/24" dev gw0
ip -n "$gateway" addr add "$internet/32" dev lo
ip -n "$gateway" addr add "$resolver/32" dev lo
ip -n "$machine" link set up0 up
ip -n "$gateway" link set gw0 up
ip -n "$machine" route add default via "$uplink.1"

# The internet: a name server that knows the site, and the site over HTTPS.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "/CN=$site" \
  -addext "subjectAltName=DNS:$site" -keyout "$state/site.key" -out "$state/site.pem" 2>/dev/null
chmod 0644 "$state/site.pem"
ip netns exec "$gateway" /usr/bin/python3 -c '
import socket, struct, sys
name, answer = sys.argv[2], socket.inet_aton(sys.argv[3])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((sys.argv[1], 53))
while True:
    query, peer = s.recvfrom(1500)
    if len(query) < 17:
        continue
    at, labels = 12, []
    while at < len(query) and query[at]:
        labels.append(query[at + 1:at + 1 + query[at]].decode("ascii", "replace"))
        at += query[at] + 1
    qtype = struct.unpack(">H", query[at + 1:at + 3])[0]
    known = ".".join(labels).lower() == name
    found = known and qtype == 1
    head = struct.pack(">HHHHHH", struct.unpack(">H", query[:2])[0], 0x8180 if known else 0x8183, 1,
                       1 if found else 0, 0, 0)
    record = struct.pack(">HHHLH", 0xC00C, 1, 1, 60, 4) + answer if found else b""
    s.sendto(head + query[12:at + 5] + record, peer)
' "$resolver" "$site" "$internet" >/dev/null 2>&1 &
ip netns exec "$gateway" openssl s_server -quiet -accept "$internet:443" -www -cert "$state/site.pem" \
  -key "$state/site.key" >/dev/null 2>&1 &

# Inside the machine's mount namespace (entered through the session's first process).
in_machine() { nsenter -t "$(cat "$state/inner.pid")" -m -n "$@"; }
# What the run may change on the machine and must put back.
cat >"$state/snapshot" <<'END'
ip -4 rule; ip -4 route show table all | grep -v "^local\|^broadcast"; ip -br -4 addr
ip -br link | cut -d" " -f1; nft list ruleset; cat /etc/resolv.conf
sysctl -n net.ipv4.ip_forward net.ipv4.conf.all.rp_filter net.ipv4.conf.all.src_valid_mark
END

# The machine's session: overlays, the desktop user, X, then the user's session bus, keyring and panel, in
# which the user types the run command. Everything in one process group, which the check ends at its end.
setsid ip netns exec "$machine" unshare -m --propagation private bash -c '
  set -e
  echo $$ >'"$state"'/inner.pid
  for d in etc usr var; do
    mkdir -p '"$state"'/overlay/$d
    mount -t tmpfs tmpfs '"$state"'/overlay/$d
    mkdir '"$state"'/overlay/$d/upper '"$state"'/overlay/$d/work
    mount -t overlay overlay -o lowerdir=/$d,upperdir='"$state"'/overlay/$d/upper,workdir='"$state"'/overlay/$d/work /$d
  done
  mount -t tmpfs -o mode=0755 tmpfs /run
  mount -t tmpfs -o mode=0755 tmpfs /home
  mkdir -p /run/lock /run/user
  rm -f /etc/resolv.conf
  echo "nameserver '"$resolver"'" >/etc/resolv.conf
  useradd --create-home --shell /bin/bash '"$user"'
  echo "'"$user"' ALL=(root) NOPASSWD: ALL" >/etc/sudoers.d/'"$user"'
  uid=$(id -u '"$user"')
  install -d -o '"$user"' -m 0700 /run/user/$uid
  install -d -o '"$user"' '"$state"'/session
  Xvfb :'"$display"' -screen 0 1440x900x24 -nolisten tcp >/dev/null 2>&1 &
  for _ in $(seq 1 50); do [ -S /tmp/.X11-unix/X'"$display"' ] && break; sleep 0.1; done
  sh '"$state"'/snapshot >'"$state"'/before
  echo ready >'"$state"'/inner.ready
  exec setpriv --reuid=$uid --regid=$(id -g '"$user"') --init-groups env -i HOME=/home/'"$user"' \
    USER='"$user"' LOGNAME='"$user"' PATH=/usr/local/bin:/usr/bin:/bin XDG_RUNTIME_DIR=/run/user/$uid \
    DISPLAY=:'"$display"' LANG=C.UTF-8 dbus-run-session -- bash -c "
      eval \"\$(printf %s keyring-password | gnome-keyring-daemon --unlock --components=secrets)\" >/dev/null
      /usr/bin/python3 '"$clone"'/tools/sni-watcher/sni_watcher.py &
      echo \$DBUS_SESSION_BUS_ADDRESS >'"$state"'/session/bus
      sudo BUILD_DIR='"$build"' '"$clone"'/scripts/run.sh
      echo \"run ended: \$?\"
      exec sleep infinity"
' >"$log" 2>&1 &
inner=$!
for _ in $(seq 1 100); do [ -f "$state/inner.ready" ] && break; sleep 0.1; done
[ -f "$state/inner.ready" ] || fail "the machine's session did not start"

started=0
for _ in $(seq 1 1800); do
  grep -q '^run: starting ' "$log" && { started=1; break; }
  grep -q '^run ended' "$log" && break
  sleep 1
done
[ "$started" -eq 1 ] || fail "the run did not get to start the application"
grep -q '^run: sign in with the demo account: ' "$log" || fail "no demo account offered"
grep -q '^wireguard-peer: changed on this machine' "$log" || fail "the run did not say what the peer changed"
grep -q "^run: starting /usr/bin/halvane-vpn as $user" "$log" || fail "the application was not started as $user"
for _ in $(seq 1 60); do grep -q '^registered ' "$log" && break; sleep 1; done
item=$(sed -n 's/^registered \([^/]*\).*/\1/p' "$log" | tail -1)
[ -n "$item" ] || fail "the application registered no tray item"
app_pid=$(in_machine pgrep -u "$user" -x halvane-vpn || true)
[ -n "$app_pid" ] || fail "no halvane-vpn process of $user"
say "halvane-vpn runs as $user (pid $app_pid), tray item $item"
groups=$(awk '/^Groups:/ { $1 = ""; print }' "/proc/$app_pid/status")
say "its groups:$groups"

. "$src/scripts/check-run-ui.sh"

say "3. the first run"
# On its first start the application shows its popover with the privacy question.
within 20 popover_geometry || open_popover
# The start-up banner comes up over it once its page has loaded.
within 15 banner_window >/dev/null && dismiss_banner 01-start-up-banner
popover_geometry || open_popover
shot 01-first-start
click_at 170 424
shot 02-sign-in
sign_in demo@halvane.test demo-password
shot 03-signed-in

# Connected, answering the banners shown around a connection on the way.
tunnel_up_past_banners() { dismiss_banner "banner-$(date +%s)"; tunnel_up; }
connect_leg() { # protocol-name
  press_switch
  if ! within 5 tunnel_up_past_banners; then
    # A first IKEv2 connection asks for the system VPN profile first.
    shot "$1-question"
    click_at 169 450
  fi
  within "${CONNECT_SECONDS:-60}" tunnel_up_past_banners || { shot "$1-failed"; fail "$1: no tunnel"; }
  dismiss_banner "$1-banner"
  shot "$1-connected"
  # The protocol chosen is the one that carries the traffic (strongSwan's device for IKEv2, the helper's
  # tunnel for WireGuard).
  case $1 in
    *-default | *-ikev2) [ "$(route_device)" = ipsec0 ] || fail "$1: the tunnel is $(route_device), not IKEv2's" ;;
    *-wireguard) [ "$(route_device)" != ipsec0 ] || fail "$1: the tunnel is IKEv2's" ;;
  esac
  traffic_crosses "$1"
  press_switch
  wait_no_tunnel || { shot "$1-not-disconnected"; fail "$1: the tunnel stayed"; }
  shot "$1-disconnected"
}
step=4
for protocol in ${CHECK_PROTOCOLS:-default wireguard}; do
  [ "$protocol" = default ] || choose_protocol "$protocol"
  connect_leg "0$step-$protocol"
  step=$((step + 1))
done

send_feedback

# Every service the application called answered (the run pointed it at the emulator for each).
if app_log | grep -E "Feature flags not fetched|Could not resolve host|Crash reports are kept, not sent|Update feed not read"; then
  fail "the application could not reach a service of the run"
fi

cat "$run_dir"/profile/XDG_STATE_HOME/com.halvanelabs.halvanemac/Logs/* >"$state/app.log" 2>/dev/null || true
quit_app
shot 10-quit 2
for _ in $(seq 1 60); do grep -q '^run ended' "$log" && break; sleep 1; done
grep -q '^run ended: 0' "$log" || fail "the run did not end after the application quit"
grep -q '^run: stopped; everything the run set up is removed' "$log" || fail "no clean stop"

say "4. the machine afterwards"
# What the run started is gone from the machine (processes of the machine's namespace; names as the kernel
# keeps them, cut at 15 characters).
leftovers() {
  local pid name found=""
  for pid in $(ip netns pids "$machine"); do
    name=$(cat "/proc/$pid/comm" 2>/dev/null) || continue
    case $name in halvane-vpn | halvane-emulato* | com.halvanelabs* | wireguard-go | charon | sudo) found+=" $name" ;; esac
  done
  printf '%s' "$found"
}
within 20 test -z "$(leftovers)" || fail "still running:$(leftovers)"
in_machine sh "$state/snapshot" >"$state/after"
diff "$state/before" "$state/after" || fail "the run left changes on the machine"
[ -z "$(in_machine ip netns list)" ] || fail "the peer's namespace is left"
in_machine dpkg-query -W -f='${Status}' halvane-vpn | grep -q 'install ok installed' || fail "package gone"
for file in /usr/bin/halvane-vpn /usr/lib/halvane-vpn/install-helper.sh \
  /usr/libexec/halvane/com.halvanelabs.halvanemac.HVHelper \
  /usr/lib/systemd/system/com.halvanelabs.halvanemac.HVHelper.socket \
  /etc/systemd/system/sockets.target.wants/com.halvanelabs.halvanemac.HVHelper.socket; do
  in_machine test -e "$file" || fail "$file is gone"
done
in_machine id -nG "$user" | grep -qw halvane || fail "$user is not in the helper's group"
say "screenshots in $shots"
say "PASS"
