#!/usr/bin/env python3
"""Cuts the power of a virtual machine that runs quillbox, and checks what came back.

The guest (scripts/test-power-cut builds it) serves an ext4 disk image. Six clients upload new
and replaced names (1 KiB to 4 MiB, resumable uploads among them) and delete names, all through
qemu's user-mode network forwarded to a loopback port, and record every change the service
acknowledged, with the sha256 of its bytes. At a random moment qemu is killed with SIGKILL: what
the guest had not written to its disk (its page cache, its uncommitted journal) is gone, as in a
power cut. The guest then boots again (the journal replays) and the check reads quillbox's own
listing and downloads:

- every name holds one whole version that was sent for it (never a mixed file), or is absent,
  and no name is listed that nobody sent; in default mode a version may also come back empty,
  as zeros, or cut short at a page (its rename reached the disk before all of its bytes did),
  which is counted as a loss;
- durable mode: every acknowledged upload is there and whole, every acknowledged deletion is
  gone, every acknowledged chunk of an unfinished resumable upload is still counted; the only
  other outcome allowed for a name is the change that was in flight at the cut.

Default mode reports what was lost instead. The next cut's load starts on the disk as it came
back. Seeds are printed so that a run can be replayed (the moment of the cut still depends on
the machine's speed).
"""
import argparse
import base64
import hashlib
import http.client
import json
import os
import random
import socket
import subprocess
import sys
import threading
import time
import urllib.parse
from collections import Counter

USER = "pc"
SESSION = "cut"
CLIENTS = 6
MIB = 1024 * 1024
CHUNK = MIB
# The unit in which a file's bytes reach the disk: a file cut short by a power cut ends at one.
PAGE = 4096
EMPTY_SHA = hashlib.sha256(b"").hexdigest()


