-- POST of a fixed body read from BENCH_BODY_FILE, with BENCH_CONTENT_TYPE as its type, and
-- BENCH_AUTHORIZATION, when set, as the Authorization header.
local file = assert(io.open(assert(os.getenv("BENCH_BODY_FILE")), "rb"))
wrk.method = "POST"
wrk.body = file:read("*a")
file:close()
wrk.headers["Content-Type"] = assert(os.getenv("BENCH_CONTENT_TYPE"))
local authorization = os.getenv("BENCH_AUTHORIZATION")
if authorization then wrk.headers["Authorization"] = authorization end
