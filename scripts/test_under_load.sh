#!/usr/bin/env bash
# Runs the test suite (scripts/test.sh, with its arguments) beside a CPU load
# of twice the core count: busy loops that end with the run. A test that
# depends on how fast time passes fails here at random; a test that waits on
# its condition only takes longer. WF_LOAD_HOGS sets the number of busy loops
# (for a machine that already carries other work); the load average is
# printed every minute and at the end.
#   scripts/test_under_load.sh                        the whole ASan suite
#   scripts/test_under_load.sh -R SyncGroups --repeat until-fail:20
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
hogs=()
stop() { [ ${#hogs[@]} -eq 0 ] || kill "${hogs[@]}" 2>/dev/null || true; }
trap stop EXIT
for _ in $(seq "${WF_LOAD_HOGS:-$((2 * $(nproc)))}"); do
  ( while :; do :; done ) &
  hogs+=($!)
done
( while sleep 60; do echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)" >&2; done ) &
hogs+=($!)
"$root/scripts/test.sh" "$@"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
