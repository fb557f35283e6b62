#!/usr/bin/env bash
# Yardstick of bench_vm_calls: recursive fib(30) and 2*10^7 method calls in
# Lua 5.4. Prints the engine's times (with the frame profiler off,
# profiler:0, and measuring, profiler:1), Lua's and the ratios.
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/../.." && pwd)}"
source "$(dirname "$0")/lua_timing.bash"
engine_vs_lua "$root/build/release/bench/bench_vm_calls" BM_VmFib30=fib BM_VmMethodCalls=method_calls
