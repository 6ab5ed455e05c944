#!/usr/bin/env bash
# Installs what the project needs, builds it, installs it as the Debian package halvane-vpn, installs the
# helper and starts the tray application halvane-vpn as the desktop user who asked, in their session.
#
#   sudo scripts/run.sh [--emulator | --deployment | --client-json FILE] [--no-peer] [-- APP-OPTIONS...]
#   sudo scripts/run.sh --clean     removes what an earlier run left (ending it first if it still runs)
#
# Root only installs (packages, the helper) and runs the helper and the peer; the application runs as the
# user named by sudo (SUDO_UID) or pkexec (PKEXEC_UID), with that user's display, session bus, runtime
# folder, keyring and home. Started as that user, the run asks sudo for root first.
#
# Without a provider account (the default, or --emulator) the application talks to the service emulator on
# loopback (tools/emulator: the API, report service, help desk, feature flags, crash reports, update feeds)
# and the run prints its demo account to sign in with. For connecting, a local WireGuard server in a network
# namespace of its own (tools/run-peers) answers the key registration and forwards the tunnel's traffic to
# this machine's own uplink. The emulator, the peer and the run's application profile are removed when the
# run ends (also on Ctrl-C or SIGTERM); the package and the helper stay installed. Everything the run starts
# or changes is written to its record (/var/lib/halvane-run/run-*/) before it is done: a run ended by SIGKILL
# or a power cut is cleaned up by the next run or by --clean.
#
# --deployment runs against the deployment named in the user's own configuration file
# $XDG_CONFIG_HOME/com.halvanelabs.halvanemac/client.json (chosen by itself when that file exists);
# --client-json FILE puts FILE there first (when no other file is there) and does the same.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
case " $* " in *" -h "* | *" --help "*) sed -n '2,24p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;; esac
if [ "$(id -u)" -ne 0 ]; then
  exec sudo "$root/scripts/run.sh" "$@"
fi
build=${BUILD_DIR:-$root/build-run}
helper_name=com.halvanelabs.halvanemac.HVHelper
helper_socket=/run/$helper_name.sock
bundle=/usr/lib/halvane-vpn
app=/usr/bin/halvane-vpn

say() { printf 'run: %s\n' "$*"; }

# The runs' records: one folder per run, with the run's files and the record of what it started and changed.
state_root=${HALVANE_RUN_STATE:-/var/lib/halvane-run}
# Seconds a process of the run gets to end after SIGTERM before SIGKILL: the application disconnects first
# (it gives up after 10 s), the helper takes its tunnel down and stops its charon.
grace_app=15 grace_helper=15 grace_other=5

