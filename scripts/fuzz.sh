#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs one for a number of seconds.
#   scripts/fuzz.sh <target> [seconds]     e.g. scripts/fuzz.sh fuzz_value_deserialise 60
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
target="${1:?fuzz target name}"
secs="${2:-60}"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" fuzz
corpus="$root/tests/fuzz/corpus/$target"
work="$(mktemp -d)"
[ -d "$corpus" ] && cp -r "$corpus"/. "$work"/ 2>/dev/null || true
# Crash, leak and slow-unit files go to an ignored folder, never the checkout's root.
mkdir -p "$root/fuzz-artifacts/$target"
# A target may have a dictionary of the tokens its format is made of.
dict=()
[ -f "$root/tests/fuzz/dicts/$target.dict" ] && dict=(-dict="$root/tests/fuzz/dicts/$target.dict")
"$root/build/fuzz/tests/fuzz/$target" "${dict[@]}" -max_total_time="$secs" -print_final_stats=1 \
  -artifact_prefix="$root/fuzz-artifacts/$target/" "$work"
rm -rf "$work"
