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
# CHECK_SYSTEMD=1: the machine is a booted container with a real systemd (the helper is then its
# socket-activated service), else namespaces with overlays and no service manager.
systemd=${CHECK_SYSTEMD:-0}
container=hvcrun-sd$tag
state=$(mktemp -d "${TMPDIR:-/tmp}/hv-check-run-XXXXXX")
chmod 0755 "$state"
log=$state/run.log
: >"$log"
rm -rf "$shots"
mkdir -p "$shots"
# A display number no other X server uses.
display=$((90 + tag % 100))
while [ -e "/tmp/.X$display-lock" ] || [ -e "/tmp/.X11-unix/X$display" ]; do display=$((display + 1)); done
user=hvdesk
inner=""
cleanup() {
  # Every step, whatever the one before it returned.
  set +e
  # The application's log goes with the run's folder: a copy stays with the check's.
  if [ -n "${run_dir:-}" ] && [ -f "$state/inner.ready" ]; then
    app_log >"$state/app.log" 2>/dev/null || true
    run_file helper.log >"$state/helper.log" 2>/dev/null || true
  fi
  if [ -n "$inner" ] && kill -0 "$inner" 2>/dev/null; then
    # A run still in progress takes down what it set up (the peer's namespace, its folder) before the session
    # is ended.
    local shell
    shell=$(in_machine sh -c 'cat /var/lib/halvane-run/run-*/record' 2>/dev/null | awk '$1 == "shell" { print $2 }')
    if [ -n "$shell" ] && machine_kill -TERM $shell 2>/dev/null; then
      for _ in $(seq 1 180); do
        in_machine sh -c 'ls -d /var/lib/halvane-run/run-*' >/dev/null 2>&1 || break
        sleep 0.5
      done
    fi
    kill -TERM -- -"$inner" 2>/dev/null || true
    sleep 1
    kill -KILL -- -"$inner" 2>/dev/null || true
  fi
  if [ "$systemd" -eq 1 ]; then "$src/tests/systemd/container.sh" stop "$container" || true; fi
  ip netns pids "$gateway" 2>/dev/null | xargs -r kill 2>/dev/null || true
  ip netns del "$machine" 2>/dev/null || true
  ip netns del "$gateway" 2>/dev/null || true
  say "logs of the run kept in $state (run.log, app.log, helper.log)"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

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

# The machine's /etc, /usr and /var start as this machine's. Where this machine has the package, its group or
# the desktop user (a run of the README's command here leaves them), they are taken out of the machine's copy
# first (dpkg's database and files, the accounts), so the check plays the first run of a new user.
new_machine() { # user
  if dpkg-query -W -f='${Status}' halvane-vpn 2>/dev/null | grep -q installed; then
    echo "check-run: this machine has halvane-vpn: purged in the check's machine first"
    dpkg --purge halvane-vpn >/dev/null
  fi
  if id "$1" >/dev/null 2>&1; then
    echo "check-run: this machine has the user $1: removed in the check's machine first"
    userdel -r "$1" >/dev/null 2>&1 || true
    if id "$1" >/dev/null 2>&1; then userdel "$1"; fi
  fi
  if getent group halvane >/dev/null; then
    echo "check-run: this machine has the group halvane: removed in the check's machine first"
    groupdel halvane
  fi
  # The overlays show this machine's folders as they change: a run of the README's command on this machine
  # while the check ran put its certificate authority in /etc/swanctl/x509ca, which the check's machine saw
  # and took as left by its own run. strongSwan's folder becomes the machine's own (a folder made where one was
  # removed hides this machine's), without a run's files; so does a run's record this machine has now.
  local keep
  if [ -d /etc/swanctl/x509ca ]; then
    keep=$(mktemp -d)
    cp -a /etc/swanctl/x509ca/. "$keep/"
    rm -f "$keep"/halvane-run-*.pem
    rm -rf /etc/swanctl/x509ca
    mkdir -m 0755 /etc/swanctl/x509ca
    cp -a "$keep/." /etc/swanctl/x509ca/
    rm -rf "$keep"
  fi
  rm -rf /var/lib/halvane-run
}

# Inside the machine: its mount namespace (entered through the session's first process), or the container.
if [ "$systemd" -eq 1 ]; then
  in_machine() { "$src/tests/systemd/container.sh" exec "$container" "$@"; }
else
  in_machine() { nsenter -t "$(cat "$state/inner.pid")" -m -n "$@"; }
fi
# A signal to a process of the machine by its pid there (the record's): the container has a PID namespace of
# its own.
machine_kill() { if [ "$systemd" -eq 1 ]; then in_machine kill "$@"; else kill "$@"; fi; }
# What the run may change on the machine and must put back.
cat >"$state/snapshot" <<'END'
ip -4 rule; ip -4 route show table all | grep -v "^local\|^broadcast"; ip -br -4 addr
ip -br link | cut -d" " -f1; nft list ruleset; cat /etc/resolv.conf
sysctl -n net.ipv4.ip_forward net.ipv4.conf.all.rp_filter net.ipv4.conf.all.src_valid_mark
ip netns list; ls -A /etc/swanctl/x509ca /var/lib/halvane-run 2>&1; md5sum /etc/ssl/certs/ca-certificates.crt
END

# The desktop user's session: keyring, tray host, and a terminal in which the user types the run command, once
# for the first run and again for each run the check asks for (session/run-N, holding the run's options). The
# terminal is a real one (a pseudo-terminal): a byte written to session/keys-N is typed into it as Ctrl-C.
cat >"$state/terminal.py" <<'END'
import os, pty, select, signal, sys, time
keys, command = sys.argv[1], sys.argv[2:]
pid, master = pty.fork()
if pid == 0:
    # As a terminal's shell starts the command it was given: Ctrl-C and Ctrl-\ reach it (the check started the
    # session in the background, which ignores them).
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    signal.signal(signal.SIGQUIT, signal.SIG_DFL)
    os.execvp(command[0], command)
typed, status = 0, None
while status is None:
    if select.select([master], [], [], 0.2)[0]:
        try:
            data = os.read(master, 65536)
        except OSError:
            data = b""
        sys.stdout.buffer.write(data.replace(b"\r\n", b"\n"))
        sys.stdout.flush()
    try:
        wanted = os.path.getsize(keys)
    except OSError:
        wanted = 0
    while typed < wanted:
        os.write(master, b"\x03")
        typed += 1
    done, code = os.waitpid(pid, os.WNOHANG)
    if done:
        status = os.waitstatus_to_exitcode(code)
# What is still on its way (processes the run left may hold the terminal open: not waited for).
until = time.monotonic() + 2
while time.monotonic() < until and select.select([master], [], [], 0.3)[0]:
    try:
        data = os.read(master, 65536)
    except OSError:
        break
    if not data:
        break
    sys.stdout.buffer.write(data.replace(b"\r\n", b"\n"))
    sys.stdout.flush()
sys.exit(status)
END
cat >"$state/session.sh" <<END
eval "\$(printf %s keyring-password | gnome-keyring-daemon --unlock --components=secrets)" >/dev/null
/usr/bin/python3 $clone/tools/sni-watcher/sni_watcher.py &
echo \$DBUS_SESSION_BUS_ADDRESS >$state/session/bus
n=1
while :; do
  echo "run \$n begins"
  # shellcheck disable=SC2046 # the run's options, as typed
  /usr/bin/python3 $state/terminal.py $state/session/keys-\$n sudo BUILD_DIR=$build $clone/scripts/run.sh \$(cat $state/session/run-\$n 2>/dev/null)
  echo "run ended: \$?"
  n=\$((n + 1))
  until [ -f $state/session/run-\$n ]; do sleep 0.5; done
done
END

# The machine's session: overlays, the desktop user, X, then the user's session bus, keyring and panel, in
# which the user types the run command. Everything in one process group, which the check ends at its end.
if [ "$systemd" -eq 1 ]; then
  # A real systemd on an overlay of this machine (tests/systemd/container.sh) in the machine's namespace; the
  # X server and the user's session are services of its systemd, the session's output goes to the check's log.
  # The clone and its build as the user has them (the container's /tmp is a tmpfs of its own); what the run
  # writes there (its package) stays in the container.
  binds=(--bind "$state" --bind "$shots" --overlay "$clone::$clone")
  case $build in "$clone"/*) ;; *) binds+=(--overlay "$build::$build") ;; esac
  "$src/tests/systemd/container.sh" boot "$container" --netns "$machine" "${binds[@]}"
  in_machine sh -c "rm -f /etc/resolv.conf; echo 'nameserver $resolver' >/etc/resolv.conf"
  in_machine bash -c "$(declare -f new_machine); new_machine $user"
  in_machine useradd --create-home --shell /bin/bash "$user"
  in_machine sh -c "echo '$user ALL=(root) NOPASSWD: ALL' >/etc/sudoers.d/$user"
  uid=$(in_machine id -u "$user")
  in_machine install -d -o "$user" -m 0700 "/run/user/$uid"
  in_machine install -d -o "$user" "$state/session"
  # strongSwan's starter runs charon here, as on a desktop with strongSwan; that charon puts its SAs into the
  # kernel, and a kernel that cannot hold an ESP SA leaves IKEv2 to the helper's own charon.
  key=0x$(printf '%064d' 0)
  if ! in_machine ip xfrm state add src 192.0.2.2 dst 192.0.2.1 proto esp spi 0x4242 enc 'cbc(aes)' "$key" \
    auth 'hmac(sha256)' "$key" 2>"$state/xfrm.log"; then
    say "this kernel cannot hold an ESP SA ($(cat "$state/xfrm.log")): strongswan-starter stopped, IKEv2 goes" \
      "through the helper's own charon"
    in_machine systemctl stop strongswan-starter.service
  fi
  in_machine ip xfrm state flush
  in_machine systemd-run --quiet --unit=hv-check-xvfb Xvfb ":$display" -screen 0 1440x900x24 -nolisten tcp
  for _ in $(seq 1 50); do in_machine test -S "/tmp/.X11-unix/X$display" && break; sleep 0.1; done
  in_machine sh "$state/snapshot" >"$state/before"
  in_machine cp /etc/resolv.conf "$state/resolv.conf.before"
  preexisting=" $(ip netns pids "$machine" | paste -sd' ') "
  say "the machine: systemd $(in_machine systemctl is-system-running), the desktop user's session a service of it"
  in_machine systemd-run --quiet --unit=hv-check-session --uid="$user" --gid="$(in_machine id -g "$user")" \
    -p StandardOutput="append:$log" -p StandardError="append:$log" --setenv=HOME="/home/$user" \
    --setenv=USER="$user" --setenv=LOGNAME="$user" --setenv=PATH=/usr/local/bin:/usr/bin:/bin \
    --setenv=XDG_RUNTIME_DIR="/run/user/$uid" --setenv=DISPLAY=":$display" --setenv=LANG=C.UTF-8 \
    dbus-run-session -- bash "$state/session.sh"
  touch "$state/inner.ready"
else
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
  '"$(declare -f new_machine)"'
  new_machine '"$user"'
  useradd --create-home --shell /bin/bash '"$user"'
  echo "'"$user"' ALL=(root) NOPASSWD: ALL" >/etc/sudoers.d/'"$user"'
  uid=$(id -u '"$user"')
  install -d -o '"$user"' -m 0700 /run/user/$uid
  install -d -o '"$user"' '"$state"'/session
  Xvfb :'"$display"' -screen 0 1440x900x24 -nolisten tcp >/dev/null 2>&1 &
  for _ in $(seq 1 50); do [ -S /tmp/.X11-unix/X'"$display"' ] && break; sleep 0.1; done
  sh '"$state"'/snapshot >'"$state"'/before
  cp /etc/resolv.conf '"$state"'/resolv.conf.before
  echo ready >'"$state"'/inner.ready
  exec setpriv --reuid=$uid --regid=$(id -g '"$user"') --init-groups env -i HOME=/home/'"$user"' \
    USER='"$user"' LOGNAME='"$user"' PATH=/usr/local/bin:/usr/bin:/bin XDG_RUNTIME_DIR=/run/user/$uid \
    DISPLAY=:'"$display"' LANG=C.UTF-8 dbus-run-session -- bash '"$state"'/session.sh
' >"$log" 2>&1 &
inner=$!
preexisting=" "
fi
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
if [ "$systemd" -eq 1 ]; then
  grep -q '^run: helper: the system service ' "$log" || fail "the run did not take the system service"
  say "helper: $(grep '^run: helper: ' "$log"), the socket $(in_machine systemctl is-active com.halvanelabs.halvanemac.HVHelper.socket)"
fi
for _ in $(seq 1 60); do grep -q '^registered ' "$log" && break; sleep 1; done
item=$(sed -n 's/^registered \([^/]*\).*/\1/p' "$log" | tail -1)
[ -n "$item" ] || fail "the application registered no tray item"
# The machine's own (its network namespace): without a container the machine shares this machine's process
# numbers, and another check's application (run by a user of the same number) was taken for it.
app_pid=$(in_machine sh -c 'exec pgrep -u "$1" -x halvane-vpn --nslist net --ns $$' sh "$user" || true)
[ -n "$app_pid" ] || fail "no halvane-vpn process of $user"
say "halvane-vpn runs as $user (pid $app_pid), tray item $item"
groups=$(in_machine awk '/^Groups:/ { $1 = ""; print }' "/proc/$app_pid/status")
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
  say "$1: the resolver file while connected: $(in_machine cat /etc/resolv.conf | paste -sd';')"
  if [ "$systemd" -eq 1 ]; then
    say "$1: systemd's rating of the running helper: $(in_machine systemd-analyze security --no-pager \
      com.halvanelabs.halvanemac.HVHelper.service | tail -1)"
  fi
  press_switch
  wait_no_tunnel || { shot "$1-not-disconnected"; fail "$1: the tunnel stayed"; }
  shot "$1-disconnected"
}
step=4
for protocol in ${CHECK_PROTOCOLS-default wireguard}; do
  [ "$protocol" = default ] || choose_protocol "$protocol"
  connect_leg "0$step-$protocol"
  step=$((step + 1))
