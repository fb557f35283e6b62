#!/usr/bin/env bash
# Yardstick of bench_vm_loop: the same numeric loop in Lua 5.4. Prints the
# engine's time, Lua's and the ratio.
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/../.." && pwd)}"
source "$(dirname "$0")/lua_timing.bash"
engine_vs_lua "$root/build/release/bench/bench_vm_loop" BM_VmNumericLoop=vm_loop
