#!/usr/bin/env bash
# Yardstick of bench_gc_trees and bench_gc_trees_bytecode: the same binary
# trees (depth 16) in Lua 5.4. For each of the two programs the optimised
# build has, prints its rows' times beside Lua's, timed in three interleaved
# rounds, and the ratios (wall; the game thread's processor time, the
# collector thread's excluded); each round's collector steps (the frame
# steps, the allocation-paced steps, every stop of the game thread, and the
# collector's time per frame); and the same step percentiles of a fixed piece
# of work, which show the pauses that the machine itself adds. Then a full
# collection's processor time per node of a live tree of depth 20 beside Lua's.
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/../.." && pwd)}"
source "$(dirname "$0")/lua_timing.bash"
rounds=$(mktemp)
trap 'rm -f "$rounds"' EXIT
# Reads a list of rounds' benchmark entries, or one benchmark report.
steps() {
  python3 -c '
import json, sys
data = json.load(sys.stdin)
for i, entries in enumerate([data["benchmarks"]] if isinstance(data, dict) else data, 1):
    for b in entries:
        if "error_message" in b:
            continue
        if b["name"].startswith("BM_FixedWork"):
            print("%s (the machine alone): %d fixed work steps, wall p50/p99/max %d/%d/%d us, %d over 2 ms"
                  % (b["name"], b.get("steps", 0), b.get("step_p50_us", 0), b.get("step_p99_us", 0), b.get("step_max_us", 0),
                     b.get("over_2ms", 0)))
            continue
        print("  %s round %d: %.0f ms; %d frame steps (%d carried past the budget by the minimum work), wall p50/p99/max %d/%d/%d us, cpu p50/p99/max %d/%d/%d us; %d allocation-paced steps, wall p50/p99/max %d/%d/%d us; every game-thread stop wall p50/p99/max %d/%d/%d us, processor p50/p99/max %d/%d/%d us; most units in a frame step %d, in an allocation step %d; collector time per frame p50/p99/max %d/%d/%d us"
              % (b["name"], i, b["real_time"], b.get("steps", 0), b.get("forced_steps", 0),
                 b.get("step_p50_us", 0), b.get("step_p99_us", 0), b.get("step_max_us", 0),
                 b.get("cpu_step_p50_us", 0), b.get("cpu_step_p99_us", 0), b.get("cpu_step_max_us", 0),
                 b.get("allocation_steps", 0), b.get("allocation_step_p50_us", 0), b.get("allocation_step_p99_us", 0),
                 b.get("allocation_step_max_us", 0), b.get("pause_p50_us", 0), b.get("pause_p99_us", 0),
                 b.get("pause_max_us", 0), b.get("cpu_pause_p50_us", 0), b.get("cpu_pause_p99_us", 0), b.get("cpu_pause_max_us", 0),
                 b.get("max_step_units", 0), b.get("max_allocation_step_units", 0), b.get("frame_gc_p50_us", 0), b.get("frame_gc_p99_us", 0), b.get("frame_gc_max_us", 0)))
'
}
for program in bench_gc_trees=BM_GcBinaryTrees bench_gc_trees_bytecode=BM_GcBinaryTreesBytecode; do
  bench="$root/build/release/bench/${program%%=*}"
  [ -x "$bench" ] || continue
  echo "${program%%=*}:"
  engine_vs_lua --rounds 3 --lua-args 16 --processor "game-thread processor" --rounds-json "$rounds" \
    "$bench" "${program#*=}=binary_trees"
  steps <"$rounds"
  fixed='^BM_FixedWork(Steps|BackToBack)(/|$)'
  if "$bench" --benchmark_list_tests --benchmark_filter="$fixed" 2>/dev/null | grep -q .; then
    "$bench" --benchmark_filter="$fixed" --benchmark_format=json 2>/dev/null | steps
  fi
done
bench="$root/build/release/bench/bench_gc_trees"
if [ -x "$bench" ]; then
  echo "full collections of a live tree:"
  engine_vs_lua --counter ns/node --unit "per node" "$bench" BM_GcTraceLiveTree=trace_live_tree:trace
fi
