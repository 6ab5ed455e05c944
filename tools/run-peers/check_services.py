#!/usr/bin/python3
"""A name server and a web server standing for the internet in check-peer.sh.

    check_services.py --address ADDRESS --cert FILE --key FILE

Answers every DNS query for an A record with ADDRESS (UDP port 53) and every HTTPS GET with "hello through
the peer" (port 443). Prints "listening" once both accept.
"""
import argparse
import socket
import ssl
import struct
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def dns(address):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((address, 53))
    answer_ip = socket.inet_aton(address)

    def serve():
        while True:
            query, asker = sock.recvfrom(512)
            if len(query) < 12:
                continue
            # The question ends after the name's zero byte and four bytes of type and class.
            end = query.index(b"\0", 12) + 5
            header = query[:2] + struct.pack(">HHHHH", 0x8180, 1, 1, 0, 0)
            record = b"\xc0\x0c" + struct.pack(">HHIH", 1, 1, 60, 4) + answer_ip
            sock.sendto(header + query[12:end] + record, asker)

    threading.Thread(target=serve, daemon=True).start()


def main():
    parser = argparse.ArgumentParser()
    for name in ("--address", "--cert", "--key"):
        parser.add_argument(name, required=True)
    args = parser.parse_args()
    dns(args.address)

    class Handler(BaseHTTPRequestHandler):
        def do_GET(self):
            body = b"hello through the peer\n"
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    server = ThreadingHTTPServer((args.address, 443), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("listening", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
