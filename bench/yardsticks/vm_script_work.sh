#!/usr/bin/env bash
# Yardstick of bench_vm_script_work: each program in Lua 5.4. Prints the best
# wall time of five Lua runs of each, the engine's time from
# bench_vm_script_work, and the ratios engine / Lua.
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/../.." && pwd)}"
source "$(dirname "$0")/lua_timing.bash"
declare -A lua=([BM_VmLoopGeneral]=loop_general [BM_VmArrayFillSum]=array_fill_sum [BM_VmStructMembers]=struct_members
                 [BM_VmStringBuild]=string_build [BM_VmBuiltinCalls]=builtin_calls [BM_VmDsMap]=ds_map)
args=()
for name in "${!lua[@]}"; do
  ms=$(best_ms "$root/bench/lua/${lua[$name]}.lua")
  echo "lua5.4 ${lua[$name]}.lua: ${ms} ms (best of 5)"
  args+=("$name=$ms")
done
engine="$root/build/release/bench/bench_vm_script_work"
if [ -x "$engine" ]; then
  "$engine" --benchmark_format=json --benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2>/dev/null |
    python3 -c '
import json, sys
lua = {k: float(v) for k, v in (a.split("=") for a in sys.argv[1:])}
times = {}
for b in json.load(sys.stdin)["benchmarks"]:
    if b.get("aggregate_name") == "median":
        times[b["run_name"]] = b["real_time"]
for name, ms in sorted(times.items()):
    print(f"{name}: engine {ms:.0f} ms; lua5.4 {lua[name]:.0f} ms; engine / lua5.4 = {ms / max(lua[name], 1):.2f}")
' "${args[@]}"
fi
