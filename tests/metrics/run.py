#!/usr/bin/python3
"""The metrics and the JSON request log, end to end, against a running quillbox.

  run.py QUILLBOX_BINARY

Starts the service with access control, QUILLBOX_METRICS_ADDR and QUILLBOX_LOG_FORMAT=json in a
fresh working folder, and Debian's prometheus on loopback with a scrape configuration for it.
Makes a known mix of requests (uploads, listings, downloads, a resumable upload, refusals),
then checks through Prometheus's HTTP API that PromQL queries return exactly those counts, that
promtool accepts the exposition, and that the log holds one JSON object per request. Then, under
load (several connections, thousands of requests), that the log still parses line by line with
each connection's lines in order.

QUILLBOX_SERVER_COMMAND, when set, starts the service instead (its words separated by blanks,
for example "wine build-windows/quillbox.exe"); Prometheus still runs here and scrapes it.
Prints "N passed, M failed" and exits non-zero on any failure.
"""
import http.client
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
MINTER = os.path.join(HERE, "..", "support", "token_minter.py")
SCRAPE_SECONDS = 1
LOAD_CONNECTIONS = 4
LOAD_REQUESTS = 1000  # per connection
UNDER_WINE = "wine" in os.environ.get("QUILLBOX_SERVER_COMMAND", "")
# The Linux program built with only the portable calls: POSIX has none for the resident size or
# the start time (the macOS program asks the Mach kernel), so those two figures are left out.
PORTABLE = os.environ.get("QUILLBOX_TARGET") == "portable"

results = {"passed": 0, "failed": 0}


