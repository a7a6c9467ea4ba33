#!/usr/bin/env python3
"""Memory per idle keep-alive connection.

  idle_connections.py PORT PGID COUNT

Warms the server up, reads the resident set of every process in process group PGID, opens
COUNT connections to 127.0.0.1:PORT with one GET /health each (kept open, so each is an idle
keep-alive connection), reads the resident set again and checks that every connection still
answers. Prints: RESULT rss_before_kib rss_with_kib bytes_per_connection answered.
Every step has a time limit, so the run always ends by itself.
"""
import os
import resource
import socket
import sys
import time

REQUEST = b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
DEADLINE = time.monotonic() + 240


def rssKiB(pgid):
    total = 0
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[2]) != pgid:
                continue
            with open(f"/proc/{entry}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except (OSError, IndexError, ValueError):
            continue
    return total


def exchange(sock):
    """One GET /health; True when a whole 200 reply came back."""
    sock.sendall(REQUEST)
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(4096)
        if not chunk:
            return False
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    while len(rest) < length:
        chunk = sock.recv(4096)
        if not chunk:
            return False
        rest += chunk
    return head.startswith(b"HTTP/1.1 200")


def connect(port):
    sock = socket.create_connection(("127.0.0.1", port), timeout=5)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return sock


def main():
    port, pgid, count = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = count + 256
    if soft < want:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(want, hard) if hard != resource.RLIM_INFINITY else want, hard))
    # Warm-up: every server thread has served a connection before the first reading.
    for _ in range(64):
        with connect(port) as s:
            for _ in range(4):
                exchange(s)
    time.sleep(1)
    before = rssKiB(pgid)
    socks = []
    for _ in range(count):
        if time.monotonic() > DEADLINE:
            break
        s = connect(port)
        if not exchange(s):
            s.close()
            break
        socks.append(s)
    time.sleep(2)
    after = rssKiB(pgid)
    answered = 0
    for s in socks:
        if time.monotonic() > DEADLINE:
            break
        try:
            answered += exchange(s)
        except OSError:
            pass
    for s in socks:
        s.close()
    opened = len(socks)
    perConnection = (after - before) * 1024 // opened if opened else 0
    print(f"RESULT {before} {after} {perConnection} {answered}/{count}")


if __name__ == "__main__":
    main()
