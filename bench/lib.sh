# Shared helpers of the side-by-side benchmarks; sourced by every scenario script.
#
# Settings (environment):
#   QUILLBOX        the server binary (default: $BUILD/quillbox, BUILD defaulting to build)
#   BENCH_SECONDS   length of one measured round in seconds (default 10)
#   BENCH_ROUNDS    rounds per server and connection count (default 3)
#   BENCH_CONNS     connection counts (default "64 256")
#   BENCH_WARMUP    seconds of unmeasured load per server before a case (default 1)
#   BENCH_RAW       tab-separated results file to append to (default results-raw/last.tsv)
#   BENCH_QUICK=1   a quick run: rounds of 2 s unless BENCH_SECONDS says otherwise
#   BENCH_TMPDIR    where the servers' working folders are made (default /tmp); a tmpfs such
#                   as /dev/shm takes the disk out of the upload figures
#   BENCH_MAX_ROUNDS  rounds a case may grow to while its ratio is too close to its target to
#                   call (default 7)

BENCH_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT_DIR="$(cd "$BENCH_DIR/.." && pwd)"

if [ "${BENCH_QUICK:-0}" = 1 ]; then
  BENCH_SECONDS="${BENCH_SECONDS:-2}"
fi
BENCH_SECONDS="${BENCH_SECONDS:-10}"
BENCH_ROUNDS="${BENCH_ROUNDS:-3}"
BENCH_CONNS="${BENCH_CONNS:-64 256}"
BENCH_WARMUP="${BENCH_WARMUP:-1}"
BENCH_MAX_ROUNDS="${BENCH_MAX_ROUNDS:-7}"
BENCH_RAW="${BENCH_RAW:-$BENCH_DIR/results-raw/last.tsv}"
BENCH_COMMANDS="${BENCH_COMMANDS:-${BENCH_RAW%.tsv}.commands}"
QUILLBOX="${QUILLBOX:-$ROOT_DIR/${BUILD:-build}/quillbox}"

declare -A SERVER_PID=()
declare -A SERVER_PORT=()
BENCH_TMP=""

die() {
  echo "bench: $*" >&2
  exit 1
}

