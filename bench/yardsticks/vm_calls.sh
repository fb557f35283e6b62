#!/usr/bin/env bash
# Yardstick of bench_vm_calls: recursive fib(30) and 2*10^7 method calls in
# Lua 5.4. Prints the best wall time of five Lua runs of each, the engine's
# times from bench_vm_calls (with the frame profiler off, profiler:0, and
# measuring, profiler:1), and the ratios engine / Lua.
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/../.." && pwd)}"
source "$(dirname "$0")/lua_timing.bash"
fib=$(best_ms "$root/bench/lua/fib.lua")
methods=$(best_ms "$root/bench/lua/method_calls.lua")
echo "lua5.4 fib.lua: ${fib} ms; method_calls.lua: ${methods} ms (best of 5)"
engine="$root/build/release/bench/bench_vm_calls"
if [ -x "$engine" ]; then
  "$engine" --benchmark_format=json --benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2>/dev/null |
    python3 -c '
import json, sys
lua = {"BM_VmFib30": float(sys.argv[1]), "BM_VmMethodCalls": float(sys.argv[2])}
times = {}
for b in json.load(sys.stdin)["benchmarks"]:
    if b.get("aggregate_name") in ("mean", "median"):
        name = b["run_name"]
        times[name] = min(times.get(name, b["real_time"]), b["real_time"])
for name, ms in times.items():
    base = name.split("/")[0]
    print(f"{name}: engine {ms:.0f} ms; engine / lua5.4 = {ms / lua[base]:.2f}")
' "$fib" "$methods"
fi
