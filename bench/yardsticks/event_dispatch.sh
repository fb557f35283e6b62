#!/usr/bin/env bash
# Yardstick of bench_event_dispatch: Lua 5.4 calling a method on 10,000
# tables. Prints nanoseconds of processor time per event (or call) of both
# and their ratio.
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/../.." && pwd)}"
source "$(dirname "$0")/lua_timing.bash"
engine_vs_lua --counter ns/event --unit "per event" "$root/build/release/bench/bench_event_dispatch" \
  BM_StepPass=event_dispatch:step_pass
