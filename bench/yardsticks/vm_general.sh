#!/usr/bin/env bash
# Yardstick of bench_vm_general: the programs in the forms a compiler writes
# do the work of the other VM benchmarks, so each is timed against the same
# Lua 5.4 program. Prints the engine's time, Lua's and the ratio.
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/../.." && pwd)}"
source "$(dirname "$0")/lua_timing.bash"
engine_vs_lua "$root/build/release/bench/bench_vm_general" \
  BM_GeneralLoop=loop_general BM_GeneralFib30=fib BM_GeneralMethodCalls=method_calls \
  BM_GeneralArrayFillSum=array_fill_sum BM_GeneralStructMembers=struct_members \
  BM_GeneralStructArrayMembers=struct_array_members BM_GeneralStringBuild=string_build \
  BM_GeneralBuiltinCalls=builtin_calls BM_GeneralDsMap=ds_map BM_GeneralFibArgument0=fib \
  BM_GeneralConstructorMethodCalls=constructor_method_calls BM_GeneralStructLiteral=struct_literal \
  BM_GeneralDsMapSpread=ds_map_spread BM_GeneralMemberConstants=member_constants
