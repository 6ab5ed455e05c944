#!/usr/bin/python3
"""Chooses the run peer's networks among those this machine does not use.

    choose_network.py

Reads the IPv4 addresses of every link and the routes of every table (`ip -j`), and prints one line:
the link network (a /30: this machine takes its first address, the peer the second), the WireGuard tunnel's
network and the IKEv2 address pool (each a /24). A candidate is taken when it overlaps no address, no route,
no gateway and no name server of /etc/resolv.conf; routes shorter than /8 (default routes, a VPN's
half-defaults) cover everything and are not counted.
Exits 1 when every candidate collides.
"""
import ipaddress
import json
import subprocess
import sys

LINKS = ["192.0.2.0/30", "198.51.100.0/30", "203.0.113.0/30", "192.0.2.252/30", "198.51.100.252/30",
         "203.0.113.252/30", "100.127.255.252/30"]
TUNNELS = ["10.77.0.0/24", "10.78.0.0/24", "10.79.0.0/24", "10.177.0.0/24", "10.178.0.0/24",
           "172.30.77.0/24", "172.30.78.0/24"]


def ip_json(*args):
    done = subprocess.run(["ip", "-j", "-4", *args], capture_output=True, text=True, check=True)
    return json.loads(done.stdout or "[]")


def in_use():
    used = []
    for link in ip_json("addr", "show"):
        for info in link.get("addr_info", []):
            used.append(ipaddress.ip_network("%s/%s" % (info["local"], info["prefixlen"]), strict=False))
    for route in ip_json("route", "show", "table", "all"):
        if "gateway" in route:
            used.append(ipaddress.ip_network(route["gateway"] + "/32"))
        dst = route.get("dst", "default")
        if dst == "default":
            continue
        network = ipaddress.ip_network(dst if "/" in dst else dst + "/32", strict=False)
        if network.prefixlen >= 8:
            used.append(network)
    try:
        with open("/etc/resolv.conf") as resolv:
            for line in resolv:
                words = line.split()
                if len(words) >= 2 and words[0] == "nameserver":
                    try:
                        used.append(ipaddress.ip_network(words[1] + "/32"))
                    except ValueError:
                        pass  # an IPv6 server
    except OSError:
        pass
    return used


def first_free(candidates, used, count=1):
    free = []
    for text in candidates:
        candidate = ipaddress.ip_network(text)
        if not any(candidate.overlaps(other) for other in used):
            free.append(candidate)
            used.append(candidate)
            if len(free) == count:
                return free
    return None


def main():
    used = in_use()
    link = first_free(LINKS, used)
    tunnels = first_free(TUNNELS, used, 2)
    if not link or not tunnels:
        sys.stderr.write("every candidate network is in use on this machine\n")
        return 1
    print(link[0], tunnels[0], tunnels[1])
    return 0


if __name__ == "__main__":
    sys.exit(main())
