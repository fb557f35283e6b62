-- The yardstick of bench_struct_alloc: one table (the instance) whose field v
-- takes a new {a = 1, b = {1, 2}} N times a frame for 600 frames, N = 5,000
-- and 20,000. Prints processor nanoseconds per table made ("n5000", "n20000")
-- and the peak resident size in MB ("peak_mb").
local FRAMES = 600
local clock = os.clock
local inst = {}

local function run(n)
  local start = clock()
  for _ = 1, FRAMES do
    for _ = 1, n do inst.v = {a = 1, b = {1, 2}} end
  end
  return (clock() - start) * 1e9 / (FRAMES * n * 2)
end

for _, n in ipairs({5000, 20000}) do
  print(string.format("n%d %.2f", n, run(n)))
end
assert(inst.v.b[2] == 2)
local status = io.open("/proc/self/status")
for line in status:lines() do
  local kb = line:match("^VmHWM:%s+(%d+)")
  if kb then print(string.format("peak_mb %.1f", kb / 1024)) end
end
status:close()
