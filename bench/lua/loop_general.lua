-- The yardstick of BM_VmLoopGeneral: the numeric loop over two locals.
local s, i = 0, 0
while i < 10000000 do
  s = s + (i * i) % 7
  i = i + 1
end
assert(s == 19999999, "wrong sum " .. s)
