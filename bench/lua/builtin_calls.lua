-- The yardstick of BM_VmBuiltinCalls: two library functions called 10^6 times each.
local abs, max = math.abs, math.max
local s, i = 0, 0
while i < 1000000 do
  s = s + abs(i - 5) + max(i, 3)
  i = i + 1
end
local n = 1000000
assert(s == 15 + (n - 6) * (n - 5) / 2 + 9 + (n - 1) * n / 2 - 3, "wrong sum " .. s)