# Expands a CPU list such as "0-3,6" into "0 1 2 3 6".
expandCpuList() {
  local IFS=, part cpus=() i
  for part in $1; do
    if [[ $part == *-* ]]; then
      for ((i = ${part%-*}; i <= ${part#*-}; i++)); do cpus+=("$i"); done
    else
      cpus+=("$part")
    fi
  done
  echo "${cpus[@]}"
}

# Chooses the cores: the servers share two, wrk gets others so it never competes with them.
chooseCores() {
  local allowed cpus
  allowed="$(taskset -pc $$ 2>/dev/null | sed 's/.*: //')"
  read -r -a cpus <<<"$(expandCpuList "${allowed:-0}")"
  CPU_COUNT=${#cpus[@]}
  CORE_NOTE=""
  if ((CPU_COUNT >= 4)); then
    SERVER_CPUS="${cpus[0]},${cpus[1]}"
    local last=$((CPU_COUNT - 1))
    ((last > 7)) && last=7
    local wrk=("${cpus[@]:2:$((last - 1))}")
    WRK_CPUS="$(
      IFS=,
      echo "${wrk[*]}"
    )"
    WRK_THREADS=${#wrk[@]}
  elif ((CPU_COUNT == 3)); then
    SERVER_CPUS="${cpus[0]},${cpus[1]}"
    WRK_CPUS="${cpus[2]}"
    WRK_THREADS=1
    CORE_NOTE="only 3 cores: servers on 2, wrk on 1 thread; the load generator may be the limit"
  elif ((CPU_COUNT == 2)); then
    SERVER_CPUS="${cpus[0]}"
    WRK_CPUS="${cpus[1]}"
    WRK_THREADS=1
    CORE_NOTE="only 2 cores: servers on 1 core, wrk on the other; ratios are not comparable to the targets"
  else
    SERVER_CPUS="${cpus[0]}"
    WRK_CPUS="${cpus[0]}"
    WRK_THREADS=1
    CORE_NOTE="only 1 core: servers and wrk share it; ratios are not comparable to the targets"
  fi
}

benchInit() {
  BENCH_SCENARIO="$1"
  command -v wrk >/dev/null || die "wrk is missing: run bench/install-peers"
  [ -x "$QUILLBOX" ] || die "no server binary at $QUILLBOX: build it first (make build)"
  chooseCores
  mkdir -p "$(dirname "$BENCH_RAW")"
  BENCH_TMP="$(mktemp -d "${BENCH_TMPDIR:-/tmp}/quillbox-bench.XXXXXX")"
  chmod 755 "$BENCH_TMP"
  trap benchCleanup EXIT
  trap 'exit 130' INT TERM
  # wrk and the idle-connection client need many descriptors.
  ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
  local shape="${BENCH_ROUNDS} rounds of ${BENCH_SECONDS}s, "
  [ "${2:-}" != once ] || shape=""
  echo "== $BENCH_SCENARIO: ${shape}servers on cores $SERVER_CPUS, wrk on cores $WRK_CPUS ($WRK_THREADS threads)"
  [ -z "$CORE_NOTE" ] || echo "   NOTE: $CORE_NOTE"
}

benchCleanup() {
  local name
  for name in "${!SERVER_PID[@]}"; do stopServer "$name"; done
  [ -z "$BENCH_TMP" ] || rm -rf "$BENCH_TMP"
}

# A fresh working directory for one server.
serverDir() {
  local dir="$BENCH_TMP/$1"
  mkdir -p "$dir"
  chmod 755 "$dir"
  echo "$dir"
}

# A command line as the shell would need it typed.
quoted() {
  local arg words=() q
  for arg in "$@"; do
    if [[ $arg =~ ^[A-Za-z0-9_./:=,@%+-]+$ ]]; then
      words+=("$arg")
    else
      printf -v q '%q' "$arg"
      words+=("$q")
    fi
  done
  echo "${words[*]}"
}

freePort() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

waitForPort() {
  local port="$1" pid="$2" i
  for ((i = 0; i < 100; i++)); do
    kill -0 "$pid" 2>/dev/null || return 1
    if curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$port/health"; then return 0; fi
    sleep 0.1
  done
  return 1
}

# startServer NAME DIR STDOUT PORT COMMAND...: runs COMMAND in DIR on the server cores, in a
# process group of its own so that stopping it also ends its children (node's cluster workers).
startServer() {
  local name="$1" dir="$2" out="$3" port="$4"
  shift 4
  (cd "$dir" && PORT="$port" exec setsid taskset -c "$SERVER_CPUS" "$@" >"$out" 2>"$dir/stderr.log") &
  local pid=$!
  SERVER_PID[$name]=$pid
  SERVER_PORT[$name]=$port
  echo "   $name: $* (in ${dir#"$BENCH_TMP"/}, port $port)"
  echo "$BENCH_SCENARIO	server	$name	(cd WORKDIR && PORT=$port setsid taskset -c $SERVER_CPUS $(quoted "$@"))" >>"$BENCH_COMMANDS"
  if ! waitForPort "$port" "$pid"; then
    echo "   $name did not start; its stderr:" >&2
    sed 's/^/     /' "$dir/stderr.log" >&2
    return 1
  fi
}

stopServer() {
  local name="$1" pid="${SERVER_PID[$1]:-}" i
  [ -n "$pid" ] || return 0
  kill -TERM -- "-$pid" 2>/dev/null || true
  for ((i = 0; i < 50; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL -- "-$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  unset "SERVER_PID[$name]"
}

# startQuillbox DIR [LOG]: the request log goes to LOG, by default /dev/null (it still formats
# and writes every line; only the terminal is left out).
startQuillbox() {
  startServer quillbox "$1" "${2:-/dev/null}" "$(freePort)" "$QUILLBOX"
}

# startNginx DIR [ACCESS_LOG]: nginx with two workers, sendfile, and keep-alive without a
# request cap (the default cap of 1,000 requests would make it reconnect, which quillbox never
# asks for). Without ACCESS_LOG it logs nothing; with it, one unbuffered write per request to
# that file, which like quillbox's log holds no line back past its reply.
startNginx() {
  local dir="$1" log="access_log off;" port
  [ -z "${2:-}" ] || log="access_log $2;"
  port="$(freePort)"
  mkdir -p "$dir/tmp"
  sed -e "s|@DIR@|$dir|g" -e "s|@PORT@|$port|g" -e "s|@ACCESS_LOG@|$log|" \
    "$BENCH_DIR/peers/nginx.conf.in" >"$dir/nginx.conf"
  startServer nginx "$dir" /dev/null "$port" nginx -p "$dir/" -c "$dir/nginx.conf" -e "$dir/error.log" \
    -g "daemon off;"
}

startExpress() {
  [ -f "$BENCH_DIR/node_modules/multer/package.json" ] || die "express and multer are missing: run bench/install-peers"
  WORKERS=2 NODE_ENV=production startServer express "$1" "$1/stdout.log" "$(freePort)" \
    node "$BENCH_DIR/peers/express_peer.js"
}

# checkReply NAME PATH STATUS TEXT [CURL ARGS...]: one request before the load, so that a
# server that answers the scenario wrongly is reported instead of measured.
checkReply() {
  local name="$1" path="$2" status="$3" text="$4"
  shift 4
  local body="$BENCH_TMP/reply.$name" got
  got="$(curl -s -o "$body" -w '%{http_code}' --max-time 10 "$@" "http://127.0.0.1:${SERVER_PORT[$name]}$path")" || got="none"
  if [ "$got" != "$status" ] || ! grep -qF -- "$text" "$body"; then
    echo "   CHECK FAILED: $name answered $path with status $got, expected $status with '$text'; body starts:"
    head -c 300 "$body" | tr -c '[:print:]\n' '.' | sed 's/^/     /'
    echo
    return 1
  fi
}

# Records a case that could not be measured.
skipCase() {
  local case="$1" reason="$2" conns
  for conns in $BENCH_CONNS; do
    printf '%s\t%s\t%s\t0\tskipped\t0\t0\t0\t0\t0\t0\t%s\n' "$BENCH_SCENARIO" "$case" "$conns" "$reason" >>"$BENCH_RAW"
  done
  echo "   SKIPPED $case: $reason"
}

# runWrk NAME CONNS SECONDS PATH LUA: one wrk run; prints "requests bytes duration_us p50_us
# p99_us errors" where errors sums connect, read, write, non-2xx/3xx and timeouts.
runWrk() {
  local name="$1" conns="$2" secs="$3" path="$4" lua="$5"
  local url="http://127.0.0.1:${SERVER_PORT[$name]}$path" out
  local cmd=(taskset -c "$WRK_CPUS" wrk -t "$WRK_THREADS" -c "$conns" -d "${secs}s" --timeout 10s -s "$lua" "$url")
  echo "$BENCH_SCENARIO	wrk	$name	${BENCH_ENV_TEXT:+$BENCH_ENV_TEXT }$(quoted "${cmd[@]}")" >>"$BENCH_COMMANDS"
  out="$(timeout $((secs + 30)) "${cmd[@]}" 2>&1)" || true
  local line
  line="$(grep '^QBRESULT' <<<"$out" | tail -1)"
  if [ -z "$line" ]; then
    echo "   wrk failed against $name: $(tail -3 <<<"$out" | tr '\n' ' ')" >&2
    echo "0 0 1 0 0 1 0 0 0 0"
    return
  fi
  cut -f2- <<<"$line" | tr '\t' ' '
}

# True while the server runs; once it has ended, says how and forgets it.
serverAlive() {
  local name="$1" pid="${SERVER_PID[$1]:-}" status=0
  [ -n "$pid" ] || return 1
  kill -0 "$pid" 2>/dev/null && return 0
  wait "$pid" 2>/dev/null || status=$?
  unset "SERVER_PID[$name]"
  if ((status > 128)); then
    SERVER_END="killed by signal $((status - 128)) ($(kill -l $((status - 128)) 2>/dev/null || echo '?'))"
  else
    SERVER_END="exited with status $status"
  fi
  echo "   SERVER ENDED: $name $SERVER_END during the load; its stderr ends:"
  tail -5 "$BENCH_TMP/$name/stderr.log" 2>/dev/null | sed 's/^/     /'
  return 1
}

# The wrk script of a case: its own part, then the common report.
luaScript() {
  local part="$1" out
  out="$BENCH_TMP/$(basename "$1" .lua).run.lua"
  cat "$part" "$BENCH_DIR/lua/report.lua" >"$out"
  echo "$out"
}

# A scenario that must reset the servers' files before each wrk run defines beforeRun.
beforeEachRun() {
  if declare -F beforeRun >/dev/null; then beforeRun; fi
  return 0
}

# Lines in a log file so far (0 when there is none yet).
logLines() {
  if [ -f "$1" ]; then wc -l <"$1"; else echo 0; fi
}

# Lines of a request-log file from line FIRST on that are not request lines of seven fields.
malformedLogLines() {
  tail -n "+$2" "$1" | LC_ALL=C grep -cvE '^[0-9]{2}:[0-9]{2}:[0-9]{2} \| [0-9 ]{3} \| [^|]+ \| [0-9.]+ \| [A-Z]+ \| [^ ]* \| [^|]*$' || true
}

# One measured run of a server in a round: prints its line, appends its row, and leaves the
# metric in ROUND_VALUE. With BENCH_LOG_<name> naming the server's log file, the lines the run
# added are counted against the requests wrk saw completed.
measureRun() {
  local case="$1" name="$2" conns="$3" round="$4" path="$5" script="$6" metric="$7" sent="$8"
  local logVar="BENCH_LOG_${name}" logFile before=0 logText=""
  logFile="${!logVar:-}"
  [ -z "$logFile" ] || before="$(logLines "$logFile")"
  local req bytes dur p50 p99 ec er ew es et
  read -r req bytes dur p50 p99 ec er ew es et <<<"$(runWrk "$name" "$conns" "$BENCH_SECONDS" "$path" "$script")"
  if [ -n "$logFile" ]; then
    sleep 0.2  # the replies wrk did not wait for may still be on their way to the log
    local after malformed
    after="$(logLines "$logFile")"
    malformed=0
    [ "$name" != quillbox ] || malformed="$(malformedLogLines "$logFile" $((before + 1)))"
    logText="loglines=$((after - before)) malformed=$malformed"
  fi
  local errors=$((ec + er + ew + es + et))
  local rps mbps
  rps="$(awk -v n="$req" -v d="$dur" 'BEGIN { printf "%.0f", n * 1e6 / d }')"
  if [ "$sent" -gt 0 ]; then
    mbps="$(awk -v n="$req" -v b="$sent" -v d="$dur" 'BEGIN { printf "%.2f", n * b / d }')"
  else
    mbps="$(awk -v b="$bytes" -v d="$dur" 'BEGIN { printf "%.2f", b / d }')"
  fi
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$BENCH_SCENARIO" "$case" "$conns" "$round" \
    "$name" "$rps" "$mbps" "$p50" "$p99" "$errors" "$req" "connect=$ec read=$er write=$ew status=$es timeout=$et" \
    "$logText" >>"$BENCH_RAW"
  printf '   %-4s c=%-4s round %d  %-9s %9s req/s %9s MB/s  p50 %7.2f ms  p99 %7.2f ms' "$case" "$conns" \
    "$round" "$name" "$rps" "$mbps" "$(awk -v u="$p50" 'BEGIN { print u / 1000 }')" \
    "$(awk -v u="$p99" 'BEGIN { print u / 1000 }')"
  if ((errors > 0)); then
    printf '  ERRORS connect=%s read=%s write=%s status=%s timeout=%s' "$ec" "$er" "$ew" "$es" "$et"
  fi
  [ -z "$logText" ] || printf '  log: %s for %s requests' "$logText" "$req"
  echo
  if [ "$metric" = mbps ]; then ROUND_VALUE=$mbps; else ROUND_VALUE=$rps; fi
}

# compareCase CASE PEER PATH LUA METRIC [SENT_BYTES]: quillbox against PEER on PATH, for each
# connection count, in rounds of one run each. The server that goes first alternates from round
# to round, so that neither always meets the machine as the other left it. METRIC is rps or
# mbps (the one the target is about); SENT_BYTES counts request bodies as the MB/s of an
# upload. After BENCH_ROUNDS rounds, a ratio too close to its target to call gets more rounds,
# up to BENCH_MAX_ROUNDS.
compareCase() {
  local case="$1" peer="$2" path="$3" lua="$4" metric="$5" sent="${6:-0}"
  local script conns round name
  script="$(luaScript "$lua")"
  echo "-- $case ($path) against $peer"
  for name in quillbox "$peer"; do
    [ "$BENCH_WARMUP" = 0 ] || { beforeEachRun && runWrk "$name" 64 "$BENCH_WARMUP" "$path" "$script" >/dev/null; }
  done
  for conns in $BENCH_CONNS; do
    for ((round = 1; round <= BENCH_MAX_ROUNDS; round++)); do
      if ((round > BENCH_ROUNDS)); then
        python3 "$BENCH_DIR/summarize.py" settled "$BENCH_RAW" "$BENCH_SCENARIO" "$case" "$conns" && break
        echo "   $case c=$conns: the ratio is too close to its target to call; one more round"
      fi
      local -A value=()
      local order=(quillbox "$peer")
      ((round % 2 == 1)) || order=("$peer" quillbox)
      for name in "${order[@]}"; do
        beforeEachRun
        measureRun "$case" "$name" "$conns" "$round" "$path" "$script" "$metric" "$sent"
        value[$name]=$ROUND_VALUE
        if ! serverAlive "$name"; then
          skipCase "$case" "$name $SERVER_END during the load"
          return 0
        fi
      done
      awk -v q="${value[quillbox]}" -v p="${value[$peer]}" -v m="$metric" -v peer="$peer" \
        'BEGIN { printf "   ratio quillbox/%s (%s): %s\n", peer, (m == "mbps" ? "MB/s" : "req/s"), (p > 0 ? sprintf("%.2f", q / p) : "n/a") }'
    done
  done
}

# The summary of this scenario's rows of the results file.
printSummary() {
  python3 "$BENCH_DIR/summarize.py" text "$BENCH_RAW" "$BENCH_SCENARIO"
}

# Site files: a 2 KB entry page, a 100 KB script and a 1 MiB binary.
makeStaticSite() {
  local dir="$1/static"
  mkdir -p "$dir"
  python3 - "$dir" <<'EOF'
import os, random, sys
d = sys.argv[1]
rng = random.Random(7)
head = "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>bench</title></head><body>\n"
tail = "<script src=\"/app.js\"></script></body></html>\n"
filler = "".join("<p>%04d lorem ipsum dolor sit amet</p>\n" % i for i in range(100))
page = (head + filler)[: 2048 - len(tail)] + tail
assert len(page) == 2048
open(os.path.join(d, "index.html"), "w").write(page)
line = "function f%05d(a, b) { return a * %d + b; }\n"
js = "".join(line % (i, i) for i in range(3000))[:102400]
open(os.path.join(d, "app.js"), "w").write(js)
open(os.path.join(d, "module.wasm"), "wb").write(b"\0asm\1\0\0\0" + rng.randbytes(1048576 - 8))
EOF
}

# makeMultipartBody OUT USER SESSION NAME:BYTES...: a multipart body with the fields user and
# session first, then one "documents" file part of random bytes per NAME:BYTES; prints the
# Content-Type.
makeMultipartBody() {
  python3 - "$@" <<'EOF_PY'
import random, sys
out, user, session, files = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
rng = random.Random(11)
boundary = "----quillboxbench%016x" % rng.getrandbits(64)
parts = []
for name, value in (("user", user), ("session", session)):
    parts.append(b'Content-Disposition: form-data; name="%s"\r\n\r\n%s' % (name.encode(), value.encode()))
for entry in files:
    name, size = entry.split(":")
    data = rng.randbytes(int(size))
    assert boundary.encode() not in data
    parts.append(b'Content-Disposition: form-data; name="documents"; filename="%s"\r\n'
                 b"Content-Type: application/octet-stream\r\n\r\n%s" % (name.encode(), data))
sep = b"--" + boundary.encode()
body = b"".join(sep + b"\r\n" + p + b"\r\n" for p in parts) + sep + b"--\r\n"
open(out, "wb").write(body)
print("multipart/form-data; boundary=" + boundary)
EOF_PY
}

# makeAttachmentFolder DIR USER SESSION COUNT: COUNT small files in DIR/docs/USER/SESSION.
makeAttachmentFolder() {
  python3 - "$@" <<'EOF_PY'
import os, sys
root, user, session, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
folder = os.path.join(root, "docs", user, session)
os.makedirs(folder, exist_ok=True)
for i in range(count):
    with open(os.path.join(folder, "file-%04d.txt" % i), "w") as f:
        f.write("attachment %d\n" % i)
EOF_PY
}

# makeDownloadFiles DIR USER SESSION: stored files of 2 KB, 100 KB and 1 MiB in
# DIR/docs/USER/SESSION, each beginning with a marker that names its size.
makeDownloadFiles() {
  python3 - "$@" <<'EOF_PY'
import os, random, sys
root, user, session = sys.argv[1:4]
folder = os.path.join(root, "docs", user, session)
os.makedirs(folder, exist_ok=True)
rng = random.Random(5)
for name, marker, size in (("notes-2k.txt", b"qbx-download-2k\n", 2048),
                           ("scan-100k.pdf", b"qbx-download-100k\n", 102400),
                           ("photo-1m.jpg", b"qbx-download-1m\n", 1048576)):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(marker + rng.randbytes(size - len(marker)))
EOF_PY
}

# Jiffies of the server cores as "total steal" from /proc/stat: time the hypervisor gave to
# other guests while these cores had work, which makes a shared machine's rounds uneven.
serverCoreTimes() {
  awk -v cpus="$SERVER_CPUS" 'BEGIN { n = split(cpus, c, ","); for (i = 1; i <= n; i++) want["cpu" c[i]] = 1 }
    $1 in want { for (i = 2; i <= NF; i++) total += $i; steal += $9 }
    END { printf "%d %d\n", total, steal }' /proc/stat
}

