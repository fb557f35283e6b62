#!/usr/bin/env bash
# Measures what a cold build costs: configures one build kind in a fresh
# directory (build/cost-<kind>), builds it with ccache bypassed and prints the
# processor time (user and system seconds, which load on a shared machine
# disturbs far less than the wall time) and the number of build steps.
#   scripts/build_cost.sh release runner make_game   what scripts/run.sh builds
#   scripts/build_cost.sh test                       what scripts/test.sh builds
# Arguments after the kind go to scripts/build.sh (targets, -D options).
# WF_JOBS sets the parallelism as for scripts/build.sh.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
kind="${1:?usage: scripts/build_cost.sh <release|test|tsan|fuzz> [targets...]}"
shift
dir="build/cost-$kind"
rm -rf "${root:?}/$dir"
mkdir -p "$root/build"
times="$(mktemp)"
trap 'rm -f "$times"' EXIT
CCACHE_DISABLE=1 WF_BUILD_DIR="$dir" /usr/bin/time -f '%U %S %e' -o "$times" \
  "$root/scripts/build.sh" "$kind" "$@" >"$root/$dir.log" 2>&1 || { tail -40 "$root/$dir.log"; exit 1; }
read -r user sys wall <"$times"
steps="$(grep -c '^\[' "$root/$dir.log" || true)"
echo "$kind build ($*): user ${user}s, system ${sys}s, wall ${wall}s, ${steps} steps (log: $dir.log)"
