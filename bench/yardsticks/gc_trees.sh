#!/usr/bin/env bash
# Yardstick of bench_gc_trees and bench_gc_trees_bytecode: the same binary
# trees (depth 16) in Lua 5.4. Prints the best wall time of three Lua runs and,
# for each of the two programs the optimised build has, its times, collector
# steps (the frame steps, the allocation-paced steps, every stop of the game
# thread, and the collector's time per frame) and the ratio to the Lua time;
# and the same step percentiles of a fixed piece of work, which show the
# pauses that the machine itself adds.
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/../.." && pwd)}"
best=""
for _ in 1 2 3; do
  start=$(date +%s%N)
  lua5.4 "$root/bench/lua/binary_trees.lua" 16
  end=$(date +%s%N)
  ms=$(( (end - start) / 1000000 ))
  if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
done
echo "lua5.4 binary_trees.lua 16: ${best} ms (best of 3)"
for name in bench_gc_trees bench_gc_trees_bytecode; do
  bench="$root/build/release/bench/$name"
  [ -x "$bench" ] || continue
  "$bench" --benchmark_format=json 2>/dev/null | python3 -c '
import json, sys
lua = float(sys.argv[1])
for b in json.load(sys.stdin)["benchmarks"]:
    if "error_message" in b:
        print("%s: %s" % (b["name"], b["error_message"]))
        continue
    if b["name"].startswith("BM_FixedWorkSteps"):
        print("%s (the machine alone): %d fixed work steps, wall p50/p99/max %d/%d/%d us"
              % (b["name"], b.get("steps", 0), b.get("step_p50_us", 0), b.get("step_p99_us", 0), b.get("step_max_us", 0)))
        continue
    ms = b["real_time"]
    print("%s: %.0f ms, engine / lua5.4 = %.2f; %d frame steps (%d carried past the budget by the minimum work), wall p50/p99/max %d/%d/%d us, cpu p50/p99/max %d/%d/%d us; %d allocation-paced steps, wall p50/p99/max %d/%d/%d us; every game-thread stop p50/p99/max %d/%d/%d us; collector time per frame p50/p99/max %d/%d/%d us"
          % (b["name"], ms, ms / lua, b.get("steps", 0), b.get("forced_steps", 0),
             b.get("step_p50_us", 0), b.get("step_p99_us", 0), b.get("step_max_us", 0),
             b.get("cpu_step_p50_us", 0), b.get("cpu_step_p99_us", 0), b.get("cpu_step_max_us", 0),
             b.get("allocation_steps", 0), b.get("allocation_step_p50_us", 0), b.get("allocation_step_p99_us", 0),
             b.get("allocation_step_max_us", 0), b.get("pause_p50_us", 0), b.get("pause_p99_us", 0),
             b.get("pause_max_us", 0), b.get("frame_gc_p50_us", 0), b.get("frame_gc_p99_us", 0), b.get("frame_gc_max_us", 0)))
' "$best"
done
