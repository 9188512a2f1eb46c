#!/usr/bin/env python3
"""Idle media connections: starts the service (console mode, a home of its
own), holds COUNT connections to its media port 8888 that never send a byte,
and reports the service's processor use over 5 idle seconds, its threads and
resident memory, and how long a discovery datagram and a fresh HTTP request
take meanwhile.

    idle_media_bench.py <mavora-service> [COUNT]   (default 500)

Uses the fixed ports 1999, 8888 and 2888: run it when no service is running.
"""
import os
import socket
import subprocess
import sys
import tempfile
import time


def status(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def discovery_ms():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(5)
    start = time.monotonic()
    s.sendto(b"req:getsvrinfo x", ("127.0.0.1", 1999))
    s.recvfrom(2048)
    s.close()
    return (time.monotonic() - start) * 1000


def http_ms():
    start = time.monotonic()
    c = socket.create_connection(("127.0.0.1", 2888), timeout=30)
    c.sendall(b"GET /a.mp4 HTTP/1.1\r\n\r\n")
    got = b""
    while len(got) < 1000:
        chunk = c.recv(65536)
        if not chunk:
            break
        got += chunk
    c.close()
    return (time.monotonic() - start) * 1000


def main():
    program = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 500
    home = tempfile.mkdtemp(prefix="mavora-idle-")
    os.makedirs(home + "/DOZudevuve")
    with open(home + "/DOZudevuve/a.mp4", "wb") as f:
        f.write(b"a" * 1000)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/.config", XDG_RUNTIME_DIR=home + "/run")
    env.pop("NOTIFY_SOCKET", None)
    service = subprocess.Popen([program, "-debug"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(100):
            try:
                discovery_ms()
                break
            except OSError:
                time.sleep(0.1)
        hz = os.sysconf("SC_CLK_TCK")
        base = {"threads": status(service.pid, "Threads"), "rss": status(service.pid, "VmRSS")}
        quiet_before = [discovery_ms() for _ in range(5)]
        held = []
        for i in range(count):
            s = socket.socket()
            s.bind(("127.0.0.%d" % (2 + i // 30), 0))  # under the per-address cap
            s.connect(("127.0.0.1", 8888))
            held.append(s)
        time.sleep(3)
        ticks, start = cpu_ticks(service.pid), time.monotonic()
        time.sleep(5)
        cpu = (cpu_ticks(service.pid) - ticks) / hz / (time.monotonic() - start)
        print("idle media connections  %d" % len(held))
        print("threads                 %d -> %d" % (base["threads"], status(service.pid, "Threads")))
        print("resident memory         %d kB -> %d kB" % (base["rss"], status(service.pid, "VmRSS")))
        print("CPU while idle          %.2f %% of one core" % (cpu * 100))
        print("discovery               %.2f ms before, %.2f ms while held (median of 5)" %
              (sorted(quiet_before)[2], sorted(discovery_ms() for _ in range(5))[2]))
        print("fresh HTTP request      %.2f ms while held (median of 5)" % sorted(http_ms() for _ in range(5))[2])
        for s in held:
            s.close()
    finally:
        service.terminate()
        service.wait(10)
        subprocess.run(["rm", "-rf", home])


if __name__ == "__main__":
    main()
