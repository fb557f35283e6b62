-- The yardstick of BM_VmMethodCalls: a table made once, its method called
-- 2*10^7 times.
local s = { count = 0 }
function s.step(self) self.count = self.count + 1 end
for _ = 1, 20000000 do
  s:step()
end
assert(s.count == 20000000, "wrong count " .. s.count)
