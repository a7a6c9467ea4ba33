#!/usr/bin/env python3
"""Two quillbox instances over one shared docs/ (each on its own mount): races and hand-overs.

  shared_fs_race.py PORT_A PORT_B DOCS_A DOCS_B [--seconds N] [--only CASE,...]

DOCS_A and DOCS_B are the docs/ folders of the two instances as each one sees it (its own
mount of the shared volume). Every stored version is self-identifying: a first line with its
id, its length and the SHA-256 of the rest, which is generated from the id, so that any
received bytes can be checked against the version they claim to be. Prints one line per case
and closes with "N passed, M failed"; exits 1 when a case failed. SHARED_FS_DEBUG=1 prints
every failed connection on standard error.
"""
import argparse
import base64
import email.utils
import hashlib
import http.client
import json
import os
import random
import sys
import threading
import time

USER = "race"
SESSION = "s1"
BOUNDARY = "----quillbox-shared-fs-race"


# --- versions ----------------------------------------------------------------------------

def payloadOf(versionId, size):
    return random.Random(versionId).randbytes(size)


def makeVersion(versionId, size):
    payload = payloadOf(versionId, size)
    head = b"qbx %s %d %s\n" % (versionId.encode(), size, hashlib.sha256(payload).hexdigest().encode())
    return head + payload


def parseHead(data):
    """(version id, whole length) from a version's first line, or None."""
    end = data.find(b"\n", 0, 200)
    if not data.startswith(b"qbx ") or end < 0:
        return None
    try:
        _, versionId, size, _ = data[:end].decode().split(" ")
        return versionId, end + 1 + int(size)
    except ValueError:
        return None


def isWholeVersion(data, known):
    head = parseHead(data)
    if not head or head[0] not in known or len(data) != head[1]:
        return False
    end = data.index(b"\n")
    return hashlib.sha256(data[end + 1:]).hexdigest().encode() == data[4:end].split(b" ")[2]


def isPrefixOfVersion(data, known):
    head = parseHead(data)
    if not head or head[0] not in known or len(data) > head[1]:
        return False
    return makeVersion(head[0], head[1] - data.index(b"\n") - 1).startswith(data)


# --- requests ------------------------------------------------------------------------------

class Client:
    """One keep-alive connection to one instance, opened again after a failure."""

    def __init__(self, port):
        self.port = port
        self.conn = None

    def request(self, method, target, body=None, headers=None):
        """(status, headers, body); status None and body the bytes received when the reply was cut."""
        if self.conn is None:
            self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            self.conn.request(method, target, body=body, headers=headers or {})
            reply = self.conn.getresponse()
            try:
                data = reply.read()
            except http.client.IncompleteRead as cut:
                self.close()
                return None, reply, cut.partial
            if reply.getheader("Connection", "").lower() == "close":
                self.close()
            return reply.status, reply, data
        except (OSError, http.client.HTTPException) as error:
            self.close()
            if os.environ.get("SHARED_FS_DEBUG"):
                print(f"{method} {target} on :{self.port}: {type(error).__name__}: {error}", file=sys.stderr)
            return None, None, b""

    def close(self):
        if self.conn is not None:
            self.conn.close()
            self.conn = None


def uploadBody(name, content):
    parts = []
    for field, value in (("user", USER), ("session", SESSION)):
        parts.append(f'--{BOUNDARY}\r\nContent-Disposition: form-data; name="{field}"\r\n\r\n{value}\r\n'.encode())
    parts.append(f'--{BOUNDARY}\r\nContent-Disposition: form-data; name="documents"; filename="{name}"\r\n'
                 'Content-Type: application/octet-stream\r\n\r\n'.encode())
    parts.append(content)
    parts.append(f"\r\n--{BOUNDARY}--\r\n".encode())
    return b"".join(parts)


def upload(client, name, content):
    return client.request("POST", "/upload", uploadBody(name, content),
                          {"Content-Type": "multipart/form-data; boundary=" + BOUNDARY})


def downloadTarget(name):
    return f"/downloadattachment?id={USER}&session={SESSION}&filename={name}"


def listing(client):
    status, _, body = client.request("POST", "/loadattachments", json.dumps({"id": USER, "session": SESSION}),
                                     {"Content-Type": "application/json"})
    if status != 200:
        return None
    try:
        return json.loads(body)
    except ValueError:
        return None


def tusMetadata(name):
    fields = {"user": USER, "session": SESSION, "filename": name}
    return ",".join(f"{k} {base64.b64encode(v.encode()).decode()}" for k, v in fields.items())