done

send_feedback

# Every service the application called answered (the run pointed it at the emulator for each).
if app_log | grep -E "Feature flags not fetched|Could not resolve host|Crash reports are kept, not sent|Update feed not read"; then
  fail "the application could not reach a service of the run"
fi

app_log >"$state/app.log"
quit_app
shot 10-quit 2
for _ in $(seq 1 60); do grep -q '^run ended' "$log" && break; sleep 1; done
grep -q '^run ended: 0' "$log" || fail "the run did not end after the application quit"
grep -q '^run: stopped; everything the run set up is removed' "$log" || fail "no clean stop"

say "4. the machine afterwards"
# A process that has ended and waits to be reaped does not run.
runs() { local s; s=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1); [ -n "$s" ] && [ "$s" != Z ] && [ "$s" != X ]; }
# What the run started is gone from the machine (processes of the machine's namespace; names as the kernel
# keeps them, cut at 15 characters).
leftovers() {
  local pid name found=""
  for pid in $(ip netns pids "$machine"); do
    case $preexisting in *" $pid "*) continue ;; esac
    runs "$pid" || continue
    name=$(cat "/proc/$pid/comm" 2>/dev/null) || continue
    case $name in halvane-vpn | halvane-emulato* | com.halvanelabs* | wireguard-go | charon | sudo) found+=" $name" ;; esac
  done
  printf '%s' "$found"
}
# Where systemd runs, the helper is its socket-activated service, which ends by itself a few seconds after its
# last client: a run's end leaves it that long (past it, it counts among what a run left).
helper_service_ended() { ! in_machine systemctl is-active --quiet com.halvanelabs.halvanemac.HVHelper.service; }
[ "$systemd" -eq 0 ] || within 30 helper_service_ended || true
# Listed until nothing is left or the bound has passed; the last list is the one reported (a process that
# ends between two looks is not reported as left).
still_running=""
ended_within() { # seconds
  local until=$((SECONDS + $1))
  while still_running=$(leftovers) && [ -n "$still_running" ]; do
    [ "$SECONDS" -lt "$until" ] || return 1
    sleep 0.5
  done
}
ended_within 20 || fail "still running:$still_running"
in_machine sh "$state/snapshot" >"$state/after"
say "the resolver file before the run: $(in_machine cat "$state/resolv.conf.before" | paste -sd';'), after it:" \
  "$(in_machine cmp -s /etc/resolv.conf "$state/resolv.conf.before" && echo the same bytes ||
    in_machine cat /etc/resolv.conf | paste -sd';')"
