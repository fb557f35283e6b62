-- The yardstick of bench_gc_trees: binary trees of depth 16 (argument 1),
-- nodes as tables {left, right}, leaves as empty tables.
local BottomUp = dofile((arg[0]:match("^(.*/)") or "") .. "tree_nodes.lua")

local function Check(tree)
  if tree[1] then return 1 + Check(tree[1]) + Check(tree[2]) end
  return 1
end

local minDepth = 4
local maxDepth = tonumber(arg and arg[1]) or 16
local checks = Check(BottomUp(maxDepth + 1))
local longLived = BottomUp(maxDepth)
for depth = minDepth, maxDepth, 2 do
  local iterations = 1 << (maxDepth - depth + minDepth)
  for _ = 1, iterations do checks = checks + Check(BottomUp(depth)) end
end
checks = checks + Check(longLived)
local expected = (1 << (maxDepth + 2)) - 1 + (1 << (maxDepth + 1)) - 1
for depth = minDepth, maxDepth, 2 do
  expected = expected + (1 << (maxDepth - depth + minDepth)) * ((1 << (depth + 1)) - 1)
end
assert(checks == expected, "wrong check sum " .. checks)
