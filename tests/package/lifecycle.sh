#!/usr/bin/env bash
# The package's life on a machine, as an administrator lives it, without touching this machine: install,
# "Install Helper" as the application runs it, upgrade to a rebuilt package of a higher version (the running
# helper is replaced), remove, purge. After each step what is installed, enabled, listening, running, in
# nftables and left on disk is compared with what should be.
#
#   lifecycle.sh PACKAGE.deb [--from-copies]
#
# --from-copies starts on a machine where an earlier version's install script had copied the helper to
# /usr/libexec/halvane/ and its units to /etc/systemd/system/, and enabled the socket from there: installing
# the package replaces the copies with its own files, the socket staying enabled.
#
# The machine: new mount, network and PID namespaces; /etc, /usr and /var are overlays on this machine's
# (changes go to a temp folder and vanish with it), /run is empty. No service manager runs there:
# systemctl_standin.py stands in for systemd (put over systemctl in the overlay; it starts the installed
# units' socket and service as systemd would, without their sandboxing). dpkg runs for real, with this
# machine's package database as the lower layer; this machine's own halvane-vpn and group halvane, if any,
# are taken out of the overlay first. Run as root; exits 77 (skipped) otherwise.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
name=com.halvanelabs.halvanemac.HVHelper
say() { printf "lifecycle: [%3ss] %s\n" "$SECONDS" "$*"; }

if [ "${1:-}" != --inside ]; then
    [ "$(id -u)" -eq 0 ] || { say "needs root (namespaces, dpkg): skipped"; exit 77; }
    deb=$(realpath "$1")
    scenario=${2:-fresh}
    work=$(mktemp -d "${TMPDIR:-/tmp}/hv-package-XXXXXX")
    chmod 0755 "$work"
    trap 'rm -rf "$work"' EXIT
    # The rebuilt package: the same files, a higher version.
    version=$(dpkg-deb -f "$deb" Version)
    dpkg-deb -R "$deb" "$work/v2"
    sed -i "s/^Version: .*/Version: $version+rebuilt1/" "$work/v2/DEBIAN/control"
    dpkg-deb -Zgzip -z1 --root-owner-group -b "$work/v2" "$work/upgrade.deb" >/dev/null
    rm -rf "$work/v2"
    # Bounded: a step that hangs ends the whole machine (its PID namespace goes with its first process). Alone
    # the life takes under a minute; a machine busy with a parallel build can make dpkg many times slower.
    status=0
    timeout --kill-after=10 900 unshare --mount --net --pid --fork --mount-proc --propagation private \
        "$0" --inside "$deb" "$work/upgrade.deb" "$work" "$scenario" || status=$?
    [ "$status" -ne 124 ] || say "FAIL: the lifecycle did not end within 900 seconds"
    exit "$status"
fi

# ---- inside the machine ----
deb=$2 upgrade=$3 work=$4 scenario=$5
for d in etc usr var; do
    mkdir -p "$work/overlay/$d"
    mount -t tmpfs tmpfs "$work/overlay/$d"
    mkdir "$work/overlay/$d/upper" "$work/overlay/$d/work"
    mount -t overlay overlay \
        -o "lowerdir=/$d,upperdir=$work/overlay/$d/upper,workdir=$work/overlay/$d/work" "/$d"
done
mount -t tmpfs -o mode=0755 tmpfs /run
mkdir -p /run/lock /run/standin
ip link set lo up
# The stand-in for systemd: the scripts see a running systemd (/run/systemd/system) and reach it through
# systemctl; enabling stays the real systemctl's (offline) work.
mkdir -p /run/systemd/system
cp /usr/bin/systemctl /run/standin/systemctl.real
printf '#!/bin/sh\nexec /usr/bin/python3 %s "$@"\n' "$here/systemctl_standin.py" >/usr/bin/systemctl
# Triggers of other packages that would only cost time here (the manual page index). A container's
# policy-rc.d, which forbids maintainer scripts to start or stop services, is not what machines have.
rm -f /var/lib/man-db/auto-update /usr/sbin/policy-rc.d
# The machine's own package database and /etc are the lower layers. Where this machine has the package or its
# group (the README's run command leaves both), they are taken out of this machine's copy first, so the life
# starts where a machine without them starts.
if dpkg-query -W halvane-vpn >/dev/null 2>&1; then
    say "0. this machine has halvane-vpn: purged here first"
    dpkg --purge halvane-vpn >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; say "FAIL: dpkg --purge"; exit 1; }
fi
if getent group halvane >/dev/null; then
    say "0. this machine has the group halvane: removed here first"
    groupdel halvane
fi
rm -f /run/standin/calls

user=hvpkg$$
useradd --no-create-home "$user"
uid=$(id -u "$user")

