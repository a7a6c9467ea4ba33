#!/usr/bin/env python3
"""Medians and ratios of the benchmark rows.

  summarize.py text RAW.tsv [SCENARIO]      a plain table on standard output
  summarize.py markdown RAW.tsv COMMANDS    the results page on standard output
  summarize.py settled RAW.tsv SCENARIO CASE CONNS
                                            exit status 0 when the case's verdict is settled

A row of RAW.tsv: scenario, case, connections, round, server, req/s, MB/s, p50 us, p99 us,
errors, requests, error detail, and for a run whose log was counted "loglines=N malformed=M".
The idle-memory rows carry RSS before (KiB), RSS with the
connections (KiB), bytes per connection and connections still open in the same columns; a
"logcount" row (server column) carries lines, in order (1/0), malformed lines, requests per
connection, -, requests in all.

A ratio within 5 % of its target is "not settled" unless at least 5 rounds put the 95 %
confidence interval of the per-round ratios wholly on one side of it.
"""
import collections
import datetime
import math
import os
import re
import statistics
import subprocess
import sys

# case -> (title, metric the target is about, minimum ratio or None)
CASES = collections.OrderedDict(
    [
        ("health", ("GET /health, nginx not logging, quillbox log to /dev/null", "rps", 1.1)),
        ("health-logged", ("GET /health, both logging to a file", "rps", 1.3)),
        ("pipe16", ("GET /health, 16 pipelined", "rps", 2.0)),
        ("s2k", ("static 2 KB index.html", "rps", 1.1)),
        ("s100k", ("static 100 KB app.js", "rps", 1.15)),
        ("s1m", ("static 1 MiB module.wasm", "mbps", 1.0)),
        ("route", ("client-side route via entry page", "rps", 1.2)),
        ("up2x10k", ("POST /upload 2 x 10 KB, same names, disk", "rps", 3.0)),
        ("up2x10k-new", ("POST /upload 2 x 10 KB, new names, disk", "rps", 5.0)),
        ("up1m", ("POST /upload 1 x 1 MiB, disk", "rps", 3.0)),
        ("up2x10k-memory", ("POST /upload 2 x 10 KB, same names, in memory", "rps", None)),
        ("up2x10k-new-memory", ("POST /upload 2 x 10 KB, new names, in memory", "rps", None)),
        ("up1m-memory", ("POST /upload 1 x 1 MiB, in memory", "rps", None)),
        ("list1000", ("POST /loadattachments, 1,000 files", "rps", None)),
        ("list-rs256", ("POST /loadattachments, 20 files, RS256 token vs checking off", "rps", 0.9)),
        ("tus64m", ("64 MiB resumable upload in 4 MiB chunks vs a plain write", "mbps", 0.5)),
        ("d2k", ("download 2 KB", "rps", 1.1)),
        ("d100k", ("download 100 KB", "rps", 1.0)),
        ("d1m", ("download 1 MiB", "mbps", 1.0)),
    ]
)
IDLE_LIMIT_BYTES = 4 * 1024
# upload case -> (the bare file operation that stores its files the same way, file size, files
# per request); the case is reported as a fraction of that operation's rate.
FILE_OP_LIMITS = {
    "up2x10k": ("stage-same-replace", 10240, 2),
    "up2x10k-new": ("stage-same-new", 10240, 2),
    "up1m": ("stage-same-replace", 1048576, 1),
}
FILE_OP_TARGET = 0.6

# A ratio this close to its target needs a confidence interval to be called.
SETTLE_BAND = 0.05
SETTLE_MIN_ROUNDS = 5
# Two-sided 95 % quantiles of Student's t by degrees of freedom.
T95 = {1: 12.71, 2: 4.30, 3: 3.18, 4: 2.78, 5: 2.57, 6: 2.45, 7: 2.36, 8: 2.31, 9: 2.26, 10: 2.23,
       12: 2.18, 15: 2.13, 20: 2.09, 30: 2.04}


