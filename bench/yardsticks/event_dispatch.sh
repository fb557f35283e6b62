#!/usr/bin/env bash
# Yardstick of bench_event_dispatch: Lua 5.4 calling a method on 10,000
# tables. Prints nanoseconds per event (or call) of both and their ratio.
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/../.." && pwd)}"
lua=$(lua5.4 "$root/bench/lua/event_dispatch.lua")
echo "lua5.4 event_dispatch.lua: $lua (ns per call)"
engine="$root/build/release/bench/bench_event_dispatch"
[ -x "$engine" ] || exit 0
"$engine" --benchmark_format=json 2>/dev/null | python3 -c '
import json, sys
lua = float(sys.argv[1].split()[1])
for b in json.load(sys.stdin)["benchmarks"]:
    if b["name"] != "BM_StepPass": continue
    ns = b["ns/event"] * 1e9
    print("BM_StepPass: engine %.2f ns per event; lua5.4 %.2f ns; engine / lua5.4 = %.2f" % (ns, lua, ns / lua))
' "$lua"
