-- The yardstick of bench_gc_trees' BM_GcTraceLiveTree: full collections while
-- a binary tree of depth 20 (nodes as tables {left, right}, leaves as empty
-- tables) is live and nothing else is. Prints nanoseconds of processor time
-- per node of a collection.
local DEPTH, COLLECTIONS = 20, 10

local BottomUp = dofile((arg[0]:match("^(.*/)") or "") .. "tree_nodes.lua")

local tree = BottomUp(DEPTH)
collectgarbage("collect")
local start = os.clock()
for _ = 1, COLLECTIONS do collectgarbage("collect") end
local nodes = (1 << (DEPTH + 1)) - 1
print(string.format("trace %.1f", (os.clock() - start) * 1e9 / (COLLECTIONS * nodes)))
assert(tree[1])
