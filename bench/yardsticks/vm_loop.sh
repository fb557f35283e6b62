#!/usr/bin/env bash
# Yardstick of bench_vm_loop: the same numeric loop in Lua 5.4; prints the
# best wall time of five runs.
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/../.." && pwd)}"
best=""
for _ in 1 2 3 4 5; do
  start=$(date +%s%N)
  lua5.4 "$root/bench/lua/vm_loop.lua"
  end=$(date +%s%N)
  ms=$(( (end - start) / 1000000 ))
  if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
done
echo "lua5.4 vm_loop.lua: ${best} ms (best of 5)"