if ! diff "$state/before" "$state/after"; then
  if [ "$systemd" -eq 1 ]; then
    in_machine journalctl --no-pager -o short-monotonic -u com.halvanelabs.halvanemac.HVHelper.service | tail -60
    in_machine sh -c 'ls -l /etc/resolv.conf; cat /etc/resolv.conf; cat /run/charon.halvane.log 2>/dev/null | grep -i "dns\|resolv\|nameserver" | tail -20'
  fi
  fail "the run left changes on the machine"
fi
[ -z "$(in_machine ip netns list)" ] || fail "the peer's namespace is left"
in_machine dpkg-query -W -f='${Status}' halvane-vpn | grep -q 'install ok installed' || fail "package gone"
for file in /usr/bin/halvane-vpn /usr/lib/halvane-vpn/install-helper.sh \
  /usr/libexec/halvane/com.halvanelabs.halvanemac.HVHelper \
  /usr/lib/systemd/system/com.halvanelabs.halvanemac.HVHelper.socket \
  /etc/systemd/system/sockets.target.wants/com.halvanelabs.halvanemac.HVHelper.socket; do
  in_machine test -e "$file" || fail "$file is gone"
done
in_machine id -nG "$user" | grep -qw halvane || fail "$user is not in the helper's group"
if [ "$systemd" -eq 1 ]; then
  helper=com.halvanelabs.halvanemac.HVHelper
  say "systemd: $helper.socket $(in_machine systemctl is-active "$helper.socket")" \
    "($(in_machine systemctl show -p NAccepted "$helper.socket")), $helper.service" \
    "$(in_machine systemctl is-active "$helper.service" || true); its journal:"
  in_machine journalctl --no-pager -o short-monotonic -u "$helper.service" | tail -25 | sed 's/^/    /'
