#!/bin/sh
# Runs a test program with a /var/run/wireguard of its own: a tmpfs in a private mount namespace, which every
# wireguard-go the program starts shares with it. Tests running at the same time then never see each other's
# device control sockets. Without root (or unshare) the program runs as it is.
#
#   private-wireguard-dir.sh PROGRAM [ARGUMENTS...]
if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null 2>&1; then
  exec unshare --mount --propagation private sh -c \
    'mkdir -p /var/run/wireguard && mount -t tmpfs -o mode=0755 tmpfs /var/run/wireguard && exec "$@"' sh "$@"
fi
exec "$@"
