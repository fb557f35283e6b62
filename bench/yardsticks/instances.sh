#!/usr/bin/env bash
# Yardstick of bench_instances: the same per-instance work on Lua 5.4 tables.
# Prints nanoseconds per instance of both and their ratios.
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/../.." && pwd)}"
lua=$(lua5.4 "$root/bench/lua/instances.lua")
echo "lua5.4 instances.lua: $(echo "$lua" | tr '\n' ' ')(ns per instance)"
engine="$root/build/release/bench/bench_instances"
[ -x "$engine" ] || exit 0
"$engine" --benchmark_format=json 2>/dev/null | python3 -c '
import json, sys
lua = dict(line.split() for line in sys.argv[1].splitlines())
names = {"BM_CreateAndDestroy": "create_and_destroy", "BM_WalkAnObject": "walk"}
for b in json.load(sys.stdin)["benchmarks"]:
    key = names.get(b["name"])
    if key is None: continue
    ns = b["ns/instance"] * 1e9
    print("%s: engine %.2f ns per instance; lua5.4 %.2f ns; engine / lua5.4 = %.2f" % (b["name"], ns, float(lua[key]), ns / float(lua[key])))
' "$lua"
