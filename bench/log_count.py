#!/usr/bin/env python3
"""A fixed number of requests for a request-log count: CONNS keep-alive connections, each
sending REQUESTS requests one after another for /count/<connection>/<request>, every reply read
before the connection closes. Afterwards the log must hold exactly CONNS x REQUESTS new lines,
each connection's in request order.

  log_count.py send PORT CONNS REQUESTS
  log_count.py check LOG FIRST_LINE CONNS REQUESTS    prints "lines ordered malformed"
"""
import asyncio
import re
import sys

LINE = re.compile(
    rb"^\d\d:\d\d:\d\d \| [ \d]{3} \| [^|]+ \| [\d.]+ \| [A-Z]+ \| (\S*) \| [^|]*$"
)


async def connection(port, index, requests):
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    for i in range(requests):
        writer.write(b"GET /count/%d/%d HTTP/1.1\r\nHost: bench\r\n\r\n" % (index, i))
        head = await reader.readuntil(b"\r\n\r\n")
        match = re.search(rb"(?i)\r\ncontent-length: *(\d+)", head)
        await reader.readexactly(int(match.group(1)) if match else 0)
    writer.close()
    await writer.wait_closed()


async def send(port, conns, requests):
    await asyncio.gather(*(connection(port, c, requests) for c in range(conns)))


def check(log, first, conns, requests):
    seen = {}
    lines = ordered_faults = malformed = 0
    with open(log, "rb") as f:
        for number, raw in enumerate(f, 1):
            if number < first:
                continue
            lines += 1
            match = LINE.match(raw.rstrip(b"\n"))
            if not match:
                malformed += 1
                continue
            parts = match.group(1).split(b"/")
            if len(parts) != 4 or parts[1] != b"count":
                continue
            c, i = int(parts[2]), int(parts[3])
            if seen.get(c, -1) != i - 1:
                ordered_faults += 1
            seen[c] = i
    complete = all(seen.get(c) == requests - 1 for c in range(conns))
    print(lines, 1 if ordered_faults == 0 and complete else 0, malformed)


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "send":
        asyncio.run(send(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])))
    elif len(sys.argv) == 6 and sys.argv[1] == "check":
        check(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
