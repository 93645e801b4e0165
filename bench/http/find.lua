-- wrk -t2 -c8 -d20s -s bench/http/find.lua https://127.0.0.1:PORT/v4/en/find.php
-- Posts the find body read from the file that FIND_BODY names, on kept-alive connections.
local file = assert(io.open(os.getenv("FIND_BODY") or "find-body.txt"))
wrk.method = "POST"
wrk.body = file:read("*a"):gsub("%s+$", "")
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded; charset=utf-8"
file:close()

-- Count answers that are not a found film: a fast wrong answer must not pass for throughput.
local misses = 0
function response(status, headers, body)
    if status ~= 200 or not body:find('"result":true', 1, true) then
        misses = misses + 1
    end
end

function done(summary, latency, requests)
    io.write(string.format("non-hit answers (per thread, last one): %d\n", misses))
end