failures=0
fail() {
    say "FAIL: $*"
    ps -eo pid,ppid,stat,args | sed 's/^/    /'
    failures=$((failures + 1))
}

helper_pid() { cat "/run/standin/$name.service.pid" 2>/dev/null || true; }
running_helper() {
    local pid
    pid=$(helper_pid)
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" != "" ] &&
        ! grep -q '^State:.*Z' "/proc/$pid/status" 2>/dev/null && echo "$pid"
}
no_helper() { [ -z "$(running_helper)" ]; }
helper_started() { [ -n "$(helper_pid)" ]; }
wait_for() { # seconds command...
    local until=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$until" ] || return 1
        sleep 0.1
    done
}
# Connects to the helper's socket as the given user (root or the desktop user); prints connected or why not.
connect_as() {
    setpriv --reuid="$1" --regid="$(id -g "$1")" --init-groups /usr/bin/python3 -c '
import socket, sys
s = socket.socket(socket.AF_UNIX)
try:
    s.connect(sys.argv[1])
    print("connected")
except OSError as e:
    print(e.strerror)
' "/run/$name.sock"
}

# What the machine shows now, one fact a line.
observe() {
    local status enabled listening running left tables
    status=$(dpkg-query -W -f='${db:Status-Abbrev}${Version}' halvane-vpn 2>/dev/null || echo "not known")
    echo "package: $status"
    for file in /usr/bin/halvane-vpn "/usr/libexec/halvane/$name" "/usr/lib/halvane-vpn/$name" \
        /usr/lib/halvane-vpn/install-helper.sh "/usr/lib/systemd/system/$name.socket" \
        "/usr/lib/systemd/system/$name.service"; do
        [ -e "$file" ] && echo "file: $file"
    done
    enabled=$(/run/standin/systemctl.real --root=/ is-enabled "$name.socket" 2>/dev/null || true)
    echo "socket: ${enabled:-not-found}"
    listening=no
    [ -S "/run/$name.sock" ] && listening=yes
    echo "listening: $listening"
    running=no
    [ -n "$(running_helper)" ] && running=yes
    echo "helper running: $running"
    tables=$(nft list tables 2>/dev/null | grep -o 'halvane_[a-z]*' | tr '\n' ' ' | sed 's/ $//' || true)
    echo "nftables: ${tables:-none}"
    echo "group: $(getent group halvane | cut -d: -f1,4 | sed "s/$user/USER/" || true)"
    # Every path the steps made or changed on the machine that names the product and that dpkg does not list
    # as the package's (dpkg's own records, its database, aside).
    left=$(for d in etc usr var; do
        # A removed lower file leaves a whiteout (a character device) in the upper layer: not a file.
        (cd "$work/overlay/$d/upper" && find . -path ./lib/dpkg -prune -o ! -type c -iname '*halvane*' -print) |
            sed "s|^\.|$d|"
    done | sort | grep -vxF -f <(dpkg-query -L halvane-vpn 2>/dev/null | sed 's|^/||'; echo /) |
        tr '\n' ' ' | sed 's/ $//' || true)
    echo "outside dpkg's list: ${left:-none}"
}
expect() { # step, expected lines
    local step=$1 seen
    shift
    seen=$(observe)
    if [ "$seen" != "$(printf '%s\n' "$@")" ]; then
        fail "after $step:"
        diff <(printf '%s\n' "$@") <(echo "$seen") | sed 's/^/    /' || true
    else
        say "after $step: as expected"
    fi
}
files=("file: /usr/bin/halvane-vpn" "file: /usr/libexec/halvane/$name" "file: /usr/lib/halvane-vpn/$name"
    "file: /usr/lib/halvane-vpn/install-helper.sh" "file: /usr/lib/systemd/system/$name.socket"
    "file: /usr/lib/systemd/system/$name.service")

