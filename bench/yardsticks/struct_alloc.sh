#!/usr/bin/env bash
# Yardstick of bench_struct_alloc: the same literals as Lua 5.4 tables
# (bench/lua/struct_alloc.lua). Prints processor nanoseconds per object of
# both (the engine's process, its collector thread included) and the ratio,
# then Lua's peak resident size beside the engine rows' peak_rss_mb.
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/../.." && pwd)}"
source "$(dirname "$0")/lua_timing.bash"
engine_vs_lua --rounds 3 --counter ns/object --unit "per object" "$root/build/release/bench/bench_struct_alloc" \
  BM_StructLiterals5000=struct_alloc:n5000 BM_StructLiterals20000=struct_alloc:n20000
echo "lua5.4 $(lua5.4 "$root/bench/lua/struct_alloc.lua" | grep peak_mb)"
