-- POST of the body in BENCH_BODY_FILE, with BENCH_CONTENT_TYPE as its type, where every run of
-- twelve "@" in the body (the file names) becomes a tag of this wrk run, thread and request, so
-- that each request stores its files under names never used before, also across runs.
local placeholder = string.rep("@", 12)
local pieces = {}
local nextThread = 0
local runTag = os.time() % 65536

function setup(thread)
  thread:set("threadTag", string.format("%02d%04x", nextThread % 100, runTag))
  nextThread = nextThread + 1
end

function init(args)
  local file = assert(io.open(assert(os.getenv("BENCH_BODY_FILE")), "rb"))
  local body = file:read("*a")
  file:close()
  local start = 1
  while true do
    local at = string.find(body, placeholder, start, true)
    if not at then break end
    pieces[#pieces + 1] = string.sub(body, start, at - 1)
    start = at + #placeholder
  end
  pieces[#pieces + 1] = string.sub(body, start)
  wrk.method = "POST"
  wrk.headers["Content-Type"] = assert(os.getenv("BENCH_CONTENT_TYPE"))
end

local counter = 0

function request()
  counter = counter + 1
  local tag = string.format("%s%06d", threadTag, counter % 1000000)
  return wrk.format(nil, nil, nil, table.concat(pieces, tag))
end
