-- The trees of the collector's yardsticks, loaded by them with dofile: a
-- binary tree of the given depth, nodes as tables {left, right}, leaves as
-- empty tables.
local function BottomUp(depth)
  if depth > 0 then
    depth = depth - 1
    local left, right = BottomUp(depth), BottomUp(depth)
    return { left, right }
  end
  return {}
end
return BottomUp
