-- The yardstick of BM_GeneralMemberConstants: a table made from a literal of
-- three members, then 10^7 rounds of p.a = 7; p.b = 2.5; p.c += p.a.
local p, i = { a = 0, b = 0, c = 0 }, 0
while i < 10000000 do
  p.a = 7
  p.b = 2.5
  p.c = p.c + p.a
  i = i + 1
end
assert(p.c == 70000000 and p.b == 2.5, "wrong c " .. p.c)