class Guest:
    """One qemu process at a time over the same disk image."""

    def __init__(self, args, port, log):
        self.args = args
        self.port = port
        self.log = log
        self.proc = None

    def boot(self):
        a = self.args
        cmd = [
            a.qemu, "-machine", "q35", "-accel", "tcg", "-m", "512", "-smp", "2",
            "-display", "none", "-monitor", "none", "-serial", "stdio", "-no-reboot",
            "-kernel", a.kernel, "-initrd", a.initrd,
            "-append", f"console=ttyS0 quiet panic=-1 quillbox.durable={1 if a.durable else 0}",
            "-drive", f"file={a.disk},format=raw,if=virtio,cache=unsafe",
            "-netdev", f"user,id=n0,restrict=on,hostfwd=tcp:127.0.0.1:{self.port}-:8082",
            "-device", "virtio-net-pci,netdev=n0,romfile=",
        ]
        started = time.monotonic()
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=self.log,
                                     stderr=subprocess.STDOUT)
        deadline = started + 120
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError(f"qemu ended ({self.proc.returncode}) before the guest served")
            try:
                conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=2)
                conn.request("GET", "/health")
                if conn.getresponse().status == 200:
                    conn.close()
                    return time.monotonic() - started
            except (OSError, http.client.HTTPException):
                pass
            time.sleep(0.2)
        raise RuntimeError("the guest did not answer /health within 120 s")

    def console(self, line):
        self.proc.stdin.write(line.encode() + b"\n")
        self.proc.stdin.flush()

    def cut(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
        if self.proc:
            self.proc.wait()
        self.proc = None


class Name:
    """What the clients know of one stored name. acked and pending are a sha256, or None for
    absent; pending is the outcome of the change in flight at the cut, if there was one."""

    def __init__(self, acked):
        self.acked = acked
        self.pending = None
        self.has_pending = False
        self.versions = {acked} if acked else set()
        self.size = {}
        # The sha256 of each resumable upload's bytes up to each chunk boundary.
        self.prefixes = set()
        # The sha256 of each version's bytes up to each page boundary.
        self.cut_short = set()


def page_prefixes(content):
    """The sha256 of content up to each page boundary before its end."""
    digest, prefixes = hashlib.sha256(), set()
    for end in range(PAGE, len(content), PAGE):
        digest.update(content[end - PAGE:end])
        prefixes.add(digest.copy().hexdigest())
    return prefixes


class Model:
    def __init__(self):
        self.lock = threading.Lock()
        self.names = {}
        self.tus = {}  # location -> (name, sha256, acknowledged offset, completed)
        self.acks = Counter()

    def begin(self, name, outcome, content=None, chunked=False):
        with self.lock:
            entry = self.names.setdefault(name, Name(None))
            entry.pending = outcome
            entry.has_pending = True
            if outcome:
                entry.versions.add(outcome)
                entry.size[outcome] = len(content)
            if chunked:
                entry.prefixes.update(hashlib.sha256(content[:end]).hexdigest()
                                      for end in range(CHUNK, len(content), CHUNK))
            if content:
                entry.cut_short.update(page_prefixes(content))

    def ack(self, name, outcome, kind):
        with self.lock:
            entry = self.names[name]
            entry.acked = outcome
            entry.pending = None
            entry.has_pending = False
            self.acks[kind] += 1


def multipart(name, content):
    boundary = "powercut" + os.urandom(8).hex()
    head = "".join(
        f'--{boundary}\r\nContent-Disposition: form-data; name="{k}"\r\n\r\n{v}\r\n'
        for k, v in (("user", USER), ("session", SESSION)))
    head += (f'--{boundary}\r\nContent-Disposition: form-data; name="documents"; '
             f'filename="{name}"\r\nContent-Type: application/octet-stream\r\n\r\n')
    body = head.encode() + content + f"\r\n--{boundary}--\r\n".encode()
    return body, f"multipart/form-data; boundary={boundary}"


class Stop(Exception):
    """The guest went away: the cut."""


class Reset(Exception):
    """A connection failed before the cut while the service still answered."""


class Client(threading.Thread):
    def __init__(self, index, seed, port, model, stop):
        super().__init__(daemon=True)
        self.index = index
        self.rng = random.Random(f"{seed}-{index}")
        self.port = port
        self.model = model
        self.stop = stop
        self.conn = None
        self.serial = 0
        self.failure = None
        self.resets = 0

    def request(self, method, path, body=None, headers=None):
        if self.stop.is_set():
            raise Stop()
        try:
            if self.conn is None:
                self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
            self.conn.request(method, path, body=body, headers=headers or {})
            response = self.conn.getresponse()
            data = response.read()
            return response.status, response, data
        except (OSError, http.client.HTTPException) as error:
            self.conn = None
            if self.stop.is_set():
                raise Stop() from error
            # Before the cut: a service that still answers lost one connection (its change stays
            # in flight, either outcome allowed); one that does not answer went away on its own.
            if self.answers() or self.stop.is_set():
                self.resets += 1
                raise Reset() from error
            self.failure = f"client {self.index}: {method} {path} failed before the cut: {error}"
            raise Stop() from error

    def answers(self):
        try:
            status, _, _ = http_call(self.port, "GET", "/health")
            return status == 200
        except (OSError, http.client.HTTPException):
            return False

    def expect(self, status, wanted, what, data):
        if status != wanted:
            raise RuntimeError(f"{what}: {status} {data[:200]!r}")

    def own_names(self):
        prefix = f"c{self.index}-"
        with self.model.lock:
            return sorted(n for n, e in self.model.names.items()
                          if n.startswith(prefix) and e.acked and not e.has_pending)

    def content_for(self, name, size):
        self.serial += 1
        tag = f"{name} client {self.index} version {self.serial}\n".encode()
        return tag + self.rng.randbytes(max(0, size - len(tag)))

    def size(self, large):
        if large:
            return 4 * MIB
        return int(1024 * 2 ** self.rng.uniform(0, 10))  # 1 KiB to 1 MiB

    def run(self):
        try:
            while not self.stop.is_set():
                try:
                    self.step()
                except Reset:
                    pass
        except Stop:
            pass
        except Exception as error:  # reported by the driver
            self.failure = f"client {self.index}: {error}"

    def step(self):
        own = self.own_names()
        roll = self.rng.random()
        # Deletions keep the store small enough to be read back whole after every cut.
        if own and roll < (0.15 if len(own) < 25 else 0.5):
            return self.delete(self.rng.choice(own))
        if own and roll < 0.40:
            name = self.rng.choice(own)
        else:
            name = f"c{self.index}-{self.rng.getrandbits(40):010x}.bin"
        if self.rng.random() < 0.2:
            return self.resumable(name, self.size(self.rng.random() < 0.4))
        return self.upload(name, self.size(False))

    def upload(self, name, size):
        content = self.content_for(name, size)
        sha = hashlib.sha256(content).hexdigest()
        body, ctype = multipart(name, content)
        self.model.begin(name, sha, content)
        status, _, data = self.request("POST", "/upload", body, {"Content-Type": ctype})
        self.expect(status, 200, f"upload {name}", data)
        self.model.ack(name, sha, "uploads")

    def delete(self, name):
        self.model.begin(name, None)
        form = urllib.parse.urlencode({"id": USER, "session": SESSION, "filename": name})
        status, _, data = self.request("POST", "/deleteattachment", form,
                                       {"Content-Type": "application/x-www-form-urlencoded"})
        self.expect(status, 200, f"delete {name}", data)
        if json.loads(data).get("deleted") is not True:
            raise RuntimeError(f"delete {name}: {data!r}")
        self.model.ack(name, None, "deletions")

    def resumable(self, name, size):
        content = self.content_for(name, size)
        sha = hashlib.sha256(content).hexdigest()
        meta = ",".join(f"{k} {base64.b64encode(v.encode()).decode()}"
                        for k, v in (("user", USER), ("session", SESSION), ("filename", name)))
        self.model.begin(name, sha, content, chunked=True)
        status, response, data = self.request("POST", "/tus", b"", {
            "Tus-Resumable": "1.0.0", "Upload-Length": str(len(content)),
            "Upload-Metadata": meta})
        self.expect(status, 201, f"resumable creation of {name}", data)
        location = response.getheader("Location")
        with self.model.lock:
            self.model.tus[location] = (name, sha, 0, False)
            self.model.acks["resumable creations"] += 1
        offset = 0
        while offset < len(content):
            chunk = content[offset:offset + CHUNK]
            status, _, data = self.request("PATCH", location, chunk, {
                "Tus-Resumable": "1.0.0", "Upload-Offset": str(offset),
                "Content-Type": "application/offset+octet-stream"})
            self.expect(status, 204, f"chunk of {name} at {offset}", data)
            offset += len(chunk)
            done = offset == len(content)
            with self.model.lock:
                self.model.tus[location] = (name, sha, offset, done)
                self.model.acks["chunks"] += 1
        self.model.ack(name, sha, "resumable uploads")


def http_call(port, method, path, body=None, headers=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    try:
        conn.request(method, path, body=body, headers=headers or {})
        response = conn.getresponse()
        return response.status, response, response.read()
    finally:
        conn.close()


def shape_of(data, entry):
    """What a file that is no version sent is: "zeros" (a version's size of zero bytes: the size
    reached the disk, the bytes did not), "prefix" (a resumable upload's first chunks only: its
    rename reached the disk before its last chunks), "cut short" (a version's first pages only),
    or "torn" with a description."""
    sha = hashlib.sha256(data).hexdigest()
    if entry and not data.strip(b"\0") and len(data) in entry.size.values():
        return "zeros"
    if entry and sha in entry.prefixes:
        return "prefix"
    if entry and sha in entry.cut_short:
        return "cut short"
    sizes = ", ".join(str(v) for v in entry.size.values()) if entry else "none"
    first = data.split(b"\n", 1)[0][:60]
    return f"torn: {len(data)} bytes, first line {first!r}; sizes sent {sizes}"


def check(port, model, durable):
    """Reads the store back and returns (failures, losses by kind). Resets the model to what
    is there, for the next cut."""
    failures, losses = [], Counter()
    form = urllib.parse.urlencode({"id": USER, "session": SESSION})
    status, _, data = http_call(port, "POST", "/loadattachments", form,
                                {"Content-Type": "application/x-www-form-urlencoded"})
    if status != 200:
        return [f"listing: {status} {data[:200]!r}"], losses
    listed = json.loads(data)
    for name in listed:
        if name.startswith(" ") or name.startswith("."):
            failures.append(f"a working file is listed: {name!r}")
    found = {}
    shapes = {}

    def download(names):
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        for name in names:
            query = urllib.parse.urlencode({"id": USER, "session": SESSION, "filename": name})
            conn.request("GET", f"/downloadattachment?{query}")
            response = conn.getresponse()
            data = response.read()
            if response.status != 200:
                failures.append(f"download of listed {name}: {response.status}")
                continue
            found[name] = hashlib.sha256(data).hexdigest()
            entry = model.names.get(name)
            if data and (entry is None or found[name] not in entry.versions):
                shapes[name] = shape_of(data, entry)
        conn.close()

    readers = [threading.Thread(target=download, args=(listed[i::CLIENTS],))
               for i in range(CLIENTS)]
    for reader in readers:
        reader.start()
    for reader in readers:
        reader.join()

    for name in sorted(set(model.names) | set(found)):
        entry = model.names.get(name)
        actual = found.get(name)
        if entry is None:
            failures.append(f"{name}: listed, but never sent")
            continue
        shape = shapes.get(name)
        if shape:
            model.names[name] = Name(actual)
            # Without a flush a rename can reach the disk before all of the file's bytes do, so
            # the default mode may bring a version back as zeros or cut short; never mixed.
            if durable or shape not in ("zeros", "prefix", "cut short"):
                failures.append(f"{name}: not a version sent ({shape})")
            else:
                what = {"zeros": "back as zeros", "prefix": "back as a prefix",
                        "cut short": "cut short"}[shape]
                losses[f"{'resumable upload' if entry.prefixes else 'file'} {what}"] += 1
            continue
        allowed = {entry.acked} | ({entry.pending} if entry.has_pending else set())
        if actual not in allowed:
            if actual == EMPTY_SHA:
                kind = "acknowledged file empty"
            elif entry.acked is None:
                kind = "acknowledged deletion undone"
            elif actual is None:
                kind = "acknowledged upload missing"
            else:
                kind = "acknowledged replacement back to an earlier version"
            losses[kind] += 1
            if durable:
                failures.append(f"{name}: {kind}")
        fresh = Name(actual)
        model.names[name] = fresh

    for location, (name, sha, offset, done) in sorted(model.tus.items()):
        if done:
            continue
        status, response, _ = http_call(port, "HEAD", location, None, {"Tus-Resumable": "1.0.0"})
        held = int(response.getheader("Upload-Offset") or -1) if status == 200 else None
        # Its last chunk was in flight and made it: the file is in place.
        finished = held is None and found.get(name) == sha
        if not finished and (held is None or held < offset):
            losses["acknowledged chunks of a resumable upload lost"] += 1
            if durable:
                failures.append(f"resumable upload of {name}: {offset} bytes acknowledged, "
                                f"{'none' if held is None else held} held ({status})")
        if status == 200:
            http_call(port, "DELETE", location, None, {"Tus-Resumable": "1.0.0"})
    model.tus.clear()
    return failures, losses


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--qemu", default="qemu-system-x86_64")
    parser.add_argument("--kernel", required=True)
    parser.add_argument("--initrd", required=True)
    parser.add_argument("--disk", required=True, help="an ext4 image; the run changes it")
    parser.add_argument("--log", required=True, help="the guest's console goes here")
    parser.add_argument("--durable", action="store_true")
    parser.add_argument("--cuts", type=int, default=20)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--min-load", type=float, default=2.0)
    parser.add_argument("--max-load", type=float, default=6.0)
    args = parser.parse_args()

    mode = "durable" if args.durable else "default"
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(2 ** 32)
    print(f"power cuts, {mode} mode: {args.cuts} cuts, seed {seed}", flush=True)
    master = random.Random(seed)
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]

    started = time.monotonic()
    model = Model()
    failures = []
    totals = Counter()
    acked_total = Counter()
    with open(args.log, "ab") as log:
        guest = Guest(args, port, log)
        try:
            boot = guest.boot()
            for cut in range(1, args.cuts + 1):
                cut_seed = master.randrange(2 ** 32)
                load = random.Random(cut_seed).uniform(args.min_load, args.max_load)
                model.acks.clear()
                stop = threading.Event()
                clients = [Client(i, cut_seed, port, model, stop) for i in range(CLIENTS)]
                for client in clients:
                    client.start()
                time.sleep(load)
                stop.set()
                guest.cut()
                for client in clients:
                    client.join(timeout=90)
                errors = [c.failure for c in clients if c.failure]
                model.acks["connections reset before the cut"] += sum(c.resets for c in clients)
                if not model.acks["connections reset before the cut"]:
                    del model.acks["connections reset before the cut"]
                boot = guest.boot()
                checked = time.monotonic()
                cut_failures, losses = check(port, model, args.durable)
                checked = time.monotonic() - checked
                cut_failures = errors + cut_failures
                failures += [f"cut {cut} (seed {cut_seed}): {f}" for f in cut_failures]
                totals.update(losses)
                acked_total.update(model.acks)
                acks = ", ".join(f"{v} {k}" for k, v in sorted(model.acks.items())) or "nothing"
                lost = ", ".join(f"{v} {k}" for k, v in sorted(losses.items())) or "nothing lost"
                print(f"cut {cut:2}/{args.cuts} seed {cut_seed:10}: load {load:.1f} s, "
                      f"acknowledged {acks}; {lost}; boot {boot:.1f} s, check {checked:.1f} s"
                      + (f"; {len(cut_failures)} FAILURES" if cut_failures else ""), flush=True)
        finally:
            guest.cut()

    elapsed = time.monotonic() - started
    acks = ", ".join(f"{v} {k}" for k, v in sorted(acked_total.items()))
    lost = ", ".join(f"{v} {k}" for k, v in sorted(totals.items())) or "nothing"
    print(f"{mode} mode, {args.cuts} cuts in {elapsed:.0f} s (seed {seed}): acknowledged {acks}; "
          f"lost {lost}", flush=True)
    for failure in failures[:50]:
        print(f"FAILED {failure}", flush=True)
    if failures:
        print(f"{mode} mode: {len(failures)} failures", flush=True)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
