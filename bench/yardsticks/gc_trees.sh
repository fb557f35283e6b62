#!/usr/bin/env bash
# Yardstick of bench_gc_trees and bench_gc_trees_bytecode: the same binary
# trees (depth 16) in Lua 5.4. Prints the best wall and processor times of
# three Lua runs and,
# for each of the two programs the optimised build has, its times, collector
# steps (the frame steps, the allocation-paced steps, every stop of the game
# thread, and the collector's time per frame) and the ratios to the Lua times
# (wall; the game thread's processor time, the collector thread's excluded);
# and the same step percentiles of a fixed piece of work, which show the
# pauses that the machine itself adds.
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/../.." && pwd)}"
# Best wall time and best processor time of three Lua runs (on a loaded
# machine the processor times compare better than the wall times).
read -r best bestcpu < <(/usr/bin/python3 - "$root/bench/lua/binary_trees.lua" <<'PY'
import resource, subprocess, sys, time
walls, cpus = [], []
for _ in range(3):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.time()
    subprocess.run(["lua5.4", sys.argv[1], "16"], stdout=subprocess.DEVNULL, check=True)
    walls.append((time.time() - start) * 1000)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpus.append((after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime) * 1000)
print("%d %d" % (min(walls), min(cpus)))
PY
)
echo "lua5.4 binary_trees.lua 16: ${best} ms, processor ${bestcpu} ms (best of 3)"
for name in bench_gc_trees bench_gc_trees_bytecode; do
  bench="$root/build/release/bench/$name"
  [ -x "$bench" ] || continue
  "$bench" --benchmark_format=json 2>/dev/null | python3 -c '
import json, sys
lua, luacpu = float(sys.argv[1]), float(sys.argv[2])
for b in json.load(sys.stdin)["benchmarks"]:
    if "error_message" in b:
        print("%s: %s" % (b["name"], b["error_message"]))
        continue
    if b["name"].startswith("BM_FixedWorkSteps"):
        print("%s (the machine alone): %d fixed work steps, wall p50/p99/max %d/%d/%d us"
              % (b["name"], b.get("steps", 0), b.get("step_p50_us", 0), b.get("step_p99_us", 0), b.get("step_max_us", 0)))
        continue
    ms = b["real_time"]
    print("%s: %.0f ms, engine / lua5.4 = %.2f (game-thread processor time %.0f ms / %.2f); %d frame steps (%d carried past the budget by the minimum work), wall p50/p99/max %d/%d/%d us, cpu p50/p99/max %d/%d/%d us; %d allocation-paced steps, wall p50/p99/max %d/%d/%d us; every game-thread stop wall p50/p99/max %d/%d/%d us, processor p50/p99/max %d/%d/%d us; most units in a frame step %d, in an allocation step %d; collector time per frame p50/p99/max %d/%d/%d us"
          % (b["name"], ms, ms / lua, b["cpu_time"], b["cpu_time"] / luacpu, b.get("steps", 0), b.get("forced_steps", 0),
             b.get("step_p50_us", 0), b.get("step_p99_us", 0), b.get("step_max_us", 0),
             b.get("cpu_step_p50_us", 0), b.get("cpu_step_p99_us", 0), b.get("cpu_step_max_us", 0),
             b.get("allocation_steps", 0), b.get("allocation_step_p50_us", 0), b.get("allocation_step_p99_us", 0),
             b.get("allocation_step_max_us", 0), b.get("pause_p50_us", 0), b.get("pause_p99_us", 0),
             b.get("pause_max_us", 0), b.get("cpu_pause_p50_us", 0), b.get("cpu_pause_p99_us", 0), b.get("cpu_pause_max_us", 0),
             b.get("max_step_units", 0), b.get("max_allocation_step_units", 0), b.get("frame_gc_p50_us", 0), b.get("frame_gc_p99_us", 0), b.get("frame_gc_max_us", 0)))
' "$best" "$bestcpu"
done
