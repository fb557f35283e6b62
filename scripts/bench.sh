#!/usr/bin/env bash
# Builds the optimised build and runs every benchmark program under bench/,
# each beside its yardstick. Extra arguments filter benchmark programs by name.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" release
cd "$root/build/release/bench"
for b in bench_*; do
  [ -x "$b" ] || continue
  if (($#)) && [[ "$b" != *"$1"* ]]; then continue; fi
  echo "== $b"
  "./$b" --benchmark_counters_tabular=true
done
# Yardsticks that are whole programs (Lua and the like) report here.
for y in "$root"/bench/yardsticks/*.sh; do
  [ -e "$y" ] || continue
  if (($#)) && [[ "$y" != *"$1"* ]]; then continue; fi
  echo "== $(basename "$y")"
  bash "$y" "$root"
done
