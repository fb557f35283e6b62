#!/usr/bin/env bash
# Yardstick of bench_vm_loop: the same numeric loop in Lua 5.4. Prints the best
# wall time of five Lua runs, the engine's time from bench_vm_loop, and their ratio.
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/../.." && pwd)}"
source "$(dirname "$0")/lua_timing.bash"
best=$(best_ms "$root/bench/lua/vm_loop.lua")
echo "lua5.4 vm_loop.lua: ${best} ms (best of 5)"
engine="$root/build/release/bench/bench_vm_loop"
if [ -x "$engine" ]; then
  ours=$("$engine" --benchmark_format=json --benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2>/dev/null |
    python3 -c 'import json,sys; d=json.load(sys.stdin); print(min(b["real_time"] for b in d["benchmarks"] if b.get("aggregate_name") in ("mean","median")))')
  python3 -c "print(f'engine: {float(\"$ours\"):.0f} ms; engine / lua5.4 = {float(\"$ours\") / $best:.2f}')"
fi
