#!/usr/bin/python3
"""Adds a certificate to a PEM bundle of trusted certificates, or takes exactly that certificate out again.

    trust_bundle.py add BUNDLE CERT      appends CERT's PEM block (once)
    trust_bundle.py remove BUNDLE CERT   removes that block; the rest of the bundle stays as it is

The bundle is replaced atomically with its mode and owner kept, so a program reading it sees either version.
"""
import os
import sys
import tempfile


def block(cert):
    with open(cert) as f:
        text = f.read().strip()
    if not text.startswith("-----BEGIN CERTIFICATE-----") or not text.endswith("-----END CERTIFICATE-----"):
        raise SystemExit("trust_bundle: %s is not one PEM certificate" % cert)
    return text + "\n"


def replace(bundle, text):
    try:
        info = os.stat(bundle)
        mode, owner, group = info.st_mode & 0o7777, info.st_uid, info.st_gid
    except FileNotFoundError:
        mode, owner, group = 0o644, 0, 0
    fd, temporary = tempfile.mkstemp(dir=os.path.dirname(bundle), prefix=".trust-")
    try:
        with os.fdopen(fd, "w") as out:
            out.write(text)
        os.chown(temporary, owner, group)
        os.chmod(temporary, mode)
        os.rename(temporary, bundle)
    except BaseException:
        os.unlink(temporary)
        raise


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("add", "remove"):
        raise SystemExit(__doc__)
    command, bundle, cert = sys.argv[1:]
    ours = block(cert)
    try:
        with open(bundle) as f:
            text = f.read()
    except FileNotFoundError:
        text = ""
    if command == "add":
        if ours in text:
            return
        if text and not text.endswith("\n"):
            text += "\n"
        replace(bundle, text + ours)
    else:
        at = text.rfind(ours)
        if at < 0:
            return
        rest = text[:at] + text[at + len(ours):]
        if rest:
            replace(bundle, rest)
        else:
            os.unlink(bundle)


if __name__ == "__main__":
    main()
