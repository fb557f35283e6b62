#!/usr/bin/env bash
# Sets up, builds a sanitizer build and runs every test through ctest.
#   scripts/test.sh [test] [ctest args...]   ASan+UBSan build in build/test (the default; what CI runs)
#   scripts/test.sh tsan [ctest args...]     ThreadSanitizer build in build/tsan (slower)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
kind=test
case "${1:-}" in
  test|tsan) kind="$1"; shift ;;
esac
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$kind"
cd "$root/build/$kind"
if [ "$kind" = tsan ]; then
  # Each test reports both stacks of a lock-order cycle; a report fails the test (exit code 66).
  # Races inside libraries we do not build are listed in the suppressions file.
  export TSAN_OPTIONS="second_deadlock_stack=1:suppressions=$root/tests/support/tsan_suppressions.txt${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
else
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
fi
ctest --output-on-failure -j "$(nproc)" "$@"
