#!/usr/bin/env bash
# The whole allocation-failure walk: the game of
# tests/shell/allocation_failure_process_test.cpp is started and played for a
# few frames under ASan and UBSan with leak detection once for every block the
# engine asks for on its first thread (WF_ALLOC_FAIL_AT=n refuses the nth), and
# every run must end normally or with "Memory allocation failed" and status 1,
# with no sanitizer report and no temporary folder left behind. The suite runs
# a sample of the same walk; this runs all of it (or every STRIDE-th block of
# FROM..TO). Four runs at a time; failures are shown as they come and the walk
# stops after the ninth.
#   scripts/alloc_fail_walk.sh [STRIDE [FROM [TO]]]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/build.sh" test runner make_game test_shell
cd "$root/build/test"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export MESA_SHADER_CACHE_DISABLE=true
export WF_ALLOC_WALK_STRIDE="${1:-1}" WF_ALLOC_WALK_FROM="${2:-1}" WF_ALLOC_WALK_TO="${3:-1000000000000}"
exec tests/shell/test_shell --gtest_filter='AllocationFailureProcess.EveryRefusedBlock*'
