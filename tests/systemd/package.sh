#!/usr/bin/env bash
# The package's life judged by a real systemd and polkit (container.sh boots one on an overlay of this machine):
# install with apt-get, "Install Helper" through the real pkexec and the package's polkit action, upgrade
# while the helper runs, remove, purge, and an install over the copies an earlier version's install script
# left. After each step what systemd reports of both units, what listens on the socket, what runs and the
# group are printed and compared with what should be.
#
#   package.sh PACKAGE.deb
#
# Run as root; exits 77 (skipped, saying why) where no container can boot.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
kit=$here/container.sh
name=com.halvanelabs.halvanemac.HVHelper
action=com.halvanelabs.halvanemac.install-helper
say() { printf "systemd-package: [%3ss] %s\n" "$SECONDS" "$*"; }

why=$("$kit" available) || { say "no container can boot here: $why: skipped"; exit 77; }
deb=$(realpath "$1")
machine=hv-pkg-$$
netns=hvsd-pkg-$$
work=$(mktemp -d "${TMPDIR:-/tmp}/hv-systemd-package-XXXXXX")
chmod 0755 "$work"
cleanup() {
    "$kit" stop "$machine" || true
    ip netns delete "$netns" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

# The package of the build, and the same files at a higher version (the upgrade).
cp "$deb" "$work/halvane-vpn.deb"
version=$(dpkg-deb -f "$deb" Version)
upgraded=$version+rebuilt1
dpkg-deb -R "$deb" "$work/v2"
sed -i "s/^Version: .*/Version: $upgraded/" "$work/v2/DEBIAN/control"
dpkg-deb -Zgzip -z1 --root-owner-group -b "$work/v2" "$work/upgrade.deb" >/dev/null
rm -rf "$work/v2"

ip netns add "$netns"
"$kit" boot "$machine" --netns "$netns" --bind-ro "$work:/srv/hv-test"
inside() { "$kit" exec "$machine" "$@"; }

# A machine that never had the package (this machine may: the README's run installs it); a desktop user; an
# administrator's answer for that user alone, as an authentication agent would give it.
inside sh -c "dpkg --purge halvane-vpn >/dev/null 2>&1 || true; groupdel halvane 2>/dev/null || true"
inside useradd --create-home desk
inside useradd --create-home other
# The manual page index's trigger would only cost time here.
inside rm -f /var/lib/man-db/auto-update
inside sh -c "cat >/etc/polkit-1/rules.d/10-hv-test-admin.rules" <<EOF
polkit.addRule(function(action, subject) {
    if (action.id == "$action" && subject.user == "desk") return polkit.Result.YES;
});
EOF

failures=0
fail() {
    say "FAIL: $*"
    failures=$((failures + 1))
}

# What systemd and the machine report now, one fact a line (one call into the container).
observe() {
    inside bash -c '
name=$1
echo "package: $(dpkg-query -W -f="\${db:Status-Abbrev}\${Version}" halvane-vpn 2>/dev/null || echo "not known")"
for unit in socket service; do
    enabled=$(systemctl is-enabled "$name.$unit" 2>/dev/null)
    echo "$unit: ${enabled:-not-found} $(systemctl is-active "$name.$unit")"
done
# The socket listener as the kernel sees it: systemd (socket activation), the helper it handed it to, nobody.
listener=$(ss -xlpH src "/run/$name.sock" | grep -o "users:(.*" | grep -o "((\"[^\"]*\"\|),(\"[^\"]*\"" |
    cut -d\" -f2 | sort -u | tr "\n" " " | sed "s/ \$//")
echo "listening: ${listener:-nobody}"
pid=$(systemctl show -P MainPID "$name.service" 2>/dev/null || echo 0)
if [ "${pid:-0}" != 0 ]; then echo "runs: $(readlink "/proc/$pid/exe")"; else echo "runs: nothing"; fi
others=$(pgrep -f "^/usr/libexec/halvane/$name" | grep -vx "${pid:-0}" | tr "\n" " " || true)
[ -z "$others" ] || echo "runs outside the unit: $others"
echo "nftables: $(nft list tables | grep -o "halvane_[a-z]*" | tr "\n" " " | sed "s/ \$//")"
echo "group: $(getent group halvane | cut -d: -f1,4)"
' observe "$name"
}
expect() { # step, expected lines
    local step=$1 seen
    shift
    seen=$(observe)
    say "after $step, systemd and the machine report:"
    echo "$seen" | sed 's/^/    /'
    if [ "$seen" != "$(printf '%s\n' "$@")" ]; then
        fail "after $step, expected:"
        diff <(printf '%s\n' "$@") <(echo "$seen") | sed 's/^/    /' || true
        inside systemctl status --no-pager "$name.socket" "$name.service" 2>&1 | sed 's/^/    /' || true
    fi
}
helper_pid() { inside systemctl show -P MainPID "$name.service"; }
# The install as the README has it (apt-get); the other steps through dpkg, which runs the same maintainer
# scripts without apt's ten seconds of reading its package lists each time.
apt() { # log name, apt-get arguments
    local log=$1
    shift
    inside env DEBIAN_FRONTEND=noninteractive apt-get -y "$@" >"$work/$log.log" 2>&1 ||
        { sed 's/^/    /' "$work/$log.log"; fail "apt-get $*"; }
}
dpkg_() { # log name, dpkg arguments
    local log=$1
    shift
    inside env DEBIAN_FRONTEND=noninteractive dpkg "$@" >"$work/$log.log" 2>&1 ||
        { sed 's/^/    /' "$work/$log.log"; fail "dpkg $*"; }
}
connect_as() { # user: prints connected or why not
    inside setpriv --reuid="$1" --regid="$(inside id -g "$1")" --init-groups /usr/bin/python3 -c '
import socket, sys
s = socket.socket(socket.AF_UNIX)
try:
    s.connect(sys.argv[1])
    print("connected")
except OSError as e:
    print(e.strerror)
' "/run/$name.sock"
}
wait_for() { # seconds command...
    local until=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$until" ] || return 1
        sleep 0.2
    done
}
helper_ended() { [ "$(helper_pid)" = 0 ]; }
exe=/usr/libexec/halvane/$name

say "1. apt-get install ./halvane-vpn.deb ($version)"
apt install install /srv/hv-test/halvane-vpn.deb
expect install "package: ii $version" "socket: disabled inactive" "service: static inactive" "listening: nobody" \
    "runs: nothing" "nftables: " "group: halvane:"

say "2. Install Helper: pkexec as the desktop user, the administrator's answer from a test-only polkit rule"
# Without an administrator's answer the action is refused (no agent here to ask one).
status=0
inside runuser -u other -- pkexec /usr/lib/halvane-vpn/install-helper.sh >"$work/refused.log" 2>&1 || status=$?
say "   pkexec for a user the rule does not name: exit $status: $(head -1 "$work/refused.log")"
[ "$status" -eq 127 ] || [ "$status" -eq 126 ] || fail "pkexec ran the install script without an administrator"
inside runuser -u desk -- pkexec /usr/lib/halvane-vpn/install-helper.sh >"$work/pkexec.log" 2>&1 ||
    { sed 's/^/    /' "$work/pkexec.log"; fail "pkexec install-helper.sh"; }
sed 's/^/    pkexec: /' "$work/pkexec.log"
expect "Install Helper" "package: ii $version" "socket: enabled active" "service: static inactive" \
    "listening: systemd" "runs: nothing" "nftables: " "group: halvane:desk"
# The socket is the group's: a member's connection starts the helper (which refuses a client that is not the
# application, and ends); a user outside the group is refused by the socket itself.
[ "$(connect_as desk)" = connected ] || fail "the desktop user cannot reach the helper's socket"
[ "$(connect_as other)" = "Permission denied" ] || fail "a user outside the group reached the socket"
wait_for 20 sh -c "[ \"\$($kit exec $machine systemctl show -P ExecMainPID $name.service)\" != 0 ]" ||
    fail "a connection did not start the helper"
wait_for 30 helper_ended || fail "the refused client's helper did not end"
say "   the connection started the helper (process $(inside systemctl show -P ExecMainPID "$name.service")), which" \
    "refused it and ended: $(inside systemctl show -P ActiveState "$name.service"), result" \
    "$(inside systemctl show -P Result "$name.service")"

say "3. dpkg -i upgrade.deb ($upgraded) while the helper runs"
inside systemctl start "$name.service"
before=$(helper_pid)
[ "$before" != 0 ] || fail "the service did not start"
dpkg_ upgrade -i /srv/hv-test/upgrade.deb
after=$(helper_pid)
[ "$after" != 0 ] && [ "$after" != "$before" ] || fail "the running helper was not restarted ($before, $after)"
say "   the helper's process: $before before, $after after"
expect upgrade "package: ii $upgraded" "socket: enabled active" "service: static active" \
    "listening: com.halvanelabs systemd" \
    "runs: $exe" "nftables: " "group: halvane:desk"

say "4. dpkg --remove, with the kill switch's and leak protection's tables a killed helper left"
inside nft add table inet halvane_killswitch
inside nft add table inet halvane_leak
dpkg_ remove --remove halvane-vpn
expect remove "package: rc $upgraded" "socket: not-found inactive" "service: not-found inactive" \
    "listening: nobody" "runs: nothing" "nftables: " "group: halvane:desk"
inside test -d "/var/lib/$name" || fail "the state folder went before purge"

say "5. dpkg --purge"
dpkg_ purge --purge halvane-vpn
expect purge "package: not known" "socket: not-found inactive" "service: not-found inactive" \
    "listening: nobody" "runs: nothing" "nftables: " "group: halvane:desk"
inside test ! -e "/var/lib/$name" || fail "the state folder stayed after purge"
left=$(inside sh -c "ls -d /etc/systemd/system/*/$name.* /etc/systemd/system/$name.* 2>/dev/null" || true)
[ -z "$left" ] || fail "links or units left: $left"

say "6. an earlier version's install script's copies: helper, units in /etc/systemd/system, socket enabled there"
inside groupdel halvane
inside dpkg-deb -x /srv/hv-test/halvane-vpn.deb /tmp/hv-unpacked
inside install -D -m 0755 "/tmp/hv-unpacked$exe" "$exe"
for unit in socket service; do
    inside install -m 0644 "/tmp/hv-unpacked/usr/lib/systemd/system/$name.$unit" "/etc/systemd/system/$name.$unit"
done
inside rm -rf /tmp/hv-unpacked
inside groupadd --system halvane
inside usermod --append --groups halvane desk
inside systemctl daemon-reload
inside systemctl --quiet enable --now "$name.socket"
inside systemctl start "$name.service"
say "   the copies' units: $(inside systemctl show -P FragmentPath "$name.socket") $(inside systemctl show -P FragmentPath "$name.service")"
before=$(helper_pid)
dpkg_ copies -i /srv/hv-test/halvane-vpn.deb
after=$(helper_pid)
[ "$after" != 0 ] && [ "$after" != "$before" ] || fail "the copy's helper was not restarted ($before, $after)"
expect "install over the copies" "package: ii $version" "socket: enabled active" "service: static active" \
    "listening: com.halvanelabs systemd" "runs: $exe" "nftables: " "group: halvane:desk"
for unit in socket service; do
    path=$(inside realpath "$(inside systemctl show -P FragmentPath "$name.$unit")")
    say "   $name.$unit from $path"
    [ "$path" = "/usr/lib/systemd/system/$name.$unit" ] || fail "the $unit unit still comes from $path"
done
inside test ! -e "/etc/systemd/system/$name.socket" || fail "the copied socket unit stayed"

say "systemd's journal of the helper's units:"
inside journalctl --no-pager -o short-monotonic -u "$name.socket" -u "$name.service" 2>&1 | tail -40 | sed 's/^/    /'
if [ "$failures" -ne 0 ]; then
    say "FAIL: $failures"
    exit 1
fi
say "PASS"
