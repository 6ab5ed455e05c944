#!/usr/bin/python3
"""A stand-in for systemd in the package lifecycle test, whose machine runs no service manager.

Installed there as /usr/bin/systemctl, it answers what the package's maintainer scripts and install script
ask of systemctl. Enabling and disabling are systemctl's own work on the unit files (the real program,
offline: SYSTEMCTL_REAL with --root=/). Starting a socket unit starts an activator that listens where the
installed unit says (ListenStream, SocketMode, SocketGroup) and, on the first connection or when the service
is started, runs the installed service's ExecStart with the listening socket as descriptor 3 (LISTEN_FDS),
as systemd does; stopping the socket stops the service too (the service Requires= it) and removes the
socket file. The units' sandboxing settings are not applied here. Every call is logged to
/run/standin/calls. Only the units named on the command line are handled; others are refused.
"""
import grp
import os
import select
import signal
import socket
import subprocess
import sys
import time

STATE = "/run/standin"


def unit_settings(unit):
    """The settings of a unit file, found where systemd looks (a copy in /etc hides the package's)."""
    settings = {}
    folders = ["/etc/systemd/system", "/usr/lib/systemd/system"]
    path = next((f"{d}/{unit}" for d in folders if os.path.exists(f"{d}/{unit}")), f"{folders[-1]}/{unit}")
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line or line[0] in "#;[" or "=" not in line:
                continue
            key, value = line.split("=", 1)
            settings[key.strip()] = value.strip()
    return settings


def pid_of(unit):
    try:
        with open(f"{STATE}/{unit}.pid") as f:
            pid = int(f.read())
        os.kill(pid, 0)
        return pid
    except (OSError, ValueError):
        return None


def wait_gone(pid, seconds=20):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            os.kill(pid, 0)
        except OSError:
            return True
        time.sleep(0.05)
    return False


def stop(unit):
    pid = pid_of(unit)
    if pid is None:
        return
    os.kill(pid, signal.SIGTERM)
    if not wait_gone(pid):
        os.kill(pid, signal.SIGKILL)
        wait_gone(pid)


def activator(socket_unit):
    """Runs in the background for a started socket unit."""
    base = socket_unit[: -len(".socket")]
    sock = unit_settings(socket_unit)
    service_unit = base + ".service"
    command = unit_settings(service_unit)["ExecStart"].lstrip("-@:+!").split()
    path = sock["ListenStream"]
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    if os.path.exists(path):
        os.unlink(path)
    listener.bind(path)
    os.chown(path, 0, grp.getgrnam(sock.get("SocketGroup", "root")).gr_gid)
    os.chmod(path, int(sock.get("SocketMode", "0666"), 8))
    listener.listen(64)
    child = None
    start_now = False

    def on_start(*_):
        nonlocal start_now
        start_now = True

    def on_stop(*_):
        if child is not None and child.poll() is None:
            child.terminate()
            try:
                child.wait(20)
            except subprocess.TimeoutExpired:
                child.kill()
        os.unlink(path)  # RemoveOnStop=yes
        sys.exit(0)

    signal.signal(signal.SIGUSR1, on_start)
    signal.signal(signal.SIGTERM, on_stop)
    while True:
        if child is not None and child.poll() is not None:
            child = None
            os.unlink(f"{STATE}/{service_unit}.pid")
        waiting = False
        if child is None and not start_now:
            try:
                waiting = bool(select.select([listener], [], [], 0.1)[0])
            except InterruptedError:
                pass
        elif child is not None:
            time.sleep(0.05)
        if child is None and (waiting or start_now):
            fd = listener.fileno()

            def hand_over():
                os.dup2(fd, 3)
                os.set_inheritable(3, True)
                os.environ["LISTEN_FDS"] = "1"
                os.environ["LISTEN_PID"] = str(os.getpid())

            how = "on request" if start_now else "by a connection"
            start_now = False
            with open(f"{STATE}/{service_unit}.log", "a") as log:
                child = subprocess.Popen(command, preexec_fn=hand_over, pass_fds=(3,),
                                         stdin=subprocess.DEVNULL, stdout=log, stderr=log)
                log.write(f"stand-in: {service_unit} started, pid {child.pid}, {how}\n")
            with open(f"{STATE}/{service_unit}.pid", "w") as f:
                f.write(str(child.pid))


def start(unit):
    if unit.endswith(".socket"):
        if pid_of(unit) is not None:
            return
        process = subprocess.Popen([sys.executable, __file__, "--activator", unit], start_new_session=True,
                                   stdin=subprocess.DEVNULL)
        with open(f"{STATE}/{unit}.pid", "w") as f:
            f.write(str(process.pid))
        path = unit_settings(unit)["ListenStream"]
        deadline = time.monotonic() + 20
        while not os.path.exists(path) and time.monotonic() < deadline:
            time.sleep(0.05)
    else:
        socket_unit = unit[: -len(".service")] + ".socket"
        start(socket_unit)
        if pid_of(unit) is None:
            os.kill(pid_of(socket_unit), signal.SIGUSR1)
            deadline = time.monotonic() + 20
            while pid_of(unit) is None and time.monotonic() < deadline:
                time.sleep(0.05)


def main(argv):
    if argv[:1] == ["--activator"]:
        return activator(argv[1])
    os.makedirs(STATE, exist_ok=True)
    with open(f"{STATE}/calls", "a") as f:
        f.write("systemctl " + " ".join(argv) + "\n")
    words = [a for a in argv if a not in ("--quiet", "-q", "--no-block", "--system", "--")]
    now = "--now" in words
    words = [a for a in words if a != "--now"]
    if not words:
        return 2
    verb, units = words[0], words[1:]
    if any(not u.startswith("com.halvanelabs.halvanemac.") for u in units):
        print(f"systemctl stand-in: {' '.join(units)} is not a unit of this test", file=sys.stderr)
        return 1
    if verb == "daemon-reload":
        return 0
    if verb in ("enable", "disable", "is-enabled"):
        quiet = ["--quiet"] if verb != "is-enabled" else []
        status = subprocess.call([os.environ.get("SYSTEMCTL_REAL", "/run/standin/systemctl.real"),
                                  "--root=/", *quiet, verb, *units])
        if now and status == 0:
            for unit in units:
                (start if verb == "enable" else stop)(unit)
        return status
    if verb == "start":
        for unit in units:
            start(unit)
    elif verb == "stop":
        for unit in units:
            stop(unit)
    elif verb in ("restart", "try-restart"):
        for unit in units:
            if verb == "restart" or pid_of(unit) is not None:
                stop(unit)
                start(unit)
    elif verb == "is-active":
        return 0 if all(pid_of(u) is not None for u in units) else 3
    else:
        print(f"systemctl stand-in: {verb} is not handled", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
