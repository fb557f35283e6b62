-- The yardstick of BM_VmFib30: recursive fib(30).
local function fib(n)
  if n < 2 then return n end
  return fib(n - 1) + fib(n - 2)
end
local r = fib(30)
assert(r == 832040, "wrong fib " .. r)
