-- The yardstick of BM_StructGarbage: N tables {a = 1, b = {1, 2}} a frame
-- stored into one variable, for the given number of frames (arguments N and
-- frames), with Lua's own collector.
local n, frames = tonumber(arg[1]), tonumber(arg[2])
local v
for _ = 1, frames do
  for _ = 1, n do
    v = { a = 1, b = { 1, 2 } }
  end
end
assert(v.b[2] == 2)