def t95(df):
    usable = [d for d in T95 if d <= df]
    return T95[max(usable)] if usable else T95[1]


def confidence(ratios):
    """Mean and half-width of the 95 % confidence interval of the ratios."""
    n = len(ratios)
    mean = statistics.mean(ratios)
    if n < 2:
        return mean, math.inf
    return mean, t95(n - 1) * statistics.stdev(ratios) / math.sqrt(n)


def settle(ratios, target):
    """met, MISSED or not settled, for the per-round ratios against a target."""
    if not ratios:
        return "not settled"
    ratio = statistics.median(ratios)
    if abs(ratio - target) > SETTLE_BAND * target:
        return "met" if ratio >= target else "MISSED"
    if len(ratios) >= SETTLE_MIN_ROUNDS:
        mean, half = confidence(ratios)
        if mean - half > target:
            return "met"
        if mean + half < target:
            return "MISSED"
    return "not settled"


def readRows(path, scenario=None):
    rows = []
    with open(path) as f:
        for line in f:
            cols = line.rstrip("\n").split("\t")
            if len(cols) < 11 or (scenario and cols[0] != scenario):
                continue
            rows.append(cols)
    return rows


def cases(rows):
    """Per (case, connections): the peer and the rows of each server, in round order."""
    out = collections.OrderedDict()
    for r in rows:
        if r[0] == "idle-memory" or r[1] == "limit" or r[4] == "logcount":
            continue
        key = (r[1], int(r[2]))
        entry = out.setdefault(key, {"servers": collections.OrderedDict(), "skipped": None})
        if r[4] == "skipped":
            entry["skipped"] = r[11] if len(r) > 11 else "skipped"
            continue
        entry["servers"].setdefault(r[4], []).append(r)
    return out


def summarizeCase(case, entry):
    title, metric, target = CASES.get(case, (case, "rps", None))
    servers = entry["servers"]
    peers = [s for s in servers if s != "quillbox"]
    if entry["skipped"] or "quillbox" not in servers or not peers:
        return {"title": title, "metric": metric, "target": target, "skipped": entry["skipped"] or "incomplete"}
    peer = peers[0]
    col = 6 if metric == "mbps" else 5
    q = {int(r[3]): r for r in servers["quillbox"]}
    p = {int(r[3]): r for r in servers[peer]}
    ratios = []
    for rnd in sorted(set(q) & set(p)):
        pv = float(p[rnd][col])
        ratios.append(float(q[rnd][col]) / pv if pv > 0 else 0.0)

    def med(rs, c):
        return statistics.median(float(r[c]) for r in rs)

    qs, ps = servers["quillbox"], servers[peer]
    ratio = statistics.median(ratios) if ratios else 0.0
    return {
        "title": title,
        "metric": metric,
        "target": target,
        "skipped": None,
        "peer": peer,
        "q": {"rps": med(qs, 5), "mbps": med(qs, 6), "p50": med(qs, 7) / 1000, "p99": med(qs, 8) / 1000},
        "p": {"rps": med(ps, 5), "mbps": med(ps, 6), "p50": med(ps, 7) / 1000, "p99": med(ps, 8) / 1000},
        "ratios": ratios,
        "ratio": ratio,
        "verdict": None if target is None else settle(ratios, target),
        "logs": logChecks(servers, int(entry_conns(servers))),
        "errors": {s: sum(int(r[9]) for r in rs) for s, rs in servers.items()},
        "errorDetail": {s: [r[11] for r in rs if int(r[9]) > 0] for s, rs in servers.items()},
    }


def fileOpRows(rows):
    """The bare file operations measured: (scenario, pattern, bytes) -> files per second."""
    return {(r[0], r[4], int(r[2])): float(r[5]) for r in rows if r[1] == "limit"}