fi
# 5. The run ended each other way (CHECK_ENDS, by default all of them), each time a new run typed into the
# user's terminal, signed in and connected over WireGuard when it is ended:
#   ctrl-c       Ctrl-C typed into the terminal;
#   term         SIGTERM to the run (as a session's end or a service manager sends it);
#   term-twice   SIGTERM, and again a second later, in the middle of the clean-up;
#   kill-clean   SIGKILL to the run's shell, then `sudo scripts/run.sh --clean`;
#   kill-next    SIGKILL to the run's shell, then the next run (ended with Ctrl-C once its application runs).
# After each: what was left on the machine, how long the end took, and the machine as before the first run.
run_n=1
run_log() { sed -n "/^run $run_n begins\$/,\$p" "$log"; }
# The net namespaces the run's processes live in: the machine's, and the peer's while it is up.
namespaces=("$(stat -L -c %i "/run/netns/$machine")")
in_namespaces() { # pid
  local inode
  inode=$(stat -L -c %i "/proc/$1/ns/net" 2>/dev/null) || return 1
  printf '%s\n' "${namespaces[@]}" | grep -qx "$inode"
}
baseline=" $(for pid in /proc/[0-9]*; do pid=${pid#/proc/}; if in_namespaces "$pid"; then printf '%s ' "$pid"; fi; done)"
# Where systemd runs, a service its systemd started on demand is the machine's own, not the run's: packagekitd,
# woken over D-Bus by apt-get's hook when the run installs the package, ends when it has been idle a while.
# The run's processes are in the desktop user's session (hv-check-session) or the helper's service.
machine_service() { # pid
  local unit
  [ "$systemd" -eq 1 ] || return 1
  unit=$(sed -n 's|^0::.*/system\.slice/\([^/]*\.service\).*|\1|p' "/proc/$1/cgroup" 2>/dev/null)
  case $unit in "" | hv-check-session.service | com.halvanelabs.halvanemac.HVHelper.service) return 1 ;; esac
}
# Processes of the run's namespaces that were not there before the first run (the session's own, as its
# short-lived sleeps, left out).
run_processes() {
  local pid name found=""
  for pid in /proc/[0-9]*; do
    pid=${pid#/proc/}
    case $baseline in *" $pid "*) continue ;; esac
    in_namespaces "$pid" && runs "$pid" || continue
    machine_service "$pid" && continue
    name=$(cat "/proc/$pid/comm" 2>/dev/null) || continue
    case $name in sleep | nsenter | stat | cat | sh | grep | ip | xdotool | import) continue ;; esac
    [ "$name" = python3 ] && name="python3($(tr '\0' ' ' <"/proc/$pid/cmdline" | grep -o '[a-z_]*\.py' | head -1))"
    # What tells whose a process is: its number, parent, cgroup and network namespace.
    [ -z "${1:-}" ] || name+="[pid $pid, state $(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null | awk '{printf "%s flags %x", $1, $7}') wchan $(cat "/proc/$pid/wchan" 2>/dev/null), parent $(awk '$1 == "PPid:" {print $2}' "/proc/$pid/status" 2>/dev/null),"
    [ -z "${1:-}" ] || name+=" $(sed -n 's/^0:://p' "/proc/$pid/cgroup" 2>/dev/null), net $(stat -L -c %i "/proc/$pid/ns/net" 2>/dev/null) $(tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep '^STRONGSWAN_CONF=' || true)]"
    found+=" $name"
  done
  printf '%s' "$found"
}
# What a run left on the machine, in one line ("nothing" when it is as before the first run).
left_on_machine() {
  local out=() list
  # What must end has its bound first (the run's own processes have had theirs: a moment more for one on its
  # way out), then everything is listed once.
  [ "$systemd" -eq 0 ] || within 30 helper_service_ended || true
  within 10 test -z "$(run_processes)" || true
  list=$(in_machine ip netns list | awk '{print $1}' | paste -sd' ')
  [ -z "$list" ] || out+=("namespaces: $list")
  list=$(in_machine nft list tables | paste -sd',')
  [ -z "$list" ] || out+=("nft: $list")
  list=$(in_machine ip -4 rule | grep -Ev '^(0|32766|32767):' | cut -d: -f1 | paste -sd' ')
  [ -z "$list" ] || out+=("policy rules: $list")
  list=$(in_machine sh -c 'ip -4 route show table 51820; ip -4 route show table 51821' | wc -l)
  [ "$list" -eq 0 ] || out+=("routes in tables 51820/51821: $list")
  list=$(in_machine ip -br link | awk '{sub("@.*", "", $1)} $1 != "lo" && $1 != "up0" {print $1}' | paste -sd' ')
  [ -z "$list" ] || out+=("links: $list")
  [ "$(in_machine sysctl -n net.ipv4.ip_forward)" = "$forwarding" ] ||
    out+=("ip_forward=$(in_machine sysctl -n net.ipv4.ip_forward)")
  local detail began=$SECONDS
  detail=$(run_processes detail)
  list=$(run_processes)
  [ -z "$list" ] || out+=("processes:$list")
  # After a run's own end (not a kill), what is left is watched for a minute: how long it takes to end.
  if [ -n "$list" ] && [ "${1:-}" = watch ]; then
    say "the run's processes still running:$detail (namespaces ${namespaces[*]})" >&2
    while [ -n "$(run_processes)" ] && [ $((SECONDS - began)) -lt 60 ]; do sleep 1; done
    say "$((SECONDS - began)) s later, still running:$(run_processes detail)" >&2
  fi
  # What the user or the run made in /tmp since the row began: this machine's /tmp, or the container's own
  # (where this machine's holds other programs' files).
  list=$(machine_tmp find /tmp -maxdepth 1 -newer "$state/row-began" \( -user "$uid" -o -name 'halvane-*' -o -name "runtime-*" \) \
    -printf '%f ' 2>/dev/null)
  [ -z "$list" ] || out+=("/tmp: $list")
  list=$(in_machine sh -c 'ls /etc/swanctl/x509ca | grep halvane' | paste -sd' ')
  [ -z "$list" ] || out+=("CA files: $list")
  in_machine md5sum /etc/ssl/certs/ca-certificates.crt | cmp -s - "$state/bundle.md5" || out+=("the system CA bundle changed")
  list=$(in_machine sh -c 'ls /var/lib/halvane-run 2>/dev/null' | paste -sd' ')
  [ -z "$list" ] || out+=("record: /var/lib/halvane-run/$list")
  # Where systemd runs, the socket is the helper's service's, enabled for good (a helper the run served
  # itself would be among the processes); elsewhere only the run serves it.
  [ "$systemd" -eq 1 ] || ! in_machine test -S /run/com.halvanelabs.halvanemac.HVHelper.sock ||
    out+=("the helper's socket")
  if [ ${#out[@]} -eq 0 ]; then echo nothing; else (IFS=';'; echo "${out[*]}"); fi
}
if [ "$systemd" -eq 1 ]; then machine_tmp() { in_machine "$@"; }; else machine_tmp() { "$@"; }; fi
in_machine md5sum /etc/ssl/certs/ca-certificates.crt >"$state/bundle.md5"
forwarding=$(in_machine sysctl -n net.ipv4.ip_forward)
seconds_since() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }'; }
# A new run typed into the terminal, up to its application on the tray.
next_run() { # options...
  run_n=$((run_n + 1))
  echo "$*" >"$state/session/run-$run_n"
  within 900 run_log_has '^run: starting \|^run ended' || fail "run $run_n: the application did not start"
}
run_log_has() { run_log | grep -q "$1"; }
run_shell() { in_machine sh -c 'cat /var/lib/halvane-run/run-*/record' 2>/dev/null | awk '$1 == "shell" { print $2 }' | tail -1; }
# The run's application signed in and connected over WireGuard.
connect_run() { # row
  run_dir=$(run_log | sed -n 's/^run: service emulator on .* (log \(.*\)\/emulator.out)$/\1/p' | tail -1)
  within 60 run_log_has '^registered ' || fail "$1: no tray item"
  item=$(run_log | sed -n 's/^registered \([^/]*\).*/\1/p' | tail -1)
  within 20 popover_geometry || open_popover
  within 15 banner_window >/dev/null && dismiss_banner "$1-start-up-banner"
  popover_geometry || open_popover
  click_at 170 424
  within 5 main_screen_shown || sign_in demo@halvane.test demo-password
  choose_protocol wireguard
  press_switch
  within "${CONNECT_SECONDS:-60}" tunnel_up_past_banners || { shot "$1-failed"; fail "$1: no tunnel"; }
  [ "$(route_device)" != ipsec0 ] || fail "$1: the tunnel is IKEv2's"
  namespaces+=($(in_machine sh -c 'stat -L -c %i /run/netns/hvrun-*'))
  shot "$1-connected"
}
table=()
# Ends the run the row's way; waits for its end and prints the row.
end_run() { # row
  local row=$1 shell began took left
  shell=$(run_shell)
  [ -n "$shell" ] || fail "$row: no run in the record"
  began=$(date +%s.%N)
  case $row in
  ctrl-c) printf x >>"$state/session/keys-$run_n" ;;
  term) machine_kill -TERM "$shell" ;;
  term-twice) machine_kill -TERM "$shell"; sleep 1; machine_kill -TERM "$shell" ;;
  kill-*) machine_kill -KILL "$shell" ;;
  esac
  within 120 run_log_has '^run ended' || fail "$row: the run did not end in 120 s"
  took=$(seconds_since "$began")
  sleep 1
  case $row in kill-*) left=$(left_on_machine) ;; *) left=$(left_on_machine watch) ;; esac
  say "$row: the run ended in $took s ($(run_log | grep '^run ended')); left: $left"
  case $row in
  kill-clean)
    table+=("| SIGKILL of the run's shell | $took s | $left |")
    began=$(date +%s.%N)
    next_run --clean
    took=$(seconds_since "$began")
    run_log_has '^run ended: 0' || fail "$row: --clean failed"
    left=$(left_on_machine watch)
    row="then scripts/run.sh --clean"
    say "$row: $(run_log | grep '^run: ' | paste -sd' ') (took $took s); left: $left"
    ;;
  kill-next)
    table+=("| SIGKILL of the run's shell | $took s | $left |")
    began=$(date +%s.%N)
    next_run
    run_log_has '^run: removing what an earlier run left' || fail "$row: the next run did not clean up"
    say "the next run: $(run_log | grep -E '^run: (removing|ending|the helper)' | paste -sd' ')"
    printf x >>"$state/session/keys-$run_n"
    within 120 run_log_has '^run ended' || fail "$row: the next run did not end in 120 s"
    took=$(seconds_since "$began")
    left=$(left_on_machine watch)
    row="then the next run (ended by Ctrl-C)"
    ;;
  esac
  table+=("| $row | $took s | $left |")
  [ "$left" = nothing ] || fail "$row: the run left: $left"
  in_machine sh "$state/snapshot" >"$state/after"
  diff "$state/before" "$state/after" || fail "$row: the run left changes on the machine"
}
for end in ${CHECK_ENDS-ctrl-c term term-twice kill-clean kill-next}; do
  say "5. a run ended with $end"
  touch "$state/row-began"
  next_run
  connect_run "end-$end"
  end_run "$end"
done
if [ ${#table[@]} -gt 0 ]; then
  say "how the run was ended | time to its end | left on the machine"
  printf '%s\n' "${table[@]}"
fi

say "screenshots in $shots"
say "PASS"
