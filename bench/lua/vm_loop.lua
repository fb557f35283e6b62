-- The yardstick of bench_vm_loop: the sum of i*i mod 7 for i below 10^7.
local sum = 0
for i = 0, 10000000 - 1 do
  sum = sum + (i * i) % 7
end
assert(sum == 19999999, "wrong sum " .. sum)
