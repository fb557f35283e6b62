#!/usr/bin/env bash
# Yardstick of bench_audio_effects: the engine's reverb and equaliser beside a
# software OpenAL library's reverb and equalizer on its loopback device (the
# render with the effect slot less the render without it), each as a share of
# one core on 48 kHz stereo in 512-frame blocks, and their ratios; then every
# effect and a bus of eight.
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/../.." && pwd)}"
engine="$root/build/release/bench/bench_audio_effects"
[ -x "$engine" ] || { echo "build the release build first"; exit 0; }
"$engine" --benchmark_format=json --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2>/dev/null |
  python3 -c '
import json, sys
rows = {}
for b in json.load(sys.stdin)["benchmarks"]:
    if b.get("aggregate_name") == "median" and "core_%" in b:
        rows[b["run_name"]] = (b["core_%"], b.get("label", ""))
def share(name):
    return rows[name][0] if name in rows else None
base = share("BM_OpenALRender/0")
for ours, theirs, what in (("BM_Effect/5", "BM_OpenALRender/1", "reverb"), ("BM_Effect/10", "BM_OpenALRender/2", "equaliser")):
    o, t = share(ours), share(theirs)
    if t is None or base is None:
        print(f"{what}: engine {o:.3f}% of a core; the OpenAL yardstick could not run")
        continue
    t -= base
    print(f"{what}: engine {o:.3f}% of a core, OpenAL {t:.3f}% (render {t + base:.3f}% less {base:.3f}% without the slot); engine / OpenAL = {o / t:.2f}")
effects = sorted((int(n.split("/")[1]), r) for n, r in rows.items() if n.startswith("BM_Effect/"))
for _, (value, label) in effects:
    print(f"  {label:<11} {value:.3f}%")
bus = share("BM_BusOfEight")
print(f"bus of eight effects: {bus:.3f}% of a core")
'