def tusCreate(client, name, length):
    status, reply, _ = client.request("POST", "/tus/", headers={
        "Tus-Resumable": "1.0.0", "Upload-Length": str(length), "Upload-Metadata": tusMetadata(name)})
    return reply.getheader("Location") if status == 201 else None


def tusPatch(client, location, offset, chunk):
    status, _, _ = client.request("PATCH", location, chunk, {
        "Tus-Resumable": "1.0.0", "Upload-Offset": str(offset),
        "Content-Type": "application/offset+octet-stream"})
    return status


def tusUpload(client, name, content, chunk=4 * 1024 * 1024):
    location = tusCreate(client, name, len(content))
    if not location:
        return False
    for offset in range(0, len(content), chunk):
        if tusPatch(client, location, offset, content[offset:offset + chunk]) != 204:
            return False
    return True


# --- cases ---------------------------------------------------------------------------------

class Tally:
    def __init__(self):
        self.lock = threading.Lock()
        self.counts = {}
        self.examples = {}

    def add(self, key, example=None):
        with self.lock:
            self.counts[key] = self.counts.get(key, 0) + 1
            if example and key not in self.examples:
                self.examples[key] = example

    def get(self, key):
        return self.counts.get(key, 0)

    def text(self):
        return ", ".join(f"{k} {v}" for k, v in sorted(self.counts.items()))


