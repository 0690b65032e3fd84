"""The processes of a lab: the ip command, the servers' start-up handshake, ending them."""

import json
import os
import select
import subprocess
import time


class Failure(Exception):
    pass


def ip(*args, json_out=True, stdin=None):
    done = subprocess.run(["ip", *(["-j"] if json_out else []), *args], input=stdin, text=True,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if done.returncode != 0:
        raise Failure("ip %s: %s" % (" ".join(args), done.stderr.strip()))
    return json.loads(done.stdout or "[]") if json_out else done.stdout


def running(pid):
    """True unless the process is gone; a killed server stays a zombie until reaped."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except (OSError, IndexError):
        return False


def end(pids, sig):
    for pid in pids:
        try:
            os.kill(pid, sig)
        except OSError:
            pass


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def tail(path, lines=3):
    try:
        with open(path) as f:
            return " ".join(f.read().splitlines()[-lines:])
    except OSError:
        return ""


def wait_ready(name, ready, log, seconds=3.0):
    deadline = time.monotonic() + seconds
    said = b""
    while time.monotonic() < deadline:
        if select.select([ready], [], [], max(0.0, deadline - time.monotonic()))[0]:
            chunk = os.read(ready, 64)
            said += chunk
            if not chunk or b"ready" in said:
                break
    os.close(ready)
    if b"ready" not in said:
        raise Failure("server on %s did not start: %s" % (name, tail(log)))


def tell_ready(told):
    """A server's word to wait_ready that it listens: the descriptor its starter passed, closed."""
    os.write(told, b"ready\n")
    os.close(told)


def link_local(ifname="eth0", seconds=2.0):
    """(address, interface index) of ifname's IPv6 link-local address, waiting up to seconds for it
    to appear once the link is up; (None, index) when it does not."""
    import socket

    index = socket.if_nametoindex(ifname)
    deadline = time.monotonic() + seconds
    while True:
        try:
            with open("/proc/net/if_inet6") as f:
                for line in f:
                    fields = line.split()
                    if len(fields) == 6 and fields[5] == ifname and fields[0].startswith("fe80"):
                        return socket.inet_ntop(socket.AF_INET6, bytes.fromhex(fields[0])), index
        except OSError:
            pass
        if time.monotonic() >= deadline:
            return None, index
        time.sleep(0.05)