# A process's start time (clock ticks after boot): with its number, it names that process and no later one.
started_at() { sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f20; }
alive() { [ -n "$2" ] && [ "$(started_at "$1")" = "$2" ]; }
# A process of the group PGID that has not ended: one that ended and waits to be reaped by a parent that is
# slow to (or by PID 1, once the run's shell is gone) counts as ended.
group_runs() { ps -e -o pgid=,stat= | awk -v g="$1" '$1 == g && $2 !~ /^Z/ { found = 1 } END { exit !found }'; }
# Ends a process group the run started (its leader PID started at START): SIGTERM to the leader (which ends
# its own children, as the application its banner process), SIGKILL to the group after GRACE seconds. A number
# another process has taken since is left alone (with its leader gone, the group's number stays taken while any
# of its processes lives). Returns 1 when SIGKILL was needed.
end_group() { # PID START GRACE
  local pid=$1 start=$2 grace=$3 until
  if [ -e "/proc/$pid" ] && ! alive "$pid" "$start"; then return 0; fi
  group_runs "$pid" || return 0
  kill -TERM "$pid" 2>/dev/null || kill -TERM -- -"$pid" 2>/dev/null || true
  # Bounded in seconds, not in rounds (a round takes longer on a busy machine).
  until=$((SECONDS + grace))
  while [ "$SECONDS" -le "$until" ]; do
    group_runs "$pid" || return 0
    sleep 0.1
  done
  kill -KILL -- -"$pid" 2>/dev/null || true
  until=$((SECONDS + 2))
  while [ "$SECONDS" -le "$until" ] && group_runs "$pid"; do sleep 0.1; done
  return 1
}
# Undoes what a run's record (its folder DIR) lists, newest first; each wait bounded.
clean_record() { # DIR
  # Every step is tried, whatever the one before it returned.
  local - dir=$1 kind a b c helper_killed=0 served=0
  set +e
  [ -f "$dir/record" ] || { rm -rf "$dir"; return 0; }
  while read -r kind a b c; do
    case $kind in
    app) end_group "$a" "$b" "$grace_app" || say "the application did not end in ${grace_app} s: killed" ;;
    helper)
      served=1
      end_group "$a" "$b" "$grace_helper" || { helper_killed=1; say "the helper did not end in ${grace_helper} s: killed"; }
      ;;
    group) end_group "$a" "$b" "$grace_other" || true ;;
    socket) [ "$served" -eq 1 ] && rm -f "$a" ;;
    peer) "$root/tools/run-peers/wireguard-peer.sh" down "$a" || true ;;
    esac
  done < <(tac "$dir/record")
  if [ "$helper_killed" -eq 1 ]; then recover_helper "$dir"; fi
  rm -rf "$dir"
  rmdir "$state_root" 2>/dev/null || true
}
# A helper killed before it could put things back: the charon it had started, then one start of the helper,
# which restores what a killed helper left (routes, resolver, tunnel devices, its nftables tables) before it
# serves anybody, ended at once.
recover_helper() { # DIR
  local pid socket=$1/recover.sock
  for pid in $(pgrep -x charon); do
    if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx 'STRONGSWAN_CONF=/run/charon.halvane.conf'; then
      kill -KILL "$pid" 2>/dev/null || true
    fi
  done
  setsid "/usr/libexec/halvane/$helper_name" --socket "$socket" --client "$app" --client-group halvane \
    >"$1/recover.log" 2>&1 &
  pid=$!
  local until=$((SECONDS + 5))
  while [ "$SECONDS" -le "$until" ] && [ ! -S "$socket" ]; do sleep 0.1; done
  end_group "$pid" "$(started_at "$pid")" "$grace_helper" || true
  say "the helper put back what its killed run had left"
}
# Earlier runs: one that still runs is ended first with --clean (and refused otherwise); what a run that was
# killed left is removed.
clean_earlier_runs() { # ENDING(0|1)
  local dir shell start until
  for dir in "$state_root"/run-*; do
    [ -d "$dir" ] || continue
    read -r _ shell start < <(grep -m1 '^shell ' "$dir/record" 2>/dev/null) || true
    if [ -n "${shell:-}" ] && alive "$shell" "$start"; then
      if [ "$1" -eq 0 ]; then
        echo "another run (pid $shell) is in progress: end it first (Ctrl-C in its terminal, or scripts/run.sh --clean)" >&2
        exit 1
      fi
      say "ending the run in progress (pid $shell)"
      kill -TERM "$shell" 2>/dev/null || true
      # Its own clean-up is bounded (each process's grace, the peer's): 90 s is more than it needs.
      until=$((SECONDS + 90))
      while [ "$SECONDS" -le "$until" ] && [ -d "$dir" ] && alive "$shell" "$start"; do sleep 0.1; done
      kill -KILL "$shell" 2>/dev/null || true
    fi
    [ -d "$dir" ] || continue
    say "removing what an earlier run left ($dir)"
    clean_record "$dir"
  done
}

mode=""
client_json=""
peer=1
app_args=()
while [ $# -gt 0 ]; do
  case $1 in
  --emulator) mode=emulator ;;
  --deployment) mode=deployment ;;
  --client-json)
    [ $# -ge 2 ] || { echo "--client-json needs a file" >&2; exit 2; }
    mode=deployment client_json=$2
    shift
    ;;
  --no-peer) peer=0 ;;
  --clean)
    # Like a run's own clean-up, not stopped half-way by a signal.
    trap '' INT TERM HUP PIPE
    clean_earlier_runs 1
    say "nothing of an earlier run is left"
    exit 0
    ;;
  --) shift; app_args=("$@"); break ;;
  *) echo "unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done