def fileOpFractions(rows):
    """Each upload case against the bare operation that matches it, per connection count."""
    limits = fileOpRows(rows)
    out = []
    for (case, conns), entry in cases(rows).items():
        if case not in FILE_OP_LIMITS:
            continue
        s = summarizeCase(case, entry)
        pattern, size, files = FILE_OP_LIMITS[case]
        scenario = next((r[0] for r in rows if r[1] == case), None)
        limit = limits.get((scenario, pattern, size))
        if s["skipped"] or not limit:
            continue
        stored = s["q"]["rps"] * files
        out.append({"title": s["title"], "conns": conns, "stored": stored, "pattern": pattern,
                    "size": size, "limit": limit, "fraction": stored / limit,
                    "met": stored / limit >= FILE_OP_TARGET})
    return out


def entry_conns(servers):
    for rs in servers.values():
        return rs[0][2]
    return 0


def logChecks(servers, conns):
    """Per server whose log was counted: rounds, requests wrk completed, lines added, malformed
    lines, and whether every round's lines exceed its requests by no more than the requests in
    flight when wrk stopped (one per connection)."""
    out = {}
    for name, rs in servers.items():
        counted = [r for r in rs if len(r) > 12 and r[12].startswith("loglines=")]
        if not counted:
            continue
        fields = [dict(kv.split("=") for kv in r[12].split()) for r in counted]
        requests = [int(r[10]) for r in counted]
        lines = [int(f["loglines"]) for f in fields]
        out[name] = {
            "rounds": len(counted),
            "requests": sum(requests),
            "lines": sum(lines),
            "malformed": sum(int(f.get("malformed", 0)) for f in fields),
            "consistent": all(0 <= l - q <= conns for l, q in zip(lines, requests)),
        }
    return out


def logCounts(rows):
    return [r for r in rows if len(r) > 4 and r[4] == "logcount"]


def idleRows(rows):
    return [r for r in rows if r[0] == "idle-memory"]


def verdict(s):
    if s["verdict"] is None:
        return "-"
    return f"{s['verdict']} ({len(s['ratios'])} rounds)"


def text(path, scenario):
    rows = readRows(path, scenario)
    for (case, conns), entry in cases(rows).items():
        s = summarizeCase(case, entry)
        if s["skipped"]:
            print(f"   {s['title']:<36} c={conns:<4} not run: {s['skipped']}")
            continue
        unit = "MB/s" if s["metric"] == "mbps" else "req/s"
        qv, pv = s["q"][s["metric"]], s["p"][s["metric"]]
        target = f" target >= {s['target']:g}x: {verdict(s)}" if s["target"] else ""
        print(
            f"   {s['title']:<36} c={conns:<4} median quillbox {qv:,.0f} {unit}, {s['peer']} {pv:,.0f} {unit}; "
            f"ratio {s['ratio']:.2f} (rounds {', '.join(f'{r:.2f}' for r in s['ratios'])}){target}"
        )
        for server, n in s["errors"].items():
            if n:
                print(f"     {server}: {n} errors ({'; '.join(s['errorDetail'][server])})")
    for f in fileOpFractions(rows):
        print(
            f"   {f['title']:<36} c={f['conns']:<4} {f['stored']:,.0f} files/s = {100 * f['fraction']:.0f} % of "
            f"{f['pattern']} ({f['limit']:,.0f} files/s) target >= {100 * FILE_OP_TARGET:.0f} %: "
            f"{'met' if f['met'] else 'MISSED'}"
        )
    for (scenario, pattern, size), rate in fileOpRows(rows).items():
        print(f"   bare file operation {pattern} of {size:,} bytes ({scenario}): {rate:,.0f} files/s")
        for server, c in s["logs"].items():
            print(f"     {server} log: {logText(c)}")
    for r in logCounts(rows):
        print(f"   {logCountText(r)}")
    for r in idleRows(rows):
        print(
            f"   idle keep-alive, {r[2]} connections: {r[4]} RSS {r[5]} KiB -> {r[6]} KiB, "
            f"{int(r[7]):,} bytes per connection ({r[8]} still answered)"
        )


