-- wrk's script for the web office's benchmark (bench/web_bench.py): every
-- request a statement page of another loan of the grown fund, signed in by
-- the session cookie; each thread starts at its own place in the list.
--
--   QELBA_WRK_PATHS     file with one address a line (/loans/E/L)
--   QELBA_WRK_COOKIE    the Cookie header of a signed-in session
--   QELBA_WRK_DELAY_MS  when set, the pause of a connection between an
--                       answer and its next request (a fixed rate with
--                       fixed connections: rate ~ connections / (pause +
--                       latency)); jittered so connections do not march
--                       in step

local paths = {}
for line in io.lines(os.getenv("QELBA_WRK_PATHS")) do
  if line ~= "" then paths[#paths + 1] = line end
end
local cookie = os.getenv("QELBA_WRK_COOKIE") or ""
local pause = tonumber(os.getenv("QELBA_WRK_DELAY_MS") or "")

local threads = {}
local count = 0

function setup(thread)
  count = count + 1
  thread:set("first", count)
  threads[#threads + 1] = thread
end

local at
status_other = 0  -- a global: done() reads it from each thread

function init(args)
  at = ((first or 1) * 7919) % #paths
  status_other = 0
  math.randomseed(first or 1)
end

function request()
  at = at % #paths + 1
  return wrk.format("GET", paths[at], { ["Cookie"] = cookie })
end

function response(status, headers, body)
  if status ~= 200 then status_other = status_other + 1 end
end

if pause then
  function delay()
    return pause * (0.5 + math.random())
  end
end

-- One line the benchmark reads: requests, seconds, answers that were not
-- 200, socket errors, and the latency percentiles in milliseconds.
function done(summary, latency, requests)
  local not_ok = 0
  for _, thread in ipairs(threads) do not_ok = not_ok + (thread:get("status_other") or 0) end
  local e = summary.errors
  io.write(string.format(
    "QELBA requests=%d seconds=%.3f not_ok=%d socket_errors=%d mean_ms=%.3f p50_ms=%.3f p90_ms=%.3f p99_ms=%.3f max_ms=%.3f\n",
    summary.requests, summary.duration / 1e6, not_ok, e.connect + e.read + e.write + e.timeout,
    latency.mean / 1000, latency:percentile(50) / 1000, latency:percentile(90) / 1000,
    latency:percentile(99) / 1000, latency.max / 1000))
end
