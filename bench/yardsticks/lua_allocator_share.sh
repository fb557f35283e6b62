#!/usr/bin/env bash
# The yardstick of the collector's share of the game thread
# (tools/gc_profile_share.py on bench_gc_trees_bytecode): the share of
# lua5.4's processor time that the C library's allocator takes (malloc, free,
# realloc and their inner functions) while it runs the same binary trees
# (bench/lua/binary_trees.lua, depth 16). Lua's own collector (its marking
# and sweep) comes on top of that: the Debian binary keeps no symbols, so its
# functions cannot be told apart from the interpreter's. Each run is profiled
# with perf at 1,999 Hz; prints each run's share and the median.
# Usage: bench/yardsticks/lua_allocator_share.sh [ROOT [RUNS]]
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/../.." && pwd)}"
runs="${2:-3}"
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
for i in $(seq 1 "$runs"); do
  if ! perf record -q -F 1999 -o "$data/run$i.data" lua5.4 "$root/bench/lua/binary_trees.lua" 16 > /dev/null 2> "$data/perf.err"; then
    # Most often the kernel's perf_event_paranoid setting keeps a user's
    # profile out.
    echo "lua_allocator_share: perf could not profile lua5.4: $(head -c 300 "$data/perf.err")"
    exit 0
  fi
done
for i in $(seq 1 "$runs"); do
  # "percent dso symbol" per line, percentages of all the process's samples.
  perf report -i "$data/run$i.data" --sort dso,sym --stdio 2>/dev/null | awk '
    /^#/ || NF < 4 { next }
    {
      share = $1 + 0
      if ($2 ~ /^libc\.so/ && $4 ~ /malloc|free|realloc|calloc|unlink_chunk|consolidate|tcache/) alloc += share
      else if ($2 ~ /kernel/) kernel += share
    }
    END { printf "run: the C library allocator %.2f%% of lua5.4 (kernel %.2f%%, not classed)\n", alloc, kernel }'
done | tee "$data/shares"
# The median (Debian's awk has no sort of its own).
sed 's/.*allocator \([0-9.]*\)%.*/\1/' "$data/shares" | sort -n | awk '{ v[NR] = $1 } END {
  printf "median of %d runs: the C library allocator %.2f%% of lua5.4 processor time\n", NR, NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
}'
