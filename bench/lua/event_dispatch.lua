-- The yardstick of bench_event_dispatch: a method that sets a field, called
-- on each of 10,000 tables per frame. Prints nanoseconds per call.
local N, FRAMES = 10000, 2000
local Instance = {}
Instance.__index = Instance
function Instance:step() self.count = 1 end

local room = {}
for i = 1, N do room[i] = setmetatable({x = i, destroyed = false}, Instance) end
local clock = os.clock
local start = clock()
for _ = 1, FRAMES do
  for i = 1, #room do
    local inst = room[i]
    if not inst.destroyed then inst:step() end
  end
end
print(string.format("step_pass %.2f", (clock() - start) * 1e9 / (FRAMES * N)))
