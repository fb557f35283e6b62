#!/usr/bin/env bash
# Yardstick of bench_instances: the same per-instance work on Lua 5.4 tables.
# Prints nanoseconds of processor time per instance of both and their ratios.
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/../.." && pwd)}"
source "$(dirname "$0")/lua_timing.bash"
engine_vs_lua --counter ns/instance --unit "per instance" "$root/build/release/bench/bench_instances" \
  BM_CreateAndDestroy=instances:create_and_destroy BM_WalkAnObject=instances:walk
