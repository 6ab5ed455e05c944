#!/bin/sh
# Installs the Halvane VPN helper as an on-demand system service: the client group, the helper executable and
# its systemd socket and service units, then enables the socket. Run as root; the application runs it
# through pkexec.
#
#   install-helper.sh [--helper FILE] [--units DIR]
#
# By default the helper and the units are taken from beside this script (FILE
# com.halvanelabs.halvanemac.HVHelper, DIR systemd/). With DESTDIR set, every file goes below DESTDIR and
# the machine itself is left alone (no service started; the group is made and the user added only in the
# account files below DESTDIR, when it has them): for packaging and tests. Run through pkexec, the user who
# asked (PKEXEC_UID) is added to the helper's group.
set -eu
umask 022
PATH=/usr/sbin:/usr/bin:/sbin:/bin
export PATH

name=com.halvanelabs.halvanemac.HVHelper
group=halvane
here=$(cd "$(dirname "$0")" && pwd)
helper=$here/$name
units=$here/systemd
destdir=${DESTDIR:-}

say() { printf 'install-helper: %s\n' "$*"; }
die() {
    say "$*" >&2
    exit 1
}
usage() { printf 'usage: %s [--helper FILE] [--units DIR]\n' "$0"; }

while [ $# -gt 0 ]; do
    case $1 in
    --helper)
        [ $# -ge 2 ] || die "--helper needs a file"
        helper=$2
        shift 2
        ;;
    --units)
        [ $# -ge 2 ] || die "--units needs a folder"
        units=$2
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
if ! [ -f "$helper" ] || ! [ -x "$helper" ]; then
    die "no helper executable at $helper"
fi
for unit in "$name.socket" "$name.service"; do
    [ -f "$units/$unit" ] || die "no unit $unit in $units"
done

# Besides root, members of this group may talk to the helper (the socket's group, and the helper's check).
# With DESTDIR, the account files below it are used when it has them (usermod and groupadd --prefix).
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

# Copy beside the target, then rename over it: a helper started meanwhile never runs a half-written file.
place() { # source target mode
    install -o root -g root -m "$3" "$1" "$2.new"
    mv -f "$2.new" "$2"
}

libexec=$destdir/usr/libexec/halvane
systemd=$destdir/etc/systemd/system
install -d -o root -g root -m 0755 "$libexec" "$systemd"
place "$helper" "$libexec/$name" 0755
place "$units/$name.socket" "$systemd/$name.socket" 0644
place "$units/$name.service" "$systemd/$name.service" 0644
say "installed $libexec/$name and its units in $systemd"

if [ -z "$destdir" ] && [ -d /run/systemd/system ]; then
    systemctl daemon-reload
    systemctl enable --now "$name.socket"
    say "enabled and started $name.socket"
else
    say "systemd is not running here: $name.socket not enabled"
fi
