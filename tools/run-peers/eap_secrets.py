#!/usr/bin/python3
"""Keeps the IKEv2 responder's EAP secrets equal to the sign-ins the service emulator hands out.

    eap_secrets.py --sign-ins FILE --secrets CONF --swanctl-conf CONF --uri URI

FILE holds one "USER SECRET" line per sign-in and ends with a line "end" once complete (the emulator rewrites
it in place). Whenever a complete version differs from the last one loaded, CONF gets a swanctl "secrets"
section of its lines and charon reloads its credentials (`swanctl --load-creds --clear`). Lines that are not
two plain tokens are skipped: the file is written by another user. Prints "listening" once it follows FILE.
"""
import argparse
import re
import subprocess
import sys
import time

PLAIN = re.compile(r"^[A-Za-z0-9._~+/=@-]{1,256}$")


def complete_lines(path):
    try:
        with open(path) as f:
            lines = f.read().split("\n")
    except OSError:
        return None
    if "end" not in lines:
        return None
    return lines[: lines.index("end")]


def secrets_section(lines):
    out = ["secrets {"]
    for number, line in enumerate(lines):
        words = line.split(" ")
        if len(words) != 2 or not all(PLAIN.match(w) for w in words):
            sys.stderr.write("skipped line %d: not a user and a secret\n" % (number + 1))
            continue
        out.append('  eap-%d { id = "%s"\n          secret = "%s" }' % (number, words[0], words[1]))
    out.append("}")
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser()
    for name in ("--sign-ins", "--secrets", "--swanctl-conf", "--uri"):
        parser.add_argument(name, required=True)
    args = parser.parse_args()
    loaded = None
    print("listening", flush=True)
    while True:
        lines = complete_lines(args.sign_ins)
        if lines is not None and lines != loaded:
            with open(args.secrets, "w") as out:
                out.write(secrets_section(lines))
            done = subprocess.run(["swanctl", "--load-creds", "--clear", "--noprompt", "--file", args.swanctl_conf,
                                   "--uri", args.uri], capture_output=True, text=True)
            if done.returncode == 0:
                loaded = lines
                print("loaded %d sign-ins" % len(lines), flush=True)
            else:
                sys.stderr.write("swanctl failed: %s\n" % (done.stderr.strip() or done.stdout.strip()))
        time.sleep(0.2)


if __name__ == "__main__":
    main()