# The desktop user and their session. sudo and pkexec clear the environment: the session's values come from
# the closest calling process that runs as that user (the shell sudo was typed in).
uid=${SUDO_UID:-${PKEXEC_UID:-0}}
case $uid in '' | *[!0-9]*) echo "not a user number: $uid" >&2; exit 2 ;; esac
session=()
user=root
if [ "$uid" -ne 0 ]; then
  user=$(getent passwd "$uid" | cut -d: -f1)
  [ -n "$user" ] || { echo "no user with number $uid" >&2; exit 2; }
  gid=$(getent passwd "$uid" | cut -d: -f4)
  home=$(getent passwd "$uid" | cut -d: -f6)
  caller=""
  pid=$PPID
  while [ "$pid" -gt 1 ] 2>/dev/null; do
    if [ "$(awk '/^Uid:/ { print $2 }' "/proc/$pid/status" 2>/dev/null)" = "$uid" ]; then caller=$pid; break; fi
    pid=$(awk '/^PPid:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0)
  done
  declare -A found=()
  if [ -n "$caller" ]; then
    while IFS= read -r -d '' entry; do
      case ${entry%%=*} in
      DISPLAY | WAYLAND_DISPLAY | XAUTHORITY | DBUS_SESSION_BUS_ADDRESS | XDG_RUNTIME_DIR | XDG_CONFIG_HOME | \
        XDG_DATA_HOME | XDG_STATE_HOME | XDG_CACHE_HOME | XDG_CURRENT_DESKTOP | XDG_SESSION_TYPE | \
        QT_QPA_PLATFORM | LANG | LANGUAGE | LC_ALL) found[${entry%%=*}]=${entry#*=} ;;
      esac
    done <"/proc/$caller/environ"
  fi
  # A login session without them in the caller's environment: the standard places.
  : "${found[XDG_RUNTIME_DIR]:=/run/user/$uid}"
  if [ -z "${found[DBUS_SESSION_BUS_ADDRESS]:-}" ] && [ -S "${found[XDG_RUNTIME_DIR]}/bus" ]; then
    found[DBUS_SESSION_BUS_ADDRESS]=unix:path=${found[XDG_RUNTIME_DIR]}/bus
  fi
  [ -n "${found[DISPLAY]:-}" ] || [ -z "${DISPLAY:-}" ] || found[DISPLAY]=$DISPLAY
  [ -n "${found[XAUTHORITY]:-}" ] || [ -z "${XAUTHORITY:-}" ] || found[XAUTHORITY]=$XAUTHORITY
  session=(HOME="$home" USER="$user" LOGNAME="$user" PATH=/usr/local/bin:/usr/bin:/bin)
  for name in "${!found[@]}"; do session+=("$name=${found[$name]}"); done
  config_dir=${found[XDG_CONFIG_HOME]:-$home/.config}/com.halvanelabs.halvanemac
  has_display=$([ -n "${found[DISPLAY]:-}${found[WAYLAND_DISPLAY]:-}${found[QT_QPA_PLATFORM]:-}" ] && echo 1 || echo 0)
  [ -n "${found[DBUS_SESSION_BUS_ADDRESS]:-}" ] ||
    say "no session bus of $user found: the application runs without the keyring and the tray"
  # Runs a command as the desktop user, with their groups (the helper's group included once they are in it).
  as_user_command=(setpriv --reuid="$uid" --regid="$gid" --init-groups env -i "${session[@]}")
else
  say "no desktop user (run as root, not through sudo or pkexec): the application runs as root"
  config_dir=${XDG_CONFIG_HOME:-$HOME/.config}/com.halvanelabs.halvanemac
  has_display=$([ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ] && echo 1 || echo 0)
  as_user_command=(env)
fi
as_user() { "${as_user_command[@]}" "$@"; }

if [ -n "$client_json" ]; then
  [ -f "$client_json" ] || { echo "no file $client_json" >&2; exit 2; }
  if [ -f "$config_dir/client.json" ] && ! cmp -s "$client_json" "$config_dir/client.json"; then
    echo "$config_dir/client.json exists and differs from $client_json: left as it is; move it away first" >&2
    exit 2
  fi
  as_user mkdir -p "$config_dir"
  as_user cp "$client_json" "$config_dir/client.json"
fi
if [ -z "$mode" ]; then
  mode=emulator
  [ -f "$config_dir/client.json" ] && mode=deployment
fi

clean_earlier_runs 0
"$root/scripts/install-deps.sh"
BUILD_DIR=$build "$root/scripts/build.sh" -DHV_BUILD_TESTS=OFF -DHV_BUILD_BENCH=OFF
# The package, installed like any other: the application, the helper and its units, the install script, desktop
# entry, icon, polkit action.
rm -rf "$build/package"
(cd "$build" && cpack -G DEB -B "$build/package" >/dev/null)
deb=$(ls "$build"/package/halvane-vpn_*.deb)
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --reinstall --allow-downgrades "$deb" >/dev/null
say "installed the package $(dpkg-query -W -f='${Package} ${Version}' halvane-vpn): $app, the helper and its units"

# Everything started below is stopped, and everything set up is removed, when the run ends: from the record,
# newest first. Each process the run starts is a session of its own, so that Ctrl-C in this terminal reaches
# only this script, which ends them in order (the application disconnects through the helper before the helper
# ends, the peer goes last).
install -d -m 0755 "$state_root"
work=$(mktemp -d "$state_root/run-XXXXXX")
chmod 0755 "$work"
record() { printf '%s\n' "$*" >>"$work/record"; }
record shell $$ "$(started_at $$)"
# Starts a command in a session of its own, in the background, and records it as KIND.
start() { # KIND COMMAND...
  local kind=$1
  shift
  setsid "$@" &
  record "$kind" $! "$(started_at $!)"
}
cleanup() {
  local status=$?
  # Nothing interrupts the clean-up: a second Ctrl-C or SIGTERM is ignored (each of its waits is bounded), and
  # neither a closed terminal nor a reader of its output that has gone (a tee ended by the same Ctrl-C) stops it:
  # each step is done whatever the one before it said or could not say.
  trap '' INT TERM HUP PIPE
  trap - EXIT
  set +e
  say "stopping (each step bounded; a further Ctrl-C or SIGTERM is ignored)"
  clean_record "$work"
  say "stopped; everything the run set up is removed (the package and the helper stay installed)"
  exit "$status"
}
trap cleanup EXIT
# The first signal starts the clean-up; from then on the signals are ignored.
trap 'trap "" INT TERM HUP; exit 130' INT
trap 'trap "" INT TERM HUP; exit 143' TERM
trap 'trap "" INT TERM HUP; exit 129' HUP

# The helper turned on by the package's install script, as the application's "Install Helper" does through
# pkexec: the desktop user joins the helper's group and its socket is enabled. It is the socket-activated
# service where systemd runs; elsewhere (containers) this run serves it.
PKEXEC_UID=$uid "$bundle/install-helper.sh"
if [ -d /run/systemd/system ] && systemctl is-active --quiet "$helper_name.socket"; then
  say "helper: the system service $helper_name.socket"
else
  if [ -S "$helper_socket" ]; then
    echo "$helper_socket is in use by another helper: stop it first" >&2
    exit 1
  fi
  # The helper ends when its last client has gone; it is started again for the next connection.
  record socket "$helper_socket"
  start helper bash -c 'trap "kill \$child 2>/dev/null; wait; exit 0" TERM INT
    while true; do "$0" --socket "$1" --client "$2" --client-group halvane & child=$!; wait $child; sleep 1; done' \
    "/usr/libexec/halvane/$helper_name" "$helper_socket" "$app" >"$work/helper.log" 2>&1
  say "helper: served by this run on $helper_socket (log $work/helper.log)"
fi

env_vars=()
if [ "$mode" = emulator ]; then
  # A fresh consumer key pair: the emulator checks requests against it, the application reads it like any
  # deployment value.
  random_hex() { od -An -tx1 -N16 /dev/urandom | tr -d ' \n'; }
  key=$(random_hex) secret=$(random_hex)
  servers=()
  if [ "$peer" -eq 1 ]; then
    record peer "$work/peer"
    setsid "$root/tools/run-peers/wireguard-peer.sh" up "$work/peer" | tee "$work/peer.out"
    # Every server of the emulator's lists is the local peer, at the address it chose.
    address=$(cat "$work/peer/server-address" 2>/dev/null ||
      sed -n 's/^wireguard-peer: WireGuard server \([0-9.]*\):.*/\1/p' "$work/peer.out")
    [ -n "$address" ] || { echo "the peer did not say its address" >&2; exit 1; }
    # The peer signs the emulator's tokens in over IKEv2.
    servers=(--server-address "localhost=$address" --vpn-sign-ins "$work/peer/vpn-sign-ins")
  fi
  # Its certificate's folder goes inside the run's, so that nothing of it stays in /tmp whenever the run ends.
  start group env TMPDIR="$work" "$build/tools/emulator/halvane-emulator" --host 127.0.0.1 --port 0 --consumer-key "$key" \
    --consumer-secret "$secret" "${servers[@]}" >"$work/emulator.out" 2>&1
  emulator=$!
  for _ in $(seq 1 100); do
    grep -q '^demo account: ' "$work/emulator.out" 2>/dev/null && break
    kill -0 "$emulator" 2>/dev/null || { cat "$work/emulator.out" >&2; exit 1; }
    sleep 0.1
  done
  field() { sed -n "s/^$1: //p" "$work/emulator.out"; }
  host=$(field "API host") ca=$(field "CA bundle") demo=$(field "demo account")
  [ -n "$host" ] && [ -n "$ca" ] || { echo "the emulator did not start" >&2; cat "$work/emulator.out" >&2; exit 1; }
  # The application trusts the emulator's certificate and the peer's key registration, nothing else.
  cat "$ca" >"$work/ca.pem"
  if [ "$peer" -eq 1 ]; then cat "$work/peer/addkey.pem" >>"$work/ca.pem"; fi
  rm -rf "$(dirname "$ca")"
  env_vars+=(HALVANE_CONSUMER_KEY="$key" HALVANE_CONSUMER_SECRET="$secret"
    HALVANE_LIVE_API_HOST="$host" HALVANE_BETA_API_HOST="$host" HALVANE_DIP_API_HOST="$host"
    HALVANE_CA_BUNDLE_PATH="$work/ca.pem" HALVANE_DEFAULT_META_PROXIES="{}"
    HALVANE_REPORT_SERVICE_URL="$(field "report service")" HALVANE_HELP_DESK_BASE_URL="$(field "help desk")"
    HALVANE_FLAGS_BASE_URL="$(field "feature flags")" HALVANE_CRASH_REPORTING_DSN="$(field "crash reports")"
    HALVANE_UPDATES_HOST="$host" HALVANE_TRACKING_BASE_URL="$(field analytics)" HALVANE_ATTRIBUTION_HOST="$host"
    HALVANE_BANNER_HOST="$host")
  # The demo's preferences and files stay out of the user's own: a profile of the run, removed at its end.
  for folder in XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME XDG_CACHE_HOME; do
    install -d -o "$uid" -m 0700 "$work/profile" "$work/profile/$folder"
    env_vars+=("$folder=$work/profile/$folder")
  done
  say "service emulator on https://$host (log $work/emulator.out)"
  say "sign in with the demo account: $demo"
else
  say "deployment of $config_dir/client.json"
fi

if [ "$has_display" -eq 0 ]; then
  say "no desktop session: the application runs offscreen and writes what its tray would show"
  env_vars+=(QT_QPA_PLATFORM=offscreen)
fi
# The banners' web engine refuses to start as root with its sandbox on.
if [ "$user" = root ]; then env_vars+=(QTWEBENGINE_DISABLE_SANDBOX=1); fi
say "starting $app as $user (Ctrl-C ends the run)"
start app "${as_user_command[@]}" "${env_vars[@]}" "$app" "${app_args[@]}"
app_pid=$!
status=0
wait "$app_pid" || status=$?
exit "$status"