def raceReplacements(ports, seconds, name="shared.bin", writers=8, readers=4,
                     sizes=(10_000, 1_000_000), large=False):
    """Writers replace one name through both instances while readers download and list it."""
    known = set()
    knownLock = threading.Lock()
    tally = Tally()
    first = makeVersion("seed-0", 10_000)
    known.add("seed-0")
    if upload(Client(ports[0]), name, first)[0] != 200:
        return False, "the first upload failed"
    deadline = time.monotonic() + seconds

    def writer(index):
        client = Client(ports[index % 2])
        rng = random.Random(index)
        seq = 0
        while time.monotonic() < deadline:
            seq += 1
            versionId = f"w{index}-{seq}"
            content = makeVersion(versionId, rng.randint(*sizes))
            with knownLock:
                known.add(versionId)
            if large:
                ok = tusUpload(client, name, content)
            else:
                ok = upload(client, name, content)[0] == 200
            tally.add("uploads stored" if ok else "uploads failed")
        client.close()

    def reader(index):
        client = Client(ports[index % 2])
        while time.monotonic() < deadline:
            status, reply, body = client.request("GET", downloadTarget(name))
            with knownLock:
                versions = set(known)
            if status == 200 and isWholeVersion(body, versions):
                tally.add("whole downloads")
            elif status is None and reply is not None and isPrefixOfVersion(body, versions):
                # Streamed and cut by a closed connection: allowed for a large file only.
                tally.add("cut and closed" if large else "cut downloads",
                          f"{len(body)} bytes of {reply.getheader('Content-Length')}")
                if large:
                    resumeCut(client, name, body, reply, versions, tally)
            elif status is None:
                tally.add("failed connections")
            elif status == 200:
                tally.add("wrong bytes", f"{len(body)} bytes: {body[:60]!r}")
            else:
                tally.add(f"status {status}", body[:80].decode(errors="replace"))
            names = listing(client)
            if names is None or any(n.startswith(" ") for n in names) or name not in names:
                tally.add("bad listings", repr(names))
        client.close()

    threads = [threading.Thread(target=writer, args=(i,)) for i in range(writers)]
    threads += [threading.Thread(target=reader, args=(i,)) for i in range(readers)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    bad = [k for k in tally.counts if k not in ("uploads stored", "whole downloads", "cut and closed",
                                                "resumed whole", "restarted whole")]
    detail = tally.text()
    for key in bad:
        if key in tally.examples:
            detail += f"; {key}, e.g. {tally.examples[key]}"
    ok = not bad and tally.get("whole downloads") > 0 and tally.get("uploads stored") > 0
    return ok, detail


def resumeCut(client, name, received, reply, versions, tally):
    """A client's retry after a cut: the rest of the same version (206) or the new one (200)."""
    modified = reply.getheader("Last-Modified")
    headers = {}
    # A modification date is a strong validator only when it lies a second or more before the
    # reply's Date: two versions stored within one second share it.
    try:
        strong = (email.utils.parsedate_to_datetime(reply.getheader("Date"))
                  - email.utils.parsedate_to_datetime(modified)).total_seconds() >= 1
    except (TypeError, ValueError):
        strong = False
    if strong:
        headers = {"Range": f"bytes={len(received)}-", "If-Range": modified}
    status, _, body = client.request("GET", downloadTarget(name), headers=headers)
    if status == 206 and isWholeVersion(received + body, versions):
        tally.add("resumed whole")
    elif status == 200 and isWholeVersion(body, versions):
        tally.add("restarted whole")
    elif status is None:
        tally.add("cut again")
    else:
        tally.add("resumed wrong", f"status {status}, {len(body)} bytes")


def racingUploads(ports, rounds=20):
    """Two uploads of one name at once, one through each instance: the file is one of them."""
    client = [Client(ports[0]), Client(ports[1])]
    for r in range(rounds):
        versions = [makeVersion(f"race{r}-{i}", 200_000 + 50_000 * i + r) for i in (0, 1)]
        ids = {f"race{r}-0", f"race{r}-1"}
        results = [None, None]

        def send(i):
            results[i] = upload(client[i], "racing.bin", versions[i])[0]

        threads = [threading.Thread(target=send, args=(i,)) for i in (0, 1)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        if results != [200, 200]:
            return False, f"round {r}: uploads answered {results}"
        for c in client:
            status, _, body = c.request("GET", downloadTarget("racing.bin"))
            if status != 200 or not isWholeVersion(body, ids):
                return False, f"round {r}: download through port {c.port} answered {status}, {len(body)} bytes"
            names = listing(c)
            if names is None or any(n.startswith(" ") for n in names):
                return False, f"round {r}: listing {names!r}"
    return True, f"{rounds} rounds"


def deletionSeenAcross(ports, rounds=10):
    a, b = Client(ports[0]), Client(ports[1])
    for r in range(rounds):
        name = f"gone-{r}.txt"
        if upload(a, name, makeVersion(f"gone{r}", 1000))[0] != 200:
            return False, f"round {r}: upload failed"
        if name not in (listing(b) or []):
            return False, f"round {r}: the other instance did not list the new file"
        status, _, body = a.request("POST", "/deleteattachment", json.dumps(
            {"id": USER, "session": SESSION, "filename": name}), {"Content-Type": "application/json"})
        if status != 200 or b'"deleted":true' not in body:
            return False, f"round {r}: deletion answered {status} {body!r}"
        names = listing(b)
        if names is None or name in names:
            return False, f"round {r}: the other instance listed {names!r} after the deletion"
        status, _, _ = b.request("GET", downloadTarget(name))
        if status != 404:
            return False, f"round {r}: the other instance answered {status} for the deleted file"
    return True, f"{rounds} rounds"


def resumableHandOver(ports):
    a, b = Client(ports[0]), Client(ports[1])
    content = makeVersion("handover", 6 * 1024 * 1024)
    half = 3 * 1024 * 1024
    location = tusCreate(a, "handover.bin", len(content))
    if not location or tusPatch(a, location, 0, content[:half]) != 204:
        return False, "creation or first chunk through the first instance failed"
    status, reply, _ = b.request("HEAD", location, headers={"Tus-Resumable": "1.0.0"})
    if status != 200 or reply.getheader("Upload-Offset") != str(half):
        return False, f"the other instance reports {status}, offset {reply and reply.getheader('Upload-Offset')}"
    if tusPatch(b, location, half, content[half:]) != 204:
        return False, "the last chunk through the other instance failed"
    for c in (a, b):
        status, _, body = c.request("GET", downloadTarget("handover.bin"))
        if status != 200 or body != content:
            return False, f"download through port {c.port}: {status}, {len(body)} bytes"
    return True, f"{len(content)} bytes, half through each"


def racingChunks(ports, rounds=20):
    a, b = Client(ports[0]), Client(ports[1])
    for r in range(rounds):
        content = makeVersion(f"chunk{r}", 1_000_000)
        location = tusCreate(a, "chunked.bin", len(content))
        if not location:
            return False, f"round {r}: creation failed"
        results = [None, None]

        def send(i, client):
            results[i] = tusPatch(client, location, 0, content)

        threads = [threading.Thread(target=send, args=(0, a)), threading.Thread(target=send, args=(1, b))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        if sorted(results) != [204, 409]:
            return False, f"round {r}: the two chunks answered {results}"
        status, _, body = b.request("GET", downloadTarget("chunked.bin"))
        if status != 200 or body != content:
            return False, f"round {r}: the stored file: {status}, {len(body)} bytes"
    return True, f"{rounds} rounds, one 204 and one 409 each"


def staged(docs):
    return os.path.join(docs, USER, SESSION)


def sweepSparesYoungStaged(ports, docs):
    """Written before the instances started (see the script): still there, the old one gone."""
    folder = staged(docs[1])
    young = os.path.join(folder, " staged-00000000young000")
    old = os.path.join(folder, " staged-000000000old0000")
    if not os.path.exists(young):
        return False, "the young staged file of another instance was removed"
    if os.path.exists(old):
        return False, "a staged file two hours old was left (did the sweep run?)"
    return True, "the young one kept, the two-hour-old one removed"


def healthBesideSlowReads(ports):
    """Downloads through one instance wait on slow reads of the shared volume (the script slows
    them first): the same instance still answers /health at once, as the reads run beside its
    event loops. Two downloads per processor, so every loop has some."""
    count = 2 * (os.cpu_count() or 2)
    names = [f"slow-{i}.bin" for i in range(count)]
    known = {f"slow{i}" for i in range(count)}
    writer = Client(ports[0])
    for i, name in enumerate(names):
        # The volume takes its new settings in the background: until then a write may fail.
        deadline = time.monotonic() + 30
        while upload(writer, name, makeVersion(f"slow{i}", 512 * 1024))[0] != 200:
            if time.monotonic() > deadline:
                return False, f"the upload of {name} failed"
            time.sleep(0.5)
    finished = []

    def download(name):
        status, _, body = Client(ports[1]).request("GET", downloadTarget(name))
        finished.append((time.monotonic(), status, isWholeVersion(body, known)))

    threads = [threading.Thread(target=download, args=(name,)) for name in names]
    started = time.monotonic()
    for thread in threads:
        thread.start()
    time.sleep(0.3)  # every download is in its read by now
    asked = time.monotonic()
    status, _, body = Client(ports[1]).request("GET", "/health")
    answered = time.monotonic()
    for thread in threads:
        thread.join()
    if status != 200 or body != b"ok":
        return False, f"/health answered {status} {body!r}"
    if any(s != 200 or not whole for _, s, whole in finished):
        return False, "a download failed or was not one whole version"
    first = min(at for at, _, _ in finished) - started
    last = max(at for at, _, _ in finished) - started
    if first < 0.5:
        return False, f"the reads were not slow (the first download took {first:.2f} s)"
    if answered - started >= first:
        return False, f"/health waited {answered - asked:.2f} s, until a download's read was done"
    return True, f"/health in {(answered - asked) * 1000:.0f} ms beside {count} downloads of {first:.1f}-{last:.1f} s"


CASES = {
    "racing-uploads": lambda o: racingUploads(o.ports),
    "deletion-seen-across": lambda o: deletionSeenAcross(o.ports),
    "resumable-hand-over": lambda o: resumableHandOver(o.ports),
    "racing-chunks": lambda o: racingChunks(o.ports),
    "sweep-spares-young-staged": lambda o: sweepSparesYoungStaged(o.ports, o.docs),
    "replacements-small": lambda o: raceReplacements(o.ports, o.seconds),
    "replacements-large": lambda o: raceReplacements(o.ports, max(5, o.seconds // 3), name="large.bin",
                                                     writers=2, readers=4,
                                                     sizes=(5 * 1024 * 1024, 6 * 1024 * 1024), large=True),
    "health-beside-slow-reads": lambda o: healthBesideSlowReads(o.ports),
}
# Cases that need the volume's reads slowed first; run only when named.
SLOW_READ_CASES = {"health-beside-slow-reads"}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port_a", type=int)
    parser.add_argument("port_b", type=int)
    parser.add_argument("docs_a")
    parser.add_argument("docs_b")
    parser.add_argument("--seconds", type=int, default=30)
    parser.add_argument("--only", default="")
    options = parser.parse_args()
    options.ports = (options.port_a, options.port_b)
    options.docs = (options.docs_a, options.docs_b)
    names = [n for n in options.only.split(",") if n] or [n for n in CASES if n not in SLOW_READ_CASES]
    passed = failed = 0
    for name in names:
        started = time.monotonic()
        try:
            ok, detail = CASES[name](options)
        except Exception as error:  # a case that breaks is a failed case, the others still run
            ok, detail = False, f"{type(error).__name__}: {error}"
        took = time.monotonic() - started
        print(f"{'ok' if ok else 'FAILED'} {name} ({took:.1f} s): {detail}", flush=True)
        passed += ok
        failed += not ok
    print(f"{passed} passed, {failed} failed")
    sys.exit(0 if failed == 0 else 1)


if __name__ == "__main__":
    main()
