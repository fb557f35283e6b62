-- The yardstick of BM_VmStringBuild: a string built by appending "ab" 2*10^4 times.
local s, i = "", 0
while i < 20000 do
  s = s .. "ab"
  i = i + 1
end
assert(#s == 40000, "wrong length " .. #s)
