#!/usr/bin/env bash
# Runs the test suite (scripts/test.sh, with its arguments) beside a CPU load
# of twice the core count: busy loops that end with the run. A test that
# depends on how fast time passes fails here at random; a test that waits on
# its condition only takes longer.
#   scripts/test_under_load.sh                        the whole ASan suite
#   scripts/test_under_load.sh -R SyncGroups --repeat until-fail:20
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
hogs=()
stop() { [ ${#hogs[@]} -eq 0 ] || kill "${hogs[@]}" 2>/dev/null || true; }
trap stop EXIT
for _ in $(seq $((2 * $(nproc)))); do
  ( while :; do :; done ) &
  hogs+=($!)
done
"$root/scripts/test.sh" "$@"