def logText(c):
    return (
        f"{c['lines']:,} lines for {c['requests']:,} completed requests in {c['rounds']} runs"
        f" ({'each run: lines - requests between 0 and the connections in flight' if c['consistent'] else 'MISMATCH'}"
        f"{'' if c['malformed'] == 0 else ', %d MALFORMED' % c['malformed']})"
    )


def logCountText(r):
    lines, ordered, malformed, total = int(r[5]), r[6] == "1", int(r[7]), int(r[10])
    exact = lines == total and ordered and malformed == 0
    return (
        f"request log, fixed count: {total:,} requests on {r[2]} connections, {lines:,} lines,"
        f" {'each connection in order' if ordered else 'NOT in order or missing'}, {malformed} malformed:"
        f" {'exact' if exact else 'MISMATCH'}"
    )


def commandOutput(cmd):
    try:
        out = subprocess.run(cmd, capture_output=True, text=True, timeout=10)
        return (out.stdout + out.stderr).strip().splitlines()[0]
    except (OSError, subprocess.SubprocessError, IndexError):
        return "unknown"


def packageVersion(name):
    here = os.path.dirname(os.path.abspath(__file__))
    try:
        with open(os.path.join(here, "node_modules", name, "package.json")) as f:
            m = re.search(r'"version"\s*:\s*"([^"]+)"', f.read())
            return m.group(1) if m else "unknown"
    except OSError:
        return "missing"


def cpuModel():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown"


def commands(path):
    """The distinct commands per scenario, ports and temp folders made generic."""
    seen = collections.OrderedDict()
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    if not os.path.exists(path):
        return seen
    with open(path) as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if len(parts) != 4:
                continue
            scenario, kind, server, cmd = parts
            cmd = re.sub(r"127\.0\.0\.1:\d+", "127.0.0.1:PORT", cmd)
            cmd = re.sub(r"PORT=\d+", "PORT=P", cmd)
            cmd = re.sub(r"/[\w/.-]*/quillbox-bench\.\w+/", "WORKDIR/", cmd)
            cmd = re.sub(r"-c \d+ -d", "-c CONNS -d", cmd)
            cmd = re.sub(r"idle_connections\.py \d+ \d+", "idle_connections.py PORT PGID", cmd)
            cmd = cmd.replace(root + "/", "./")
            seen.setdefault(scenario, collections.OrderedDict()).setdefault(cmd, None)
    return seen


