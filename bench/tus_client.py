#!/usr/bin/env python3
"""One resumable upload end to end, or the plain write it is compared with; prints seconds.

  tus_client.py upload PORT SIZE CHUNK     POST /tus, then PATCHes of CHUNK bytes on one
                                            keep-alive connection, until SIZE bytes are stored
  tus_client.py write PATH SIZE CHUNK      the same bytes written to PATH in CHUNK-sized writes
"""
import base64
import http.client
import os
import sys
import time


def payload(size):
    # Incompressible and the same in every round, made before the clock starts.
    return os.urandom(size)


def metadata(fields):
    return ",".join(f"{k} {base64.b64encode(v.encode()).decode()}" for k, v in fields.items())


def upload(port, data, chunk):
    conn = http.client.HTTPConnection("127.0.0.1", port)
    start = time.perf_counter()
    conn.request("POST", "/tus/", headers={
        "Tus-Resumable": "1.0.0",
        "Upload-Length": str(len(data)),
        "Upload-Metadata": metadata({"user": "bench", "session": "s1", "filename": "big.bin"}),
    })
    reply = conn.getresponse()
    reply.read()
    if reply.status != 201:
        sys.exit(f"creation answered {reply.status}")
    location = reply.getheader("Location")
    view = memoryview(data)
    for offset in range(0, len(data), chunk):
        conn.request("PATCH", location, body=view[offset:offset + chunk], headers={
            "Tus-Resumable": "1.0.0",
            "Upload-Offset": str(offset),
            "Content-Type": "application/offset+octet-stream",
        })
        reply = conn.getresponse()
        reply.read()
        if reply.status != 204:
            sys.exit(f"chunk at {offset} answered {reply.status}")
    elapsed = time.perf_counter() - start
    conn.close()
    return elapsed


def write(path, data, chunk):
    view = memoryview(data)
    start = time.perf_counter()
    with open(path, "wb") as f:
        for offset in range(0, len(data), chunk):
            f.write(view[offset:offset + chunk])
    return time.perf_counter() - start


def main():
    mode, target, size, chunk = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    data = payload(size)
    seconds = upload(int(target), data, chunk) if mode == "upload" else write(target, data, chunk)
    print(f"{seconds:.6f}")


if __name__ == "__main__":
    main()
