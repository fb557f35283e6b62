-- The yardstick of BM_GeneralDsMapSpread: 60 rounds of 10^5 keys 7 * i set to
-- i + r, then all read and summed.
local m, keys = {}, 100000
local s, r = 0, 0
while r < 60 do
  local i = 0
  while i < keys do
    m[7 * i] = i + r
    i = i + 1
  end
  i = 0
  while i < keys do
    s = s + m[7 * i]
    i = i + 1
  end
  r = r + 1
end
m = nil
assert(s == 60 * keys * (keys - 1) / 2 + keys * 60 * 59 / 2, "wrong sum " .. s)
