#!/usr/bin/env bash
# Plays the collector's random object-graph games for a range of seeds in its
# stress mode (a collection forced every 16 new objects) on the verification
# build, and reports every seed whose game printed other results than its
# generator worked out or stopped with a verification report.
#   scripts/gc_stress.sh FIRST LAST   e.g. scripts/gc_stress.sh 1 200
# Each seed plays three games: the plain graphs, instances destroyed while
# held, and element writes through references held across resizing calls.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
first="${1:?first seed}"
last="${2:?last seed}"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" test runner test_runner
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
WF_GC_RANDOM_SEEDS="$first-$last" "$root/build/test/tests/runner/test_runner" --gtest_filter="GCRandomGraphs.*"
