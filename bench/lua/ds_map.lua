-- The yardstick of BM_VmDsMap: a table of 10^5 integer keys set once and read
-- in 10 rounds.
local m, keys = {}, 100000
local i = 0
while i < keys do
  m[i] = i
  i = i + 1
end
local s, r = 0, 0
while r < 10 do
  i = 0
  while i < keys do
    s = s + m[i]
    i = i + 1
  end
  r = r + 1
end
m = nil
assert(s == 10 * keys * (keys - 1) / 2, "wrong sum " .. s)
