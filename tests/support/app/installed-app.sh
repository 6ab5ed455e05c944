#!/usr/bin/env bash
# halvane-vpn and its helper as an installed system runs them, in a mount namespace of their own (start this
# under `unshare -m --propagation private`): the helper's socket in a fresh /run, the package's helper folder
# under /usr/lib (an overlay), the helper started again whenever it has ended, as the system's socket unit
# does. The application runs with exactly the NAME=VALUE environment given.
#
#   installed-app.sh [--keep-helper] WORK HELPER IKEV2-CA APPLICATION [NAME=VALUE...]
#
# Prints "helper PID" for every helper started and "application PID" once, then waits for the application.
# SIGTERM to this script ends the application first, then the helper, which takes its tunnel down as it ends.
# With --keep-helper, the helper's loop goes on once the application has ended (by itself or killed), as the
# system's socket unit does, and the script prints "application ended" and waits for SIGTERM; an application
# started meanwhile in this script's mount namespace (nsenter -t PID -m) reaches the helper.
set -euo pipefail
keep_helper=no
if [ "${1:-}" = --keep-helper ]; then
  keep_helper=yes
  shift
fi
work=$1 helper=$2 ikev2_ca=$3 app=$4
shift 4
label=com.halvanelabs.halvanemac.HVHelper

mount -t tmpfs -o mode=0755 tmpfs /run
mkdir -p "$work/usr-lib"
mount -t tmpfs tmpfs "$work/usr-lib"
mkdir "$work/usr-lib/upper" "$work/usr-lib/work"
mount -t overlay overlay -o "lowerdir=/usr/lib,upperdir=$work/usr-lib/upper,workdir=$work/usr-lib/work" /usr/lib
# The machine may have the package installed: the helper under test replaces its helper in the overlay.
mkdir -p /usr/lib/halvane-vpn
ln -sfn "$helper" "/usr/lib/halvane-vpn/$label"
# The tunnels' name servers go here, not into the machine's resolver file.
echo "nameserver 192.0.2.53" >"$work/resolv.conf"

(
  trap 'kill $child 2>/dev/null; wait $child; exit 0' TERM INT
  while true; do
    "$helper" --client "$app" --state "$work/helper-state.json" --resolv-conf "$work/resolv.conf" \
      --ikev2-ca "$ikev2_ca" >>"$work/helper.log" 2>&1 &
    child=$!
    echo "helper $child"
    wait $child || true
    sleep 0.2
  done
) &
helpers=$!
for _ in $(seq 1 100); do [ -S "/run/$label.sock" ] && break; sleep 0.05; done

env -i "$@" "$app" &
application=$!
echo "application $application"
trap 'kill -TERM $application 2>/dev/null' TERM INT
status=0
while kill -0 $application 2>/dev/null; do
  wait $application && status=0 || status=$?
done
if [ "$keep_helper" = yes ]; then
  echo "application ended"
  trap 'kill -TERM $helpers 2>/dev/null || true' TERM INT
  while kill -0 $helpers 2>/dev/null; do wait $helpers || true; done
  exit $status
fi
kill -TERM $helpers 2>/dev/null || true
wait $helpers 2>/dev/null || true
exit $status
