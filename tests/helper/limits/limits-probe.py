#!/usr/bin/python3 -B
# Stands in for the helper under unit-launcher, with the helper's arguments: prints what this process may
# do, one "name value" line each. Every file it manages to write is removed at once.
import ctypes
import mmap
import os
import socket
import sys

args = dict(zip(sys.argv[1::2], sys.argv[2::2]))


def report(name, value):
    print(name, value, flush=True)


def attempt(name, action):
    try:
        action()
        report(name, "yes")
    except OSError as error:
        report(name, "no:" + (os.strerror(error.errno) if error.errno else str(error)))


def write(path):
    def action():
        existed = os.path.exists(path)
        os.close(os.open(path, os.O_WRONLY | os.O_APPEND | (0 if existed else os.O_CREAT), 0o600))
        if not existed:
            os.remove(path)
    return action


status = dict(line.split(":", 1) for line in open("/proc/self/status").read().splitlines())
for key in ("CapBnd", "CapEff", "CapInh", "CapAmb", "NoNewPrivs", "Seccomp"):
    report(key, status[key].strip())
report("umask", "%04o" % os.umask(0o077))
report("listen", "%s %s" % (os.environ.get("LISTEN_FDS"), os.environ.get("LISTEN_PID") == str(os.getpid())))
report("fd3", "socket" if os.path.exists("/proc/self/fd/3") and
       os.readlink("/proc/self/fd/3").startswith("socket:") else "none")

probe = ".hv-limits-probe-%d" % os.getpid()
state_folder = os.path.dirname(args["--state"])
resolv_conf = args["--resolv-conf"]
attempt("write-usr", write("/usr/" + probe))
attempt("write-etc", write("/etc/" + probe))
attempt("write-var-lib", write("/var/lib/" + probe))
attempt("write-run", write("/run/" + probe))
attempt("write-tmp", write("/tmp/" + probe))
attempt("write-state", write(os.path.join(state_folder, probe)))
attempt("write-resolv-conf", write(resolv_conf))
attempt("write-beside-resolv-conf", write(os.path.join(os.path.dirname(resolv_conf), probe)))
attempt("write-proc-sys-net", write("/proc/sys/net/ipv4/ip_forward"))
attempt("write-proc-sys-kernel", write("/proc/sys/kernel/hostname"))
report("state-folder", "%04o" % (os.stat(state_folder).st_mode & 0o7777))
report("devices", " ".join(sorted(os.listdir("/dev"))))
report("tun", "yes" if os.path.exists("/dev/net/tun") else "no")
report("tmp", " ".join(sorted(os.listdir("/tmp"))))
report("home", " ".join(os.listdir("/home")) if os.path.isdir("/home") else "")
for name in ("AF_INET", "AF_INET6", "AF_UNIX", "AF_NETLINK", "AF_PACKET"):
    kind = socket.SOCK_RAW if name in ("AF_NETLINK", "AF_PACKET") else socket.SOCK_DGRAM
    attempt("socket-" + name, lambda: socket.socket(getattr(socket, name), kind).close())
attempt("mmap-wx", lambda: mmap.mmap(-1, 4096, prot=mmap.PROT_WRITE | mmap.PROT_EXEC).close())
attempt("mmap-w", lambda: mmap.mmap(-1, 4096, prot=mmap.PROT_WRITE | mmap.PROT_READ).close())


def unshare_network():
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(0x40000000) != 0:
        raise OSError(ctypes.get_errno(), "unshare")


attempt("unshare-net", unshare_network)
attempt("setaffinity", lambda: os.sched_setaffinity(0, os.sched_getaffinity(0)))
attempt("chmod-setuid", lambda: os.chmod(resolv_conf, 0o4644))
