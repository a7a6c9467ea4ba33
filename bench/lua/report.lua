
-- One machine-readable line for the scripts: requests, bytes read, duration (us), p50 and p99
-- latency (us), then the error counts by kind.
function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("QBRESULT\t%d\t%d\t%d\t%.0f\t%.0f\t%d\t%d\t%d\t%d\t%d\n", summary.requests,
    summary.bytes, summary.duration, latency:percentile(50), latency:percentile(99), e.connect, e.read,
    e.write, e.status, e.timeout))
end
