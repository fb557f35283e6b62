-- The yardstick of BM_VmArrayFillSum: 10^6 elements written, then summed.
local a, i = {}, 0
while i < 1000000 do
  a[i + 1] = i
  i = i + 1
end
local s = 0
i = 0
while i < 1000000 do
  s = s + a[i + 1]
  i = i + 1
end
assert(s == 499999500000, "wrong sum " .. s)
