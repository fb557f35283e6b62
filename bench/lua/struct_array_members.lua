-- The yardstick of BM_GeneralStructArrayMembers: 1,000 tables made alike,
-- each inheriting speed from one metatable, updated in 10^4 rounds.
local proto = { speed = 1 }
proto.__index = proto
local a = {}
for i = 1, 1000 do a[i] = setmetatable({ a = 0, b = 0, c = 0, d = 0, e = 0, x = 0 }, proto) end
for _ = 1, 10000 do
  for i = 1, 1000 do
    local s = a[i]
    s.x = s.x + s.speed
  end
end
assert(a[1000].x == 10000, "wrong x " .. a[1000].x)
