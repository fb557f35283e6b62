#!/usr/bin/env bash
# Sets up, builds the optimised runner and runs it. Extra arguments go to the runner.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" release
exec "$root/build/release/runner" "$@"
