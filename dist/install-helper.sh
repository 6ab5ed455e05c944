#!/bin/sh
# "Install Helper": turns on the Halvane VPN helper the package installed, for the user who asked. The user
# joins the helper's client group, the helper's socket is enabled and started (the helper starts on demand),
# and a helper still running an older binary than the package's is restarted on the package's. The files
# themselves (the helper in /usr/libexec/halvane/, its units in /usr/lib/systemd/system/) belong to the
# package: this script copies none. Run as root; the application runs it through pkexec, which names the
# user who asked (PKEXEC_UID).
#
#   install-helper.sh
#
# With DESTDIR set, the account files and the units' enablement below DESTDIR are changed and the machine
# itself is left alone (nothing is started): for tests.
set -eu
umask 022
PATH=/usr/sbin:/usr/bin:/sbin:/bin
export PATH

name=com.halvanelabs.halvanemac.HVHelper
group=halvane
destdir=${DESTDIR:-}

say() { printf 'install-helper: %s\n' "$*"; }
die() {
    say "$*" >&2
    exit 1
}
usage() { printf 'usage: %s\n' "$0"; }

while [ $# -gt 0 ]; do
    case $1 in
    --helper | --units)
        # An application started before the package was upgraded still names its files: the package's own
        # are used in any case.
        [ $# -ge 2 ] || die "$1 needs a value"
        shift 2
        ;;
    -h | --help)
        usage
        exit 0
        ;;
    *)
        usage >&2
        exit 2
        ;;
    esac
done

[ "$(id -u)" -eq 0 ] || die "must run as root"
case $destdir in
'' | /*) ;;
*) die "DESTDIR must be an absolute path" ;;
esac
helper=$destdir/usr/libexec/halvane/$name
units=$destdir/usr/lib/systemd/system
if ! [ -f "$helper" ] || ! [ -x "$helper" ]; then
    die "no helper executable at $helper: reinstall the package halvane-vpn"
fi
for unit in "$name.socket" "$name.service"; do
    [ -f "$units/$unit" ] || die "no unit $unit in $units: reinstall the package halvane-vpn"
done

# Besides root, members of this group may talk to the helper (the socket's group, and the helper's check).
# The package made it; it is made again if it went. With DESTDIR, the account files below it are used when
# it has them (usermod and groupadd --prefix).
accounts=""
if [ -n "$destdir" ]; then
    if [ -f "$destdir/etc/group" ] && [ -f "$destdir/etc/passwd" ]; then
        accounts=$destdir
    else
        say "DESTDIR set: group $group not checked"
    fi
fi
if [ -z "$destdir" ] || [ -n "$accounts" ]; then
    prefix=""
    [ -n "$accounts" ] && prefix="--prefix $accounts"
    # The desktop user who asked (pkexec names them by number) joins the group, so the application can use
    # the helper. Root needs no group.
    uid=${PKEXEC_UID:-}
    user=""
    case $uid in
    '' | 0) ;;
    *[!0-9]*) die "PKEXEC_UID is not a user number: $uid" ;;
    *)
        user=$(awk -F: -v uid="$uid" '$3 == uid { print $1; exit }' "$accounts/etc/passwd")
        [ -n "$user" ] || [ -n "$accounts" ] || user=$(getent passwd "$uid" | cut -d: -f1)
        [ -n "$user" ] || die "no user with number $uid"
        ;;
    esac
    if { [ -n "$accounts" ] && ! grep -q "^$group:" "$accounts/etc/group"; } ||
        { [ -z "$accounts" ] && ! getent group "$group" >/dev/null; }; then
        # shellcheck disable=SC2086 # the prefix is two words or none
        groupadd $prefix --system "$group"
        say "created group $group"
    fi
    if [ -n "$user" ]; then
        # shellcheck disable=SC2086
        usermod $prefix --append --groups "$group" "$user"
        say "added $user to group $group"
    fi
fi

if [ -n "$destdir" ]; then
    systemctl --root="$destdir" --quiet enable "$name.socket"
    say "enabled $name.socket below $destdir"
elif [ -d /run/systemd/system ]; then
    systemctl daemon-reload
    systemctl --quiet enable --now "$name.socket"
    # Installing is asked for when no helper answers or the one that answers is older than the package's (an
    # upgrade while it served): a running helper is restarted on the package's binary.
    systemctl try-restart "$name.service"
    say "enabled and started $name.socket"
elif command -v systemctl >/dev/null; then
    systemctl --quiet enable "$name.socket"
    say "systemd is not running here: $name.socket enabled for the next boot, not started"
else
    say "no systemd here: $name.socket not enabled"
fi
