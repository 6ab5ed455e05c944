#!/usr/bin/python3
"""The key registration of a local WireGuard server, as a VPN server answers it at "/addKey".

    addkey_server.py --listen HOST:PORT --cert FILE --key FILE --netns NAME --device DEV
                     --server-key BASE64 --port UDPPORT --network 10.77.0

GET /addKey?pubkey=KEY (HTTPS, any Basic credentials) adds KEY as a peer of DEV in the network namespace
NAME with the next free address of the network, and answers the server's key, port and the peer's address.
Prints "listening" once it accepts connections.
"""
import argparse
import base64
import binascii
import json
import ssl
import subprocess
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def main():
    parser = argparse.ArgumentParser()
    for name in ("--listen", "--cert", "--key", "--netns", "--device", "--server-key", "--port", "--network"):
        parser.add_argument(name, required=True)
    parser.add_argument("--dns", default="")
    args = parser.parse_args()
    lock = threading.Lock()
    peers = {}

    class Handler(BaseHTTPRequestHandler):
        def answer(self, status, payload):
            body = json.dumps(payload).encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            url = urllib.parse.urlsplit(self.path)
            keys = urllib.parse.parse_qs(url.query).get("pubkey", [])
            if url.path != "/addKey" or len(keys) != 1:
                return self.answer(404, {"status": "ERROR", "message": "unknown request"})
            key = keys[0]
            try:
                if len(base64.b64decode(key, validate=True)) != 32:
                    raise ValueError
            except (binascii.Error, ValueError):
                return self.answer(400, {"status": "ERROR", "message": "not a public key"})
            with lock:
                if key not in peers:
                    if len(peers) >= 250:
                        return self.answer(503, {"status": "ERROR", "message": "no free address"})
                    peers[key] = "%s.%d" % (args.network, len(peers) + 2)
                address = peers[key]
                # argv, never a shell: the key is the client's text.
                done = subprocess.run(["ip", "netns", "exec", args.netns, "wg", "set", args.device, "peer", key,
                                       "allowed-ips", address + "/32"], capture_output=True, text=True)
            if done.returncode != 0:
                sys.stderr.write("wg set failed: %s\n" % done.stderr.strip())
                return self.answer(500, {"status": "ERROR", "message": "could not add the key"})
            dns = [d for d in args.dns.split(",") if d]
            self.answer(200, {"status": "OK", "server_key": args.server_key, "server_port": int(args.port),
                              "peer_ip": address, "peer_pubkey": key, "dns_servers": dns})

        def log_message(self, fmt, *values):
            sys.stderr.write("addKey: " + (fmt % values) + "\n")

    host, port = args.listen.rsplit(":", 1)
    server = ThreadingHTTPServer((host, int(port)), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("listening", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
