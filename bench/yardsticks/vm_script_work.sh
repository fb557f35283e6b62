#!/usr/bin/env bash
# Yardstick of bench_vm_script_work: each program in Lua 5.4. Prints the
# engine's time, Lua's and the ratio for each.
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/../.." && pwd)}"
source "$(dirname "$0")/lua_timing.bash"
engine_vs_lua "$root/build/release/bench/bench_vm_script_work" \
  BM_VmLoopGeneral=loop_general BM_VmArrayFillSum=array_fill_sum BM_VmStructMembers=struct_members \
  BM_VmStringBuild=string_build BM_VmBuiltinCalls=builtin_calls BM_VmDsMap=ds_map
