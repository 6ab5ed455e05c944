#!/usr/bin/python3
"""A DNS relay for the tunnel's name servers: every UDP query to one of the listening addresses goes to the
upstream server and its answer back to the asker.

    dns_relay.py --listen ADDRESS[,ADDRESS...] --upstream ADDRESS
"""
import argparse
import selectors
import socket


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--listen", required=True)
    parser.add_argument("--upstream", required=True)
    args = parser.parse_args()
    selector = selectors.DefaultSelector()
    for address in args.listen.split(","):
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.bind((address, 53))
        selector.register(sock, selectors.EVENT_READ, "listen")
    pending = {}
    print("listening", flush=True)
    while True:
        for key, _ in selector.select():
            sock = key.fileobj
            if key.data == "listen":
                query, asker = sock.recvfrom(4096)
                upstream = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                upstream.sendto(query, (args.upstream, 53))
                selector.register(upstream, selectors.EVENT_READ, "upstream")
                pending[upstream] = (sock, asker)
            else:
                answer = sock.recv(4096)
                listener, asker = pending.pop(sock)
                selector.unregister(sock)
                sock.close()
                listener.sendto(answer, asker)


if __name__ == "__main__":
    main()
