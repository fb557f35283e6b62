#!/usr/bin/env bash
# Yardstick of bench_mixer: 256 looping mono 44.1 kHz voices at moving
# positions mixed into 48 kHz float stereo in 1024-frame blocks by the
# engine's mixer and by a software OpenAL library's loopback device (HRTF off,
# linear resampler), each as a share of one core, and their ratio; then the
# engine's mixer with three effects on the main bus.
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/../.." && pwd)}"
engine="$root/build/release/bench/bench_mixer"
[ -x "$engine" ] || { echo "build the release build first"; exit 0; }
"$engine" --benchmark_format=json --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2>/dev/null |
  python3 -c '
import json, sys
rows = {}
for b in json.load(sys.stdin)["benchmarks"]:
    if b.get("aggregate_name") == "median" and "core_%" in b:
        rows[b["run_name"]] = b["core_%"]
ours, fx, theirs = rows.get("BM_Mixer/0"), rows.get("BM_Mixer/1"), rows.get("BM_OpenALMixer")
if theirs is None:
    print(f"mixer: engine {ours:.2f}% of a core; the OpenAL yardstick could not run")
else:
    print(f"mixer, 256 voices: engine {ours:.2f}% of a core, OpenAL {theirs:.2f}%; OpenAL / engine = {theirs / ours:.2f} (above 1: the engine is faster)")
print(f"mixer with three effects on the main bus: {fx:.2f}% of a core")
'
