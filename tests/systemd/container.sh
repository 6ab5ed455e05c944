#!/usr/bin/env bash
# A machine with a real systemd for one test program: systemd-nspawn boots an overlay of this machine's own
# root (changes go to a tmpfs and vanish with it) inside a network namespace of the test's, with the tun device
# and CAP_NET_ADMIN (what wireguard-go and charon need). No service manager runs on this machine itself, so
# the container is not registered (no machined); its cgroups are folders of their own below the caller's
# (hv-systemd-tests/NAME), so that containers booted side by side never share one.
#
#   container.sh boot NAME --netns NS [--owner PID] [--bind-ro|--bind DIR[:INSIDE]]... [--overlay DIR::INSIDE]...
#       boots and waits until the container's systemd reports the system up (running or degraded); prints
#       what it reported. NAME: letters, digits and '-' (the machine's host name). NS: a namespace of
#       `ip netns` the test made (the container never shares this machine's network). The container is torn
#       down when the owner (default: the caller) ends, however it ends. --overlay shows DIR at INSIDE with
#       the container's changes to it kept apart (systemd-nspawn's --overlay, its upper layer a temporary one).
#   container.sh exec NAME COMMAND...   runs COMMAND as root in all of the container's namespaces
#   container.sh run NAME COMMAND...    the same, as a transient service of the container's systemd (its
#                                       cgroup, its sandbox defaults), waiting for it: `systemd-run --pipe`
#   container.sh stop NAME              shuts it down (SIGTERM to systemd-nspawn, then SIGKILL after 20 s),
#                                       unmounts and removes everything of it
#   container.sh clean                  removes what containers of ended owners left (a killed test program)
#   container.sh available              exits 0 when a container can boot here, else prints why and exits 77
#
# Every container's record is /run/hv-systemd-tests/NAME/: owner (pid and start time), nspawn's pid, the
# container's first process (its systemd), the boot log, the tmpfs with the overlay's upper layer and the
# overlay itself (root/).
set -euo pipefail
records=/run/hv-systemd-tests
say() { printf 'container: %s\n' "$*" >&2; }
die() {
    say "$*"
    exit 1
}

start_time() { awk '{print $22}' "/proc/$1/stat" 2>/dev/null || true; }
alive() { # pid start-time
    [ -n "$1" ] && [ -n "$2" ] && [ "$(start_time "$1")" = "$2" ]
}
leader() { cat "$records/$1/leader" 2>/dev/null || true; }

available() {
    [ "$(id -u)" -eq 0 ] || { echo "needs root (mounts, namespaces)"; return 77; }
    command -v systemd-nspawn >/dev/null || { echo "systemd-nspawn is not installed (systemd-container)"; return 77; }
    [ -x /lib/systemd/systemd ] || { echo "systemd is not installed"; return 77; }
    [ -c /dev/net/tun ] || { echo "no /dev/net/tun"; return 77; }
    grep -qw overlay /proc/filesystems || modprobe overlay 2>/dev/null || true
    grep -qw overlay /proc/filesystems || { echo "no overlay file system"; return 77; }
    [ -d /sys/fs/cgroup ] && [ -w /sys/fs/cgroup ] || { echo "no writable cgroup file system"; return 77; }
    return 0
}

