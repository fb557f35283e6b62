-- The yardstick of bench_instances: 10,000 tables made and dropped per frame
-- (with a full collection), and a walk over 10,000 tables reading x. Prints
-- nanoseconds per instance of each.
local N, FRAMES, WALKS = 10000, 200, 2000
local clock = os.clock

local start = clock()
for _ = 1, FRAMES do
  local room = {}
  for i = 1, N do room[i] = {x = i, y = 0, destroyed = false} end
  for i = 1, N do room[i].destroyed = true end
  for i = N, 1, -1 do if room[i].destroyed then table.remove(room, i) end end
  collectgarbage("collect")
end
print(string.format("create_and_destroy %.1f", (clock() - start) * 1e9 / (FRAMES * N)))

local object = {}
for i = 1, N do object[i] = {x = i, destroyed = false} end
start = clock()
local sum = 0
for _ = 1, WALKS do
  for i = 1, #object do
    local inst = object[i]
    if not inst.destroyed then sum = sum + inst.x end
  end
end
assert(sum > 0)
print(string.format("walk %.2f", (clock() - start) * 1e9 / (WALKS * N)))