def check(name, condition, detail=""):
    if condition:
        results["passed"] += 1
    else:
        results["failed"] += 1
        print(f"FAILED: {name} {detail}", flush=True)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_until(what, ready, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            if ready():
                return
        except OSError:
            pass
        time.sleep(0.1)
    raise SystemExit(f"metrics: {what} not ready after {seconds} s")


def request(port, method, path, body=None, headers=None):
    """One request on a connection of its own: (status, headers, body)."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    try:
        connection.request(method, path, body=body, headers=headers or {})
        reply = connection.getresponse()
        return reply.status, dict(reply.getheaders()), reply.read()
    finally:
        connection.close()


def multipart(fields, files):
    boundary = "metricsboundary7f3a"
    parts = []
    for name, value in fields.items():
        parts.append(f'--{boundary}\r\nContent-Disposition: form-data; name="{name}"\r\n\r\n'
                     f"{value}\r\n".encode())
    for name, (filename, content) in files:
        parts.append(f'--{boundary}\r\nContent-Disposition: form-data; name="{name}"; '
                     f'filename="{filename}"\r\nContent-Type: application/octet-stream\r\n\r\n'
                     .encode() + content + b"\r\n")
    parts.append(f"--{boundary}--\r\n".encode())
    return b"".join(parts), f"multipart/form-data; boundary={boundary}"


def mint(folder):
    recipe = {
        "dir": folder,
        "keys": {"k1": "ec"},
        "sets": {"keys.json": ["k1"]},
        "tokens": {
            "alice": {"key": "k1", "claims": {"sub": "alice"}},
            "bob": {"key": "k1", "claims": {"sub": "bob"}},
            "expired": {"key": "k1", "claims": {"sub": "alice", "exp": -600}},
        },
    }
    done = subprocess.run(["/usr/bin/python3", MINTER], input=json.dumps(recipe), text=True,
                          capture_output=True, check=True)
    return json.loads(done.stdout)["tokens"]


def promql(port, query):
    url = f"http://127.0.0.1:{port}/api/v1/query?" + urllib.parse.urlencode({"query": query})
    with urllib.request.urlopen(url, timeout=10) as reply:
        answer = json.load(reply)
    values = answer["data"]["result"]
    if not values:
        return None
    return float(values[0]["value"][1])


def start_service(folder, port, metrics_port, log_path):
    words = os.environ.get("QUILLBOX_SERVER_COMMAND", "").split()
    command = words if words else [os.path.abspath(sys.argv[1])]
    env = dict(os.environ, PORT=str(port), QUILLBOX_METRICS_ADDR=f"127.0.0.1:{metrics_port}",
               QUILLBOX_LOG_FORMAT="json", QUILLBOX_AUTH_KEYS="keys.json")
    log = open(log_path, "wb")
    service = subprocess.Popen(command, cwd=folder, env=env, stdout=log,
                               stderr=open(os.path.join(folder, "stderr.log"), "wb"),
                               stdin=subprocess.DEVNULL)
    wait_until("quillbox", lambda: request(port, "GET", "/health")[0] == 200, 60)
    return service


def start_prometheus(folder, port, metrics_port):
    config = os.path.join(folder, "prometheus.yml")
    with open(config, "w") as out:
        out.write(f"""global:
  scrape_interval: {SCRAPE_SECONDS}s
  scrape_timeout: {SCRAPE_SECONDS}s
scrape_configs:
  - job_name: quillbox
    static_configs:
      - targets: ['127.0.0.1:{metrics_port}']
""")
    prometheus = subprocess.Popen(
        ["prometheus", f"--config.file={config}",
         f"--storage.tsdb.path={os.path.join(folder, 'tsdb')}",
         f"--web.listen-address=127.0.0.1:{port}", "--log.level=warn"],
        stdout=subprocess.DEVNULL, stderr=open(os.path.join(folder, "prometheus.log"), "wb"),
        stdin=subprocess.DEVNULL)
    wait_until("prometheus", lambda: urllib.request.urlopen(
        f"http://127.0.0.1:{port}/-/ready", timeout=2).status == 200, 60)
    return prometheus


def known_mix(port, tokens):
    """The requests whose counts the queries check; returns what they stored and sent."""
    alice = {"Authorization": f"Bearer {tokens['alice']}"}
    figures = {"requests": 0, "stored_bytes": 0, "downloaded_bytes": 0}

    def send(method, path, body=None, headers=None, expect=200):
        figures["requests"] += 1
        status, reply_headers, reply = request(port, method, path, body, headers)
        check(f"{method} {path} answers {expect}", status == expect, f"(got {status})")
        return reply_headers, reply

    for _ in range(5):
        send("GET", "/health")
    contents = [b"a" * 100, b"b" * 2000, b"c" * 30000]
    for number, content in enumerate(contents):
        body, kind = multipart({"user": "alice", "session": "s1"},
                               [("documents", (f"file{number}.bin", content))])
        send("POST", "/upload", body, dict(alice, **{"Content-Type": kind}))
        figures["stored_bytes"] += len(content)
    for _ in range(2):
        send("POST", "/loadattachments", json.dumps({"id": "alice", "session": "s1"}),
             dict(alice, **{"Content-Type": "application/json"}))
    for number in (0, 1, 2, 2):
        send("GET", f"/downloadattachment?id=alice&session=s1&filename=file{number}.bin",
             headers=alice)
        figures["downloaded_bytes"] += len(contents[number])
    # A resumable upload: created with its first chunk, finished by a second one.
    whole = b"r" * 5000
    metadata = ",".join(f"{key} {value}" for key, value in {
        "user": "YWxpY2U=", "session": "czE=", "filename": "cmVzdW1lZC5iaW4="}.items())
    tus = dict(alice, **{"Tus-Resumable": "1.0.0", "Content-Type":
                         "application/offset+octet-stream"})
    created, _ = send("POST", "/tus/", whole[:3000],
                      dict(tus, **{"Upload-Length": str(len(whole)),
                                   "Upload-Metadata": metadata}), expect=201)
    send("PATCH", created["Location"], whole[3000:], dict(tus, **{"Upload-Offset": "3000"}),
         expect=204)
    figures["stored_bytes"] += len(whole)
    # Refusals: no token twice, an expired one, one for another user.
    listing = json.dumps({"id": "alice", "session": "s1"})
    json_type = {"Content-Type": "application/json"}
    send("POST", "/loadattachments", listing, json_type, expect=401)
    send("GET", "/downloadattachment?id=alice&session=s1&filename=file0.bin", expect=401)
    send("POST", "/loadattachments", listing,
         dict(json_type, Authorization=f"Bearer {tokens['expired']}"), expect=401)
    send("POST", "/loadattachments", listing,
         dict(json_type, Authorization=f"Bearer {tokens['bob']}"), expect=403)
    return figures


def check_queries(prom_port, figures, started):
    expected = {
        'quillbox_http_requests_total{route="/health",method="GET",status="200"}':
        figures["health"],
        'quillbox_http_requests_total{route="/upload",method="POST",status="200"}': 3,
        'quillbox_http_requests_total{route="/loadattachments",method="POST",status="200"}': 2,
        'quillbox_http_requests_total{route="/downloadattachment",method="GET",status="200"}': 4,
        'quillbox_http_requests_total{route="/tus",method="POST",status="201"}': 1,
        'quillbox_http_requests_total{route="/tus",method="PATCH",status="204"}': 1,
        'sum(quillbox_http_requests_total{status="401"})': 3,
        'sum(quillbox_http_requests_total{status="403"})': 1,
        "sum(quillbox_http_requests_total)": figures["requests"],
        'quillbox_http_request_duration_seconds_count{route="/health"}': figures["health"],
        'quillbox_http_request_duration_seconds_bucket{route="/health",le="+Inf"}':
        figures["health"],
        "quillbox_connections_accepted_total": figures["connections"],
        "quillbox_connections_refused_total": 0,
        "quillbox_attachments_stored_total": 4,
        "quillbox_attachment_stored_bytes_total": figures["stored_bytes"],
        "quillbox_attachments_downloaded_total": 4,
        "quillbox_attachment_downloaded_bytes_total": figures["downloaded_bytes"],
        "sum(quillbox_attachment_store_failures_total)": 0,
        "quillbox_resumable_uploads_created_total": 1,
        "quillbox_resumable_uploads_finished_total": 1,
        "quillbox_resumable_uploads_in_progress": 0,
        "quillbox_resumable_upload_received_bytes_total": 5000,
        'quillbox_access_refusals_total{reason="missing_token"}': 2,
        'quillbox_access_refusals_total{reason="expired"}': 1,
        'quillbox_access_refusals_total{reason="other_user"}': 1,
        'sum(quillbox_access_refusals_total)': 4,
        'sum(quillbox_http_response_body_bytes_total{route="/downloadattachment"}) >= bool ' +
        str(figures["downloaded_bytes"]): 1,
        "quillbox_store_filesystem_size_bytes >= bool quillbox_store_filesystem_free_bytes": 1,
        "process_resident_memory_bytes > bool 0": None if PORTABLE else 1,
        # wine's GetProcessHandleCount is a stub that always reports no handles.
        "process_open_fds " + (">=" if UNDER_WINE else ">") + " bool 0": 1,
        "process_max_fds >= bool process_open_fds": 1,
        f"abs(process_start_time_seconds - {started}) < bool 120": None if PORTABLE else 1,
        "process_cpu_seconds_total > bool 0": 1,
        'up{job="quillbox"}': 1,
    }
    # Wait for a scrape that saw every request, then ask each query once.
    wait_until("a scrape of every request", lambda: promql(
        prom_port, "sum(quillbox_http_requests_total)") == figures["requests"], 30)
    time.sleep(SCRAPE_SECONDS * 2)
    for query, value in expected.items():
        got = promql(prom_port, query)
        check(f"PromQL {query} = {value}", got == value, f"(got {got})")


def check_exposition(metrics_port, service_port, folder):
    status, headers, body = request(metrics_port, "GET", "/metrics")
    check("the exposition is text 0.0.4",
          status == 200 and headers.get("Content-Type", "").startswith(
              "text/plain; version=0.0.4"), str(headers))
    promtool = subprocess.run(["promtool", "check", "metrics"], input=body,
                              capture_output=True)
    check("promtool check metrics passes", promtool.returncode == 0,
          (promtool.stdout + promtool.stderr).decode(errors="replace"))
    status, headers, body = request(
        metrics_port, "GET", "/metrics",
        headers={"Accept": "application/openmetrics-text;version=1.0.0,text/plain;q=0.5"})
    check("OpenMetrics when asked for",
          status == 200 and headers.get("Content-Type", "").startswith(
              "application/openmetrics-text") and body.endswith(b"# EOF\n"))
    check("another path on the metrics port is 404",
          request(metrics_port, "GET", "/metricsx")[0] == 404)
    status, headers, body = request(service_port, "GET", "/metrics")
    check("the service's own /metrics is still the entry page",
          status == 200 and body == b"<html>entry</html>", f"({status} {body[:40]!r})")


def log_lines(path):
    with open(path, "rb") as log:
        return log.read().decode().splitlines()


def check_log(path, figures):
    lines = log_lines(path)
    parsed = []
    for line in lines:
        try:
            parsed.append(json.loads(line))
        except ValueError:
            check("every log line is one JSON object", False, repr(line))
    check("one log line per request", len(lines) == figures["requests"],
          f"({len(lines)} lines, {figures['requests']} requests)")
    keys = {"time", "method", "path", "status", "duration_ms", "bytes", "client"}
    check("each line has the fields", all(keys <= set(entry) for entry in parsed))
    uploads = [entry for entry in parsed if entry.get("path") == "/upload"]
    check("a checked token's user is logged",
          len(uploads) == 3 and all(entry.get("user") == "alice" for entry in uploads))
    refused = [entry for entry in parsed if entry.get("status") == 401]
    check("refusals carry no user", len(refused) == 3 and not any("user" in e for e in refused))
    check("times are RFC 3339 with milliseconds",
          all(len(e["time"]) == 24 and e["time"].endswith("Z") and e["time"][19] == "."
              for e in parsed))


def load(port):
    """LOAD_CONNECTIONS keep-alive connections, each sending LOAD_REQUESTS requests in turn."""
    failures = []

    def client(number):
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        try:
            for sequence in range(LOAD_REQUESTS):
                connection.request("GET", f"/load/c{number}/{sequence}")
                reply = connection.getresponse()
                reply.read()
                if reply.status != 200:
                    failures.append(reply.status)
        finally:
            connection.close()

    threads = [threading.Thread(target=client, args=(n,)) for n in range(LOAD_CONNECTIONS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return failures


def check_log_under_load(path, skip):
    lines = log_lines(path)[skip:]
    sequences = {number: [] for number in range(LOAD_CONNECTIONS)}
    broken = 0
    for line in lines:
        try:
            entry = json.loads(line)
        except ValueError:
            broken += 1
            continue
        parts = entry["path"].split("/")
        if len(parts) == 4 and parts[1] == "load":
            sequences[int(parts[2][1:])].append(int(parts[3]))
    check("under load every line parses", broken == 0, f"({broken} did not)")
    check("under load one line per request",
          len(lines) == LOAD_CONNECTIONS * LOAD_REQUESTS, f"({len(lines)} lines)")
    for number, seen in sequences.items():
        check(f"connection {number}'s lines are in order",
              seen == list(range(LOAD_REQUESTS)), f"({len(seen)} lines)")


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    for tool in ("prometheus", "promtool"):
        if not shutil.which(tool):
            if os.environ.get("QUILLBOX_REQUIRE_ALL_TESTS") == "1":
                raise SystemExit(f"metrics: {tool} is not installed")
            print(f"skipped: no {tool}")
            return 0
    folder = tempfile.mkdtemp(prefix="quillbox-metrics-")
    children = []
    try:
        os.makedirs(os.path.join(folder, "static"))
        with open(os.path.join(folder, "static", "index.html"), "w") as page:
            page.write("<html>entry</html>")
        tokens = mint(folder)
        port, metrics_port, prom_port = free_port(), free_port(), free_port()
        log_path = os.path.join(folder, "requests.log")
        started = time.time()
        service = start_service(folder, port, metrics_port, log_path)
        children.append(service)
        children.append(start_prometheus(folder, prom_port, metrics_port))
        # The readiness probes were requests too.
        health_probes = len(log_lines(log_path))
        figures = known_mix(port, tokens)
        figures["requests"] += health_probes
        figures["health"] = 5 + health_probes
        figures["connections"] = figures["requests"]
        check_queries(prom_port, figures, started)
        check_log(log_path, figures)
        check_exposition(metrics_port, port, folder)
        skip = len(log_lines(log_path))
        load_started = time.monotonic()
        failures = load(port)
        check("every request under load answered 200", not failures, str(failures[:5]))
        print(f"load: {LOAD_CONNECTIONS * LOAD_REQUESTS} requests on {LOAD_CONNECTIONS} "
              f"connections in {time.monotonic() - load_started:.1f} s", flush=True)
        check_log_under_load(log_path, skip)
        status, _, body = request(metrics_port, "GET", "/metrics")
        check("the load is counted", (
            f'quillbox_http_requests_total{{route="entry_page",method="GET",status="200"}} '
            f"{LOAD_CONNECTIONS * LOAD_REQUESTS + 1}\n").encode() in body)
    finally:
        for child in children:
            child.kill()
            child.wait()
        if results["failed"] == 0:
            shutil.rmtree(folder, ignore_errors=True)
        else:
            print(f"metrics: files kept in {folder}")
    print(f"{results['passed']} passed, {results['failed']} failed")
    return 1 if results["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
