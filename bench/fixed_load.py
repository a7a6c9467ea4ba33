#!/usr/bin/env python3
"""A fixed number of requests: CONNS keep-alive connections, each sending REQUESTS GET requests
for PATH one after another and reading every reply whole. Exits non-zero on a reply other than
200 or a connection that ends early.

  fixed_load.py PORT CONNS REQUESTS PATH

BENCH_ORIGIN, when set, is sent as every request's Origin header: a page of another origin.
"""
import asyncio
import os
import re
import sys


async def connection(port, requests, request):
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    for _ in range(requests):
        writer.write(request)
        head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), 60)
        if not head.startswith(b"HTTP/1.1 200"):
            raise RuntimeError(head.split(b"\r\n", 1)[0].decode(errors="replace"))
        match = re.search(rb"(?i)\r\ncontent-length: *(\d+)", head)
        await reader.readexactly(int(match.group(1)) if match else 0)
    writer.close()
    await writer.wait_closed()


async def main():
    port, conns, requests, path = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    origin = os.environ.get("BENCH_ORIGIN")
    fields = b"Origin: %s\r\n" % origin.encode() if origin else b""
    request = b"GET %s HTTP/1.1\r\nHost: bench\r\n%s\r\n" % (path.encode(), fields)
    await asyncio.gather(*(connection(port, requests, request) for _ in range(conns)))


asyncio.run(main())
