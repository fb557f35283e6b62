-- The yardstick of BM_ShapedGarbage: N rounds a frame of one garbage shape
-- for the given number of frames (arguments shape, N and frames), with
-- Lua's own collector:
--   struct          v = {a = 1, b = {1, 2}}
--   nested          v = {1, {1}}
--   struct_strings  v = {m = {1, 2}, n = {1}, o = string.rep("ab", 30)}
--   caught_error    a read of a closed file inside pcall (an error caught)
--   caught_error_struct
--                   the same error turned into the objects the runner's
--                   exception is made of: a table of its message, long
--                   message, script, line and stack trace (a table of one
--                   line), with a fresh prototype (its own metatable)
--                   holding a fresh toString function
-- A fourth argument "frame_collect" makes the table shapes collect as the
-- runner does, once a frame: Lua's collector stopped while a frame's tables
-- are made, then a full collection at the frame's end.
local shape, n, frames = arg[1], tonumber(arg[2]), tonumber(arg[3])
local frameEnd = function() end
local tableShapes = { struct = true, nested = true, struct_strings = true }
if arg[4] == "frame_collect" then
  -- The error shapes have no frame end: stopped, their collector would never run.
  if not tableShapes[shape] then error("frame_collect takes a table shape, not " .. tostring(shape)) end
  collectgarbage("stop")
  frameEnd = function()
    collectgarbage("collect")
    collectgarbage("stop")
  end
elseif arg[4] ~= nil then
  error("unknown mode " .. tostring(arg[4]))
end
local v
if shape == "struct" then
  for _ = 1, frames do
    for _ = 1, n do v = { a = 1, b = { 1, 2 } } end
    frameEnd()
  end
elseif shape == "nested" then
  for _ = 1, frames do
    for _ = 1, n do v = { 1, { 1 } } end
    frameEnd()
  end
elseif shape == "struct_strings" then
  local rep = string.rep
  for _ = 1, frames do
    for _ = 1, n do v = { m = { 1, 2 }, n = { 1 }, o = rep("ab", 30) } end
    frameEnd()
  end
elseif shape == "caught_error" then
  local closed = io.tmpfile()
  closed:close()
  local read = closed.read
  for _ = 1, frames do for _ = 1, n do v = { pcall(read, closed) } end end
elseif shape == "caught_error_struct" then
  local closed = io.tmpfile()
  closed:close()
  local read = closed.read
  local function throw()
    local _, message = pcall(read, closed)
    local prototype = { toString = function(self) return self.message end }
    prototype.__index = prototype
    error(setmetatable({
      message = message,
      longMessage = "ERROR in\naction number 1\nof Step Event0\nfor object obj:\n\n\n" .. message,
      script = "wfl_Object_obj_Step_0",
      line = -1,
      stacktrace = { "wfl_Object_obj_Step_0 (line -1)" },
    }, prototype))
  end
  for _ = 1, frames do for _ = 1, n do v = { pcall(throw) } end end
else
  error("unknown shape " .. tostring(shape))
end
assert(v ~= nil)
