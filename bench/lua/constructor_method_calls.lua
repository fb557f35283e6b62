-- The yardstick of BM_GeneralConstructorMethodCalls: a table made by a
-- constructor function that gives it a method bound to it, called 2*10^7 times.
local function Counter()
  local self = { count = 0 }
  self.step = function() self.count = self.count + 1 end
  return self
end
local c = Counter()
for _ = 1, 20000000 do
  c.step()
end
assert(c.count == 20000000, "wrong count " .. c.count)
