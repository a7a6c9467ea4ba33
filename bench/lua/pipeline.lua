-- BENCH_PIPELINE_DEPTH requests of the URL's path written at once on each connection; wrk
-- counts every response.
local depth = tonumber(os.getenv("BENCH_PIPELINE_DEPTH") or "16")

init = function(args)
  local batch = {}
  for i = 1, depth do
    batch[i] = wrk.format("GET", wrk.path)
  end
  pipelined = table.concat(batch)
end

request = function()
  return pipelined
end
