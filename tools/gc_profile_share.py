#!/usr/bin/env python3
"""The collector's share of the game thread in a perf profile.

Usage: tools/gc_profile_share.py PERF_DATA [--top N]

Reads the samples of the process's main thread (the game thread: the thread
whose id is the process id) by symbol and sums them into the collector's own
work (allocation, barrier, marking, sweeping, compaction, the table), the
page faults and other kernel time, and the rest (the interpreter and the
program's own work). Symbols are classed by name; the lists below say which.
"""
import re
import subprocess
import sys

ALLOCATION = [
    "MemoryBucket::", "MemoryManager::", "ScriptObject_Alloc", "GC_RegisterObject", "FindSlot", "DeferSlot",
    "GrowTable", "GC_Table", "RValuePool_TakeCell", "memset", "AllocationStep", "ScanFree", "ScanOutsideRange",
]
COLLECTOR = [
    "SweepScan", "CompactScan", "CompactTaken", "CompactWalk", "CompactObject", "Condemned", "GenerationAfterCompaction", "TraceObject", "::Mark",
    "GC_MarkObject", "GC_Remember", "GC_WriteBarrier", "GCBatch_", "(anonymous namespace)::Batch",
    "sched_yield", "ProcessRemembered", "WalkObjectSet", "MergeTakenSets", "ObjectSet_", "KeepSetEntry",
    "DisposeScan", "CollectStep", "GC_Collect", "GC_ProcessDecrefList", "ReleaseSlot", "SweepObject",
    "ReleaseSlotReferences", "SweepCondemned", "NoteSurvivor", "ClearWeakRefs", "RestoreDeferredSlots", "memmove", "ReleaseDeferredValues",
    "ScriptObject_FreeToPendingPool", "FreeBatch", "GC_UnregisterObject", "NarrowRanges", "BeginCompaction",
]


def classify(symbol, kernel):
    if kernel:
        return "kernel (page faults, system calls)"
    if any(k in symbol for k in ALLOCATION):
        return "allocation"
    if any(k in symbol for k in COLLECTOR):
        return "collector (barrier, marking, sweep, compaction)"
    return "rest (interpreter, program)"


def main():
    path = sys.argv[1]
    top = int(sys.argv[sys.argv.index("--top") + 1]) if "--top" in sys.argv else 25
    pids = subprocess.run(["perf", "script", "-i", path, "-F", "pid"], capture_output=True, text=True).stdout.split()
    pid = max(set(pids), key=pids.count)
    out = subprocess.run(["perf", "report", "-i", path, "--tid", pid, "--no-children", "--sort", "symbol", "--stdio",
                          "-g", "none", "--percentage", "relative"], capture_output=True, text=True).stdout
    sums, rows = {}, []
    for line in out.splitlines():
        m = re.match(r"\s*([\d.]+)%\s+\[(.)\]\s+(.*?)\s*$", line)
        if not m:
            continue
        share, kind, symbol = float(m.group(1)), m.group(2), m.group(3)
        cls = classify(symbol, kind == "k")
        sums[cls] = sums.get(cls, 0.0) + share
        rows.append((share, symbol, cls))
    print("game thread (tid %s) by class:" % pid)
    for cls, share in sorted(sums.items(), key=lambda x: -x[1]):
        print("  %6.2f%%  %s" % (share, cls))
    print("top symbols:")
    for share, symbol, cls in rows[:top]:
        print("  %6.2f%%  %-60s %s" % (share, symbol[:60], cls.split(" ")[0]))


if __name__ == "__main__":
    main()