def markdown(path, commandsPath):
    rows = readRows(path)
    env = os.environ
    out = []
    w = out.append
    w("# Benchmark results")
    w("")
    w("Written by `bench/run-all` (`make bench`). Each server runs in its own temporary working folder")
    w("with the scenario's files; quillbox and its peer are measured in alternating rounds against the")
    w("same cores, with keep-alive connections. A ratio is quillbox / peer, taken per round; the table")
    w("shows the medians. MB/s counts the response bytes wrk read (10^6 bytes), for uploads the request")
    w("bodies sent.")
    w("")
    ended = datetime.datetime.fromtimestamp(os.path.getmtime(path)).astimezone()
    w(f"- date: {ended.strftime('%Y-%m-%d %H:%M %Z')}")
    w(f"- machine: {env.get('CPU_COUNT', os.cpu_count())} cores usable ({cpuModel()})")
    w(
        f"- servers pinned to cores {env.get('SERVER_CPUS', '?')}; wrk on cores {env.get('WRK_CPUS', '?')}"
        f" with {env.get('WRK_THREADS', '?')} threads"
    )
    if env.get("BENCH_STEAL"):
        w(
            f"- time stolen from the server cores by other guests of the host during the run: {env['BENCH_STEAL']} %"
            ""
        )
    if env.get("CORE_NOTE"):
        w(f"- NOTE: {env['CORE_NOTE']}")
    w(
        f"- rounds: {env.get('BENCH_ROUNDS', '?')} per server and connection count, {env.get('BENCH_SECONDS', '?')} s each,"
        f" up to {env.get('BENCH_MAX_ROUNDS', '?')} while a ratio is within 5 % of its target and its 95 % confidence"
        " interval still spans the target; which server goes first alternates from round to round; the result"
        " column says how many rounds each verdict rests on"
    )
    w(
        f"- working folders under {env.get('BENCH_TMPDIR', '/tmp')} ({env.get('BENCH_TMPFS', 'unknown')} file system);"
        f" the upload cases with targets under {shortPath(env.get('BENCH_DISK_DIR', 'bench/work'))}"
        f" ({env.get('BENCH_DISK_FS', 'unknown')}, the disk that holds the repository), the \"in memory\" upload"
        f" cases under {env.get('BENCH_MEMORY_DIR', '/dev/shm')} (tmpfs), for what the servers cost without the disk"
    )
    w(
        f"- peers: {commandOutput(['nginx', '-v'])} (2 workers with a listening socket each, sendfile on, tcp_nopush, tcp_nodelay,"
        f" open_file_cache, no keep-alive request cap; access_log off except in the logged case, where it"
        f" writes each line unbuffered to a file on the same disk as quillbox's log); node {commandOutput(['node', '--version'])} with express"
        f" {packageVersion('express')} + multer {packageVersion('multer')} (cluster of 2 workers, disk storage);"
        f" {commandOutput(['wrk', '-v'])}"
    )
    w("")
    w("| scenario | conns | peer | metric | quillbox | peer | ratio (median) | rounds | target | result |")
    w("|---|---|---|---|---|---|---|---|---|---|")
    notes = []
    for (case, conns), entry in cases(rows).items():
        s = summarizeCase(case, entry)
        if s["skipped"]:
            w(f"| {s['title']} | {conns} | | | | | | | {targetText(s)} | not run: {s['skipped']} |")
            continue
        unit = "MB/s" if s["metric"] == "mbps" else "req/s"
        qv, pv = s["q"][s["metric"]], s["p"][s["metric"]]
        w(
            f"| {s['title']} | {conns} | {s['peer']} | {unit} | {qv:,.0f} | {pv:,.0f} | {s['ratio']:.2f} | "
            f"{' '.join(f'{r:.2f}' for r in s['ratios'])} | {targetText(s)} | {verdict(s)} |"
        )
        for server, n in s["errors"].items():
            if n:
                notes.append(f"- {s['title']}, {conns} conns: {server} had {n} errors ({'; '.join(s['errorDetail'][server])})")
        for server, c in s["logs"].items():
            notes.append(f"- {s['title']}, {conns} conns, {server}'s log: {logText(c)}")
    for r in idleRows(rows):
        per = int(r[7])
        if r[4] == "quillbox":
            w(
                f"| idle keep-alive RSS | {r[2]} | | bytes/conn | {per:,} | | | | <= {IDLE_LIMIT_BYTES // 1024} KiB | "
                f"{'met' if per <= IDLE_LIMIT_BYTES else 'MISSED'} |"
            )
        else:
            w(f"| idle keep-alive RSS (reference) | {r[2]} | {r[4]} | bytes/conn | | {per:,} | | | | |")
    fractions = fileOpFractions(rows)
    if fractions:
        w("")
        w("Uploads against the bare file operations, measured with `bench_file_ops` on the same file system")
        w("in the same run, with as many threads as quillbox has on the same cores (files stored per second;")
        w("a staged file written in the attachment folder and renamed over its final name is what quillbox does):")
        w("")
        w("| scenario | conns | quillbox files/s | bare operation | its files/s | fraction | target | result |")
        w("|---|---|---|---|---|---|---|---|")
        for f in fractions:
            w(
                f"| {f['title']} | {f['conns']} | {f['stored']:,.0f} | {f['pattern']}, {f['size']:,} bytes | "
                f"{f['limit']:,.0f} | {100 * f['fraction']:.0f} % | >= {100 * FILE_OP_TARGET:.0f} % | "
                f"{'met' if f['met'] else 'MISSED'} |"
            )
    ops = fileOpRows(rows)
    if ops:
        w("")
        w("The bare file operations (files/s): `stage-same` writes a staged file in the folder and renames it")
        w("over the final name, `stage-across` does the same from another folder, `truncate-in-place` opens the")
        w("final name with truncation and writes it (what the peer does; torn on failure), `create-new` creates a")
        w("new name and writes it in place; `-replace` reuses two names, `-new` uses a new name every time.")
        w("")
        w("| scenario | operation | bytes | files/s |")
        w("|---|---|---|---|")
        for (scenario, pattern, size), rate in ops.items():
            w(f"| {scenario} | {pattern} | {size:,} | {rate:,.0f} |")
    w("")
    w("Latency (median of the rounds, ms):")
    w("")
    w("| scenario | conns | quillbox p50 | quillbox p99 | peer p50 | peer p99 |")
    w("|---|---|---|---|---|---|")
    for (case, conns), entry in cases(rows).items():
        s = summarizeCase(case, entry)
        if s["skipped"]:
            continue
        w(
            f"| {s['title']} | {conns} | {s['q']['p50']:.2f} | {s['q']['p99']:.2f} | "
            f"{s['p']['p50']:.2f} | {s['p']['p99']:.2f} |"
        )
    for r in idleRows(rows):
        notes.append(
            f"- idle keep-alive, {r[4]}: RSS {r[5]} KiB before, {r[6]} KiB with {r[2]} connections"
            f" ({r[8]} of them still answered afterwards)"
            + (
                "; nginx allocates its connection table (20,000 per worker) at start, so its growth"
                " understates what a connection costs it"
                if r[4] == "nginx"
                else ""
            )
        )
    for r in logCounts(rows):
        notes.append(f"- {logCountText(r)}")
    if any(summarizeCase(c, e).get("verdict") == "not settled" for (c, _), e in cases(rows).items()):
        notes.append(
            "- not settled: the ratio is within 5 % of its target and the rounds run did not put its"
            " 95 % confidence interval wholly on one side"
        )
    if any(case == "pipe16" for case, _ in cases(rows)):
        notes.append(
            "- pipelined: wrk times each response from the write of its batch of 16, so these"
            " latencies (the peer's p99 above all) say little"
        )
    if notes:
        w("")
        w("Notes:")
        w("")
        out.extend(notes)
    w("")
    w("## Commands")
    w("")
    w("`make bench` runs `bench/run-all`, which runs `bench/install-peers` and then each scenario script;")
    w("each script can also run alone, and `BENCH_SECONDS`, `BENCH_ROUNDS`, `BENCH_CONNS` shorten a run")
    w("(`BENCH_QUICK=1 bench/run-all` uses rounds of 2 s). WORKDIR is a server's temporary working")
    w("folder; each `*.run.lua` is the case's script from `bench/lua/` followed by `bench/lua/report.lua`.")
    w("The commands of this run:")
    w("")
    for scenario, cmds in commands(commandsPath).items():
        w(f"{scenario}:")
        w("")
        w("```")
        out.extend(cmds.keys())
        w("```")
        w("")
    sys.stdout.write("\n".join(out).rstrip("\n") + "\n")


def shortPath(path):
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    return "./" + path[len(root) + 1 :] if path.startswith(root + "/") else path


def targetText(s):
    return f">= {s['target']:g}x" if s["target"] else "-"


def settledCase(path, scenario, case, conns):
    """Exit status 0 when the case has no target or its verdict is met or MISSED."""
    entry = cases(readRows(path, scenario)).get((case, int(conns)))
    if entry is None:
        return 0
    s = summarizeCase(case, entry)
    return 0 if s["skipped"] or s["verdict"] in (None, "met", "MISSED") else 1


def main():
    if len(sys.argv) == 6 and sys.argv[1] == "settled":
        sys.exit(settledCase(*sys.argv[2:6]))
    if len(sys.argv) >= 3 and sys.argv[1] == "text":
        text(sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else None)
    elif len(sys.argv) == 4 and sys.argv[1] == "markdown":
        markdown(sys.argv[2], sys.argv[3])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
