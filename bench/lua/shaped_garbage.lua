-- The yardstick of BM_ShapedGarbage: N rounds a frame of one garbage shape
-- for the given number of frames (arguments shape, N and frames), with
-- Lua's own collector:
--   struct          v = {a = 1, b = {1, 2}}
--   nested          v = {1, {1}}
--   struct_strings  v = {m = {1, 2}, n = {1}, o = string.rep("ab", 30)}
--   caught_error    a read of a closed file inside pcall (an error caught)
local shape, n, frames = arg[1], tonumber(arg[2]), tonumber(arg[3])
local v
if shape == "struct" then
  for _ = 1, frames do for _ = 1, n do v = { a = 1, b = { 1, 2 } } end end
elseif shape == "nested" then
  for _ = 1, frames do for _ = 1, n do v = { 1, { 1 } } end end
elseif shape == "struct_strings" then
  local rep = string.rep
  for _ = 1, frames do for _ = 1, n do v = { m = { 1, 2 }, n = { 1 }, o = rep("ab", 30) } end end
elseif shape == "caught_error" then
  local closed = io.tmpfile()
  closed:close()
  local read = closed.read
  for _ = 1, frames do for _ = 1, n do v = { pcall(read, closed) } end end
else
  error("unknown shape " .. tostring(shape))
end
assert(v ~= nil)
