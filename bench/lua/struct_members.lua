-- The yardstick of BM_VmStructMembers: three members of one table updated 10^7 times.
local s, i = { x = 0, y = 0, z = 0 }, 0
while i < 10000000 do
  s.x = s.x + 1
  s.y = s.y + s.x
  s.z = s.y - s.x
  i = i + 1
end
assert(s.z == 10000000 * 10000001 / 2 - 10000000, "wrong z " .. s.z)