# Ends the container and removes its record: nothing of it stays mounted or running.
teardown() {
    local name=$1 dir=$records/$1 nspawn lead until began=$SECONDS
    [ -d "$dir" ] || return 0
    nspawn=$(cat "$dir/nspawn" 2>/dev/null || true)
    lead=$(leader "$name")
    if alive "$nspawn" "$(cat "$dir/nspawn.start" 2>/dev/null || true)"; then
        # What a test entered from here (nsenter) and left running has its parent on this side: the container's
        # systemd cannot reap it, and its shutdown waits for it until its own time-out (also for what takes
        # SIGTERM slowly, such as an application whose helper is already gone). It is ended first, while its
        # parent (nsenter) is there to reap it; a parent that has not, within a bound, goes too.
        if alive "$lead" "$(cat "$dir/leader.start" 2>/dev/null || true)"; then
            local ns entered pid left
            ns=$(stat -L -c %i "/proc/$lead/ns/pid" 2>/dev/null || true)
            entered=$([ -z "$ns" ] || ps -e -o pid=,ppid=,pidns=,comm= | awk -v ns="$ns" -v lead="$lead" '
                { pidns[$1] = $3; parent[$1] = $2; comm[$1] = $4 }
                END {
                    for (p in pidns)
                        if (pidns[p] == ns && p != lead && comm[parent[p]] == "nsenter") print p, parent[p]
                }')
            if [ -n "$entered" ]; then
                awk '{ print $1 }' <<<"$entered" | xargs -r kill -KILL 2>/dev/null || true
                until=$((SECONDS + 3))
                while [ "$SECONDS" -lt "$until" ]; do
                    left=
                    for pid in $(awk '{ print $1 }' <<<"$entered"); do [ -e "/proc/$pid" ] && left=1; done
                    [ -n "$left" ] || break
                    sleep 0.1
                done
                awk '{ print $2 }' <<<"$entered" | sort -u | xargs -r kill -KILL 2>/dev/null || true
            fi
        fi
        # A clean shutdown first (systemd-nspawn asks the container's systemd to power off).
        kill -TERM "$nspawn" 2>/dev/null || true
        # Bounds in seconds, not in rounds: on a busy machine each round takes longer.
        until=$((SECONDS + 20))
        while [ "$SECONDS" -lt "$until" ] && alive "$nspawn" "$(cat "$dir/nspawn.start")"; do sleep 0.1; done
        alive "$nspawn" "$(cat "$dir/nspawn.start")" && {
            say "$name: no shutdown within 20 s: killed"
            kill -KILL "$nspawn" 2>/dev/null || true
        }
    fi
    # The container's PID namespace ends with its first process, and every process in it with that.
    if alive "$lead" "$(cat "$dir/leader.start" 2>/dev/null || true)"; then
        kill -KILL "$lead" 2>/dev/null || true
        until=$((SECONDS + 10))
        while [ "$SECONDS" -lt "$until" ] && alive "$lead" "$(cat "$dir/leader.start")"; do sleep 0.1; done
    fi
    if [ -f "$dir/watch" ]; then
        local watch
        watch=$(cat "$dir/watch")
        [ "$watch" != "$$" ] && alive "$watch" "$(cat "$dir/watch.start" 2>/dev/null || true)" &&
            kill -TERM "$watch" 2>/dev/null || true
    fi
    # Mounts below the record, deepest first (none left when an earlier tear-down got that far).
    findmnt -rn -o TARGET | { grep -F "$dir/" || true; } | sort -r | while read -r target; do
        umount "$target" 2>/dev/null || umount -l "$target" || true
    done
    # The container's cgroups, once nothing runs in them (the deepest first).
    if [ -f "$dir/cgroups" ]; then
        local cgroup
        while read -r cgroup; do
            [ -d "$cgroup" ] || continue
            find "$cgroup" -depth -type d -exec rmdir {} + 2>/dev/null || true
            [ ! -d "$cgroup" ] || say "$name: $cgroup is still in use"
            # The folder of all containers' cgroups, once no other container's is there.
            rmdir "$(dirname "$cgroup")" 2>/dev/null || true
        done <"$dir/cgroups"
    fi
    if [ -f "$dir/netns" ]; then
        ip netns delete "$(cat "$dir/netns")" 2>/dev/null || true
    fi
    rm -rf "/run/systemd/nspawn/propagate/$name"
    rm -rf "$dir"
    say "$name: removed in $((SECONDS - began)) s"
}

clean() {
    local dir name
    [ -d "$records" ] || return 0
    for dir in "$records"/*/; do
        [ -d "$dir" ] || continue
        name=$(basename "$dir")
        if ! alive "$(cat "$dir/owner" 2>/dev/null || true)" "$(cat "$dir/owner.start" 2>/dev/null || true)"; then
            say "removing $name, left by a test program that ended"
            teardown "$name"
        fi
    done
    rmdir "$records" 2>/dev/null || true
}

# Waits in the background until the owner ends, then tears the container down (a test program killed by
# SIGKILL or by ctest's timeout runs no clean-up of its own). A session of its own: a signal to the test's
# process group does not reach it.
watch() {
    local name=$1 dir=$records/$1 owner start
    owner=$(cat "$dir/owner") start=$(cat "$dir/owner.start")
    trap 'exit 0' TERM
    while [ -d "$dir" ] && alive "$owner" "$start"; do sleep 1; done
    [ -d "$dir" ] && teardown "$name"
    rmdir "$records" 2>/dev/null || true
}

boot() {
    local name=$1 netns="" owner=$PPID binds=() dir root state until lead hierarchies cgroup file
    shift
    while [ $# -gt 0 ]; do
        case $1 in
        --netns) netns=$2; shift 2 ;;
        --owner) owner=$2; shift 2 ;;
        --bind-ro) binds+=("--bind-ro=$2"); shift 2 ;;
        --bind) binds+=("--bind=$2"); shift 2 ;;
        --overlay) binds+=("--overlay=$2"); shift 2 ;;
        *) die "boot: unknown option $1" ;;
        esac
    done
    [[ $name =~ ^[a-z0-9][a-z0-9-]{0,40}$ ]] || die "boot: bad name $name"
    [ -n "$netns" ] && [ -e "/run/netns/$netns" ] || die "boot: needs --netns with a namespace of ip netns"
    clean
    dir=$records/$name
    [ -e "$dir" ] && die "boot: $name is already booted"
    mkdir -p "$dir"
    echo "$owner" >"$dir/owner"
    start_time "$owner" >"$dir/owner.start"
    setsid "$0" watch "$name" </dev/null >/dev/null 2>&1 &
    echo $! >"$dir/watch"
    start_time $! >"$dir/watch.start"

    # A cgroup of its own in each hierarchy systemd uses: systemd-nspawn puts the container's systemd in
    # "payload" below its own cgroup, which here (no service manager) is the caller's. Two containers booted
    # from the same cgroup shared that tree, and a unit of one ended with 219/CGROUP while the other booted.
    local procs=() hierarchy own
    if [ "$(stat -f -c %T /sys/fs/cgroup)" = cgroup2fs ]; then
        hierarchies=(/sys/fs/cgroup::)
    else
        hierarchies=(/sys/fs/cgroup/systemd:name=systemd: /sys/fs/cgroup/unified::)
    fi
    for hierarchy in "${hierarchies[@]}"; do
        own=$(grep -m1 "^[0-9]*:${hierarchy#*:}" /proc/self/cgroup | cut -d: -f3-) || continue
        [ -d "${hierarchy%%:*}" ] || continue
        cgroup=${hierarchy%%:*}${own%/}/hv-systemd-tests/$name
        mkdir -p "$cgroup" && echo "$cgroup" >>"$dir/cgroups" && procs+=("$cgroup/cgroup.procs") ||
            say "$name: no cgroup of its own in ${hierarchy%%:*}"
    done
    mkdir "$dir/layer" "$dir/root"
    mount -t tmpfs -o mode=0755 tmpfs "$dir/layer"
    mkdir "$dir/layer/upper" "$dir/layer/work"
    mount -t overlay overlay -o "lowerdir=/,upperdir=$dir/layer/upper,workdir=$dir/layer/work" "$dir/root"
    root=$dir/root
    # What a desktop machine would not have, or what would only cost time here: a container's policy-rc.d
    # (which forbids maintainer scripts to start or stop services), and the services and timers this machine
    # enables, except strongSwan's starter (a desktop with strongSwan runs it).
    rm -f "$root/usr/sbin/policy-rc.d"
    for link in "$root"/etc/systemd/system/multi-user.target.wants/* "$root"/etc/systemd/system/timers.target.wants/*; do
        [ -L "$link" ] || continue
        case $(basename "$link") in
        strongswan-starter.service | strongswan.service) ;;
        *) rm -f "$link" ;;
        esac
    done
    # A sanitizer build's programs need their options in the services that run them (the leak check cannot
    # stop a sandboxed service's threads): HV_CONTAINER_SERVICE_ENVIRONMENT, when set, is every service's.
    if [ -n "${HV_CONTAINER_SERVICE_ENVIRONMENT:-}" ]; then
        mkdir -p "$root/etc/systemd/system.conf.d"
        printf '[Manager]\nDefaultEnvironment=%s\n' "$HV_CONTAINER_SERVICE_ENVIRONMENT" \
            >"$root/etc/systemd/system.conf.d/hv-test-environment.conf"
    fi

    (
        for file in "${procs[@]}"; do echo "$BASHPID" >"$file"; done
        exec systemd-nspawn -D "$root" -M "$name" --register=no --keep-unit --link-journal=no --resolv-conf=off \
            --timezone=off --network-namespace-path="/run/netns/$netns" --capability=CAP_NET_ADMIN \
            --bind=/dev/net/tun "${binds[@]}" --console=passive -b
    ) </dev/null >"$dir/boot.log" 2>&1 &
    echo $! >"$dir/nspawn"
    start_time $! >"$dir/nspawn.start"
    # The container's first process: systemd-nspawn's child, once it runs systemd.
    until=$((SECONDS + 60))
    while [ "$SECONDS" -lt "$until" ]; do
        for lead in $(pgrep -P "$(cat "$dir/nspawn")" || true); do
            if [ "$(readlink "/proc/$lead/exe" 2>/dev/null)" = /usr/lib/systemd/systemd ]; then
                echo "$lead" >"$dir/leader"
                start_time "$lead" >"$dir/leader.start"
                break 2
            fi
        done
        kill -0 "$(cat "$dir/nspawn")" 2>/dev/null || break
        sleep 0.1
    done
    [ -s "$dir/leader" ] || { cat "$dir/boot.log" >&2; teardown "$name"; die "boot: $name: systemd did not start"; }
    # Bounded: a busy machine takes longer, a broken boot never ends. Until the container's systemd has set up
    # its private bus, systemctl gets no answer: asked again.
    until=$((SECONDS + 120))
    while [ "$SECONDS" -lt "$until" ]; do
        state=$(timeout $((until - SECONDS + 1)) nsenter -t "$(leader "$name")" -a systemctl is-system-running --wait 2>>"$dir/boot.log" || true)
        case $state in starting | initializing | "") sleep 0.5 ;; *) break ;; esac
        alive "$(leader "$name")" "$(cat "$dir/leader.start")" || break
    done
    case $state in
    running | degraded) ;;
    *)
        cat "$dir/boot.log" >&2
        teardown "$name"
        die "boot: $name: the system did not come up (${state:-no answer})"
        ;;
    esac
    # A container with a network of its own may set that network's sysctls (ip_forward, for a router in it):
    # systemd-nspawn makes /proc/sys/net writable for --private-network, not for a namespace joined by path.
    nsenter -t "$(leader "$name")" -m sh -c \
        'mount --bind /proc/sys/net /proc/sys/net && mount -o remount,bind,rw /proc/sys/net' ||
        say "$name: /proc/sys/net stays read-only"
    say "$name: systemd $(nsenter -t "$(leader "$name")" -a systemctl --version | head -1 | cut -d' ' -f2) is $state after ${SECONDS}s"
    if [ "$state" = degraded ]; then
        nsenter -t "$(leader "$name")" -a systemctl --failed --no-legend --plain >&2 || true
    fi
}

in_container() {
    local name=$1 lead
    shift
    lead=$(leader "$name")
    [ -n "$lead" ] || die "$name is not booted"
    nsenter -t "$lead" -a env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"
}

command=${1:-}
shift || true
case $command in
available) available ;;
boot) boot "$@" ;;
exec) in_container "$@" ;;
run)
    name=$1
    shift
    in_container "$name" systemd-run --quiet --pipe --wait --collect --service-type=exec "$@"
    ;;
stop) teardown "$1"; rmdir "$records" 2>/dev/null || true ;;
clean) clean ;;
watch) watch "$1" ;;
*) die "usage: container.sh available|boot|exec|run|stop|clean ..." ;;
esac
