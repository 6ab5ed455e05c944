#!/usr/bin/env bash
# Installs what the project needs, builds it, installs the helper and starts the tray application halvane-vpn.
#
#   scripts/run.sh [--emulator | --deployment | --client-json FILE] [--no-peer] [-- APP-OPTIONS...]
#
# Without a provider account (the default, or --emulator) the application talks to the service emulator on
# loopback (tools/emulator) and the run prints its demo account to sign in with. For connecting, a local
# WireGuard server in a network namespace of its own (tools/run-peers) answers the key registration and
# forwards the tunnel's traffic to this machine's own uplink, so the machine keeps its connectivity while
# connected. The emulator, the peer and the application profile of the run are removed when the run ends.
#
# --deployment runs against the deployment named in the user's own configuration file
# $XDG_CONFIG_HOME/com.halvanelabs.halvanemac/client.json (chosen by itself when that file exists);
# --client-json FILE puts FILE there first (when no other file is there) and does the same.
#
# Needs root (directly or through sudo) to install packages and the helper and to set up the peer. What the
# peer changes on this machine while the run lasts is printed when it is set up (tools/run-peers) and taken
# back at exit, also on Ctrl-C or SIGTERM.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-run}
helper_name=com.halvanelabs.halvanemac.HVHelper
helper_socket=/run/$helper_name.sock
config_dir=${XDG_CONFIG_HOME:-$HOME/.config}/com.halvanelabs.halvanemac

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
  --) shift; app_args=("$@"); break ;;
  -h | --help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  *) echo "unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done
if [ -n "$client_json" ]; then
  [ -f "$client_json" ] || { echo "no file $client_json" >&2; exit 2; }
  if [ -f "$config_dir/client.json" ] && ! cmp -s "$client_json" "$config_dir/client.json"; then
    echo "$config_dir/client.json exists and differs from $client_json: left as it is; move it away first" >&2
    exit 2
  fi
  mkdir -p "$config_dir"
  cp "$client_json" "$config_dir/client.json"
fi
if [ -z "$mode" ]; then
  mode=emulator
  [ -f "$config_dir/client.json" ] && mode=deployment
fi

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

say() { printf 'run: %s\n' "$*"; }

"$root/scripts/install-deps.sh"
BUILD_DIR=$build "$root/scripts/build.sh" -DHV_BUILD_TESTS=OFF -DHV_BUILD_BENCH=OFF
app=$build/src/app/halvane-vpn

# Everything started below is stopped, and everything set up is removed, when the run ends.
work=$(mktemp -d "${TMPDIR:-/tmp}/halvane-run-XXXXXX")
chmod 0755 "$work"
pids=()
peer_up=0
cleanup() {
  local status=$?
  trap - EXIT INT TERM
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    $sudo kill "${pids[$i]}" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    while kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
  done
  if [ "$peer_up" -eq 1 ]; then $sudo "$root/tools/run-peers/wireguard-peer.sh" down "$work/peer" || true; fi
  $sudo rm -rf "$work"
  say "stopped; everything the run set up is removed"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The helper: installed as a system service; where systemd does not run (containers), served by this run.
$sudo env PKEXEC_UID="$(id -u)" "$root/dist/install-helper.sh" --helper "$build/src/helper/$helper_name" \
  --units "$root/dist/systemd"
if [ -d /run/systemd/system ] && systemctl is-active --quiet "$helper_name.socket"; then
  # The service's helper serves /usr/bin/halvane-vpn only (its client check): the built application goes there.
  $sudo install -o root -g root -m 0755 "$app" /usr/bin/halvane-vpn
  app=/usr/bin/halvane-vpn
  say "helper: the system service; application installed as $app"
else
  if [ -S "$helper_socket" ]; then
    echo "$helper_socket is in use by another helper: stop it first" >&2
    exit 1
  fi
  # The helper ends when its last client has gone; it is started again for the next connection.
  $sudo bash -c 'trap "kill \$child 2>/dev/null; wait; exit 0" TERM INT
    while true; do "$0" --socket "$1" --client "$2" & child=$!; wait $child; sleep 1; done' \
    "/usr/libexec/halvane/$helper_name" "$helper_socket" "$app" >"$work/helper.log" 2>&1 &
  pids+=($!)
  say "helper: served by this run on $helper_socket (log $work/helper.log)"
fi

env_vars=()
if [ "$mode" = emulator ]; then
  # A fresh consumer key pair: the emulator checks requests against it, the application reads it like any
  # deployment value. The application's preferences and keychain of this run live in the run's folder.
  random_hex() { od -An -tx1 -N16 /dev/urandom | tr -d ' \n'; }
  key=$(random_hex) secret=$(random_hex)
  servers=()
  if [ "$peer" -eq 1 ]; then
    peer_up=1
    $sudo "$root/tools/run-peers/wireguard-peer.sh" up "$work/peer"
    # Every server of the emulator's lists is the local peer.
    servers=(--server-address localhost=192.0.2.2)
  fi
  "$build/tools/emulator/halvane-emulator" --host 127.0.0.1 --port 0 --consumer-key "$key" \
    --consumer-secret "$secret" "${servers[@]}" >"$work/emulator.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 100); do
    grep -q '^demo account: ' "$work/emulator.out" 2>/dev/null && break
    kill -0 "${pids[-1]}" 2>/dev/null || { cat "$work/emulator.out" >&2; exit 1; }
    sleep 0.1
  done
  host=$(sed -n 's/^API host: //p' "$work/emulator.out")
  ca=$(sed -n 's/^CA bundle: //p' "$work/emulator.out")
  demo=$(sed -n 's/^demo account: //p' "$work/emulator.out")
  [ -n "$host" ] && [ -n "$ca" ] || { echo "the emulator did not start" >&2; cat "$work/emulator.out" >&2; exit 1; }
  # The application trusts the emulator's certificate and the peer's key registration, nothing else.
  cat "$ca" >"$work/ca.pem"
  if [ "$peer" -eq 1 ]; then $sudo cat "$work/peer/addkey.pem" >>"$work/ca.pem"; fi
  rm -rf "$(dirname "$ca")"
  env_vars+=(HALVANE_CONSUMER_KEY="$key" HALVANE_CONSUMER_SECRET="$secret"
    HALVANE_LIVE_API_HOST="$host" HALVANE_BETA_API_HOST="$host" HALVANE_DIP_API_HOST="$host"
    HALVANE_CA_BUNDLE_PATH="$work/ca.pem" HALVANE_DEFAULT_META_PROXIES="{}"
    HALVANE_ATTRIBUTION_HOST="$host" HALVANE_TRACKING_BASE_URL="https://$host/track"
    HALVANE_UPDATES_HOST="$host" HALVANE_CRASH_REPORTING_DSN="https://run@$host/7")
  for folder in XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME XDG_CACHE_HOME; do
    mkdir -p "$work/profile/$folder"
    env_vars+=("$folder=$work/profile/$folder")
  done
  say "service emulator on https://$host (log $work/emulator.out)"
  say "sign in with the demo account: $demo"

else
  say "deployment of $config_dir/client.json"
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  say "no desktop session: the application runs offscreen and writes what its tray would show"
  env_vars+=(QT_QPA_PLATFORM=offscreen)
fi
say "starting $app (Ctrl-C ends the run)"
env "${env_vars[@]}" "$app" "${app_args[@]}" &
pids+=($!)
app_pid=$!
status=0
wait "$app_pid" || status=$?
exit "$status"