version=$(dpkg-deb -f "$deb" Version)
enabled_link="etc/systemd/system/sockets.target.wants/$name.socket"
if [ "$scenario" = --from-copies ]; then
    say "0. what an earlier version's install script left: copies of the helper and its units, the socket"
    say "   enabled from /etc/systemd/system, the user in the group"
    dpkg-deb -x "$deb" "$work/unpacked"
    install -D -m 0755 "$work/unpacked/usr/libexec/halvane/$name" "/usr/libexec/halvane/$name"
    for unit in socket service; do
        install -m 0644 "$work/unpacked/usr/lib/systemd/system/$name.$unit" "/etc/systemd/system/$name.$unit"
    done
    mkdir -p /etc/systemd/system/sockets.target.wants
    ln -s "/etc/systemd/system/$name.socket" "/$enabled_link"
    groupadd --system halvane
    usermod --append --groups halvane "$user"
    rm -rf "$work/unpacked"
    systemctl start "$name.service"
    old=$(running_helper)
    [ -n "$old" ] || fail "the copied service did not start"

    say "1. install $(basename "$deb") over them, while the copy's helper runs"
    dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i"; }
    new=$(running_helper)
    [ -n "$new" ] && [ "$new" != "$old" ] || fail "the copy's helper was not restarted ($old, $new)"
    [ "$(readlink "/proc/$new/exe" 2>/dev/null)" = "/usr/libexec/halvane/$name" ] ||
        fail "the helper does not run the package's binary"
    [ "$(realpath "/$enabled_link")" = "/usr/lib/systemd/system/$name.socket" ] ||
        fail "the socket is not enabled from the package's unit: $(readlink "/$enabled_link")"
    expect "install over the copies" "package: ii $version" "${files[@]}" "socket: enabled" "listening: yes" \
        "helper running: yes" "nftables: none" "group: halvane:USER" \
        "outside dpkg's list: $enabled_link var/lib/$name"
    systemctl stop "$name.service"
else
    say "1. install $(basename "$deb")"
    dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i"; }
    expect install "package: ii $version" "${files[@]}" "socket: disabled" "listening: no" "helper running: no" \
        "nftables: none" "group: halvane:" "outside dpkg's list: none"

    say "2. Install Helper as the application runs it (pkexec's environment, the user who asked in PKEXEC_UID)"
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin SHELL=/bin/sh USER=root LOGNAME=root HOME=/root \
        PKEXEC_UID="$uid" /usr/lib/halvane-vpn/install-helper.sh >"$work/install-helper.log" 2>&1 ||
        { cat "$work/install-helper.log"; fail "install-helper.sh"; }
    expect "Install Helper" "package: ii $version" "${files[@]}" "socket: enabled" "listening: yes" \
        "helper running: no" "nftables: none" "group: halvane:USER" "outside dpkg's list: $enabled_link"
fi
# The socket is the group's: its member reaches it, and the connection starts the helper (which refuses
# this client, not being the application, and ends).
[ "$(connect_as "$user")" = connected ] || fail "the desktop user cannot reach the helper's socket"
wait_for 20 helper_started || fail "a connection did not start the helper"
other=hvother$$
useradd --no-create-home "$other"
[ "$(connect_as "$other")" = "Permission denied" ] || fail "a user outside the group reached the socket"
# The bundled helper the application compares the running one with is the installed helper.
[ "$(realpath "/usr/lib/halvane-vpn/$name")" = "/usr/libexec/halvane/$name" ] ||
    fail "the bundled helper is not the installed one"

say "3. upgrade to $(dpkg-deb -f "$upgrade" Version) while a helper runs"
wait_for 30 no_helper || fail "the refused client's helper did not end"
systemctl start "$name.service"
before=$(running_helper)
[ -n "$before" ] || fail "the service did not start"
dpkg -i "$upgrade" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i (upgrade)"; }
after=$(running_helper)
[ -n "$after" ] && [ "$after" != "$before" ] || fail "the running helper was not restarted ($before, $after)"
kill -0 "$before" 2>/dev/null && ! grep -q '^State:.*Z' "/proc/$before/status" && fail "the old helper still runs"
exe=$(readlink "/proc/$after/exe" 2>/dev/null || true)
[ "$exe" = "/usr/libexec/halvane/$name" ] || fail "the helper runs $exe, not the upgraded binary"
version=$(dpkg-deb -f "$upgrade" Version)
expect upgrade "package: ii $version" "${files[@]}" "socket: enabled" "listening: yes" "helper running: yes" \
    "nftables: none" "group: halvane:USER" \
    "outside dpkg's list: $enabled_link var/lib/$name"

say "4. remove, with the kill switch's and leak protection's tables left by a helper that was killed"
nft add table inet halvane_killswitch
nft add table inet halvane_leak
dpkg --remove halvane-vpn >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg --remove"; }
expect remove "package: rc $version" "socket: not-found" "listening: no" "helper running: no" \
    "nftables: none" "group: halvane:USER" "outside dpkg's list: var/lib/$name"
grep -q "^systemctl stop $name.socket $name.service" /run/standin/calls || fail "prerm did not stop the units"

say "5. purge"
dpkg --purge halvane-vpn >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg --purge"; }
expect purge "package: not known" "socket: not-found" "listening: no" "helper running: no" "nftables: none" \
    "group: halvane:USER" "outside dpkg's list: none"

say "systemctl calls:"
sed 's/^/    /' /run/standin/calls
say "helper output:"
sed 's/^/    /' "/run/standin/$name.service.log" 2>/dev/null || true
if [ "$failures" -ne 0 ]; then
    say "FAIL: $failures"
    exit 1
fi
say "PASS"
