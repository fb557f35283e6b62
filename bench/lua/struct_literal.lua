-- The yardstick of BM_GeneralStructLiteral: a table made from a literal of
-- three members, then 10^7 rounds of p.a += 1; p.b += p.a; p.c = p.b - p.c.
local p, i = { a = 0, b = 0, c = 0 }, 0
while i < 10000000 do
  p.a = p.a + 1
  p.b = p.b + p.a
  p.c = p.b - p.c
  i = i + 1
end
assert(p.c == 5000000 * 5000001, "wrong c " .. p.c)
