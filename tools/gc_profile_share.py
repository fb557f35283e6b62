#!/usr/bin/env python3
"""The collector's share of the game thread in a perf profile.

Usage: tools/gc_profile_share.py PERF_DATA [PERF_DATA ...] [--top N]

With several profiles (of the same benchmark: one profile's share moves by a
few points from run to run) each gets its report, and the last lines give
each class's median over them.

Reads the samples of the process's main thread (the game thread: the thread
whose id is the process id) by symbol and sums them into the collector's own
work (allocation, barrier, marking, sweeping, compaction, the table) and the
rest (the interpreter and the program's own work). Symbols are classed by
name; the lists below say which.

A sample taken in the kernel is classed by the user-space code that entered
it (the first user frame of its call chain, which perf records with -g): a
page fault in the fill of a new pool page is allocation, a yield while the
collector waits for its thread is the collector's, a clock read of the
program's frame loop or an interrupt that landed in the interpreter is the
rest. The kernel's part of each class is printed beside it, and the kernel's
samples by what entered it are listed apart. A profile without call chains
leaves the kernel's samples in a class of their own.

Samples whose call chain passes through the collection at game end
(GC_FinalCollect: the benchmarks run it outside their timed part) are left
out of the classes and counted on a line of their own. Only call chains that
reach that far show it (perf record --call-graph dwarf; the optimised build
keeps no frame pointers).
"""
import re
import statistics
import subprocess
import sys

ALLOCATION = [
    "MemoryBucket::", "MemoryManager::", "ScriptObject_Alloc", "GC_RegisterObject", "FindSlot", "DeferSlot",
    "GrowTable", "GC_Table", "RValuePool_TakeCell", "memset", "AllocationStep", "ScanFree", "ScanOutsideRange",
    "Memory_FillNewPage", "madvise", "GC_PlaceNewObject",
]
COLLECTOR = [
    "SweepScan", "CompactScan", "CompactTaken", "CompactWalk", "CompactObject", "Condemned", "GenerationAfterCompaction", "TraceObject", "::Mark",
    "GC_MarkObject", "GC_Remember", "GC_WriteBarrier", "GCBatch_", "(anonymous namespace)::Batch",
    "sched_yield", "ProcessRemembered", "WalkObjectSet", "MergeTakenSets", "ObjectSet_", "KeepSetEntry",
    "DisposeScan", "CollectStep", "GC_Collect", "GC_ProcessDecrefList", "ReleaseSlot", "SweepObject",
    "ReleaseSlotReferences", "SweepCondemned", "NoteSurvivor", "ClearWeakRefs", "RestoreDeferredSlots", "memmove", "ReleaseDeferredValues",
    "ScriptObject_FreeToPendingPool", "FreeBatch", "GC_UnregisterObject", "NarrowRanges", "BeginCompaction",
]
ALLOC_CLASS = "allocation"
COLLECTOR_CLASS = "collector (barrier, marking, sweep, compaction)"
REST_CLASS = "rest (interpreter, program)"
OUTSIDE = "GC_FinalCollect"
KERNEL_CLASS = "kernel (no call chain recorded)"
OWN_LINE = "the collector's own share (allocation and collector)"


def classify_user(symbol):
    if any(k in symbol for k in ALLOCATION):
        return ALLOC_CLASS
    if any(k in symbol for k in COLLECTOR):
        return COLLECTOR_CLASS
    return REST_CLASS


def samples(path, pid):
    """Yields (period, [(symbol, is_kernel), ...]) for each sample of the thread, innermost frame first."""
    out = subprocess.run(["perf", "script", "-i", path, "--tid", pid, "-F", "period,ip,sym,dso"],
                         capture_output=True, text=True).stdout
    period, frames = None, []
    for line in out.splitlines() + [""]:
        if not line.strip():
            if period is not None:
                yield period, frames
            period, frames = None, []
            continue
        if period is None:
            head = line.split()
            period = int(head[0])
            # Without call chains the frame follows the period on the same line.
            if len(head) > 1:
                frames.append(frame_of(" ".join(head[1:])))
            continue
        frames.append(frame_of(line.strip()))


def frame_of(text):
    m = re.match(r"(\S+)\s+(.*?)\s+\((.*)\)$", text)
    if not m:
        return text, False
    return m.group(2), "kernel.kallsyms" in m.group(3) or m.group(3).startswith("[kernel")


def analyse(path):
    """The game thread's samples of one profile: (pid, total, outside, sums, kernel_part, by_symbol, kernel_entry)."""
    pids = subprocess.run(["perf", "script", "-i", path, "-F", "pid"], capture_output=True, text=True).stdout.split()
    pid = max(set(pids), key=pids.count) if pids else "?"
    total = outside = 0
    sums, kernel_part, by_symbol, kernel_entry = {}, {}, {}, {}
    for period, frames in samples(path, pid):
        if not frames:
            continue
        if any(OUTSIDE in f for f, _ in frames):
            outside += period
            continue
        total += period
        symbol, in_kernel = frames[0]
        if in_kernel:
            entry = next((s for s, k in frames if not k), None)
            cls = classify_user(entry) if entry else KERNEL_CLASS
            kernel_part[cls] = kernel_part.get(cls, 0) + period
            key = (entry or "?", cls)
            kernel_entry[key] = kernel_entry.get(key, 0) + period
        else:
            cls = classify_user(symbol)
        sums[cls] = sums.get(cls, 0) + period
        key = (symbol, "kernel" if in_kernel else cls)
        by_symbol[key] = by_symbol.get(key, 0) + period
    return pid, total, outside, sums, kernel_part, by_symbol, kernel_entry


def report(path, top):
    """Prints one profile's report; returns its class shares in percent (with the own share), or None."""
    pid, total, outside, sums, kernel_part, by_symbol, kernel_entry = analyse(path)
    if not total:
        print("%s: no samples of the game thread" % path)
        return None
    pct = lambda v: 100.0 * v / total
    print("game thread (tid %s) by class (kernel time included, by what entered the kernel):" % pid)
    for cls, share in sorted(sums.items(), key=lambda x: -x[1]):
        print("  %6.2f%%  %-50s of which kernel %5.2f%%" % (pct(share), cls, pct(kernel_part.get(cls, 0))))
    own = sums.get(ALLOC_CLASS, 0) + sums.get(COLLECTOR_CLASS, 0)
    print("  %6.2f%%  %s" % (pct(own), OWN_LINE))
    print("  %6.2f%%  all kernel time" % pct(sum(kernel_part.values())))
    if outside:
        print("  (left out: %.2f%% of the thread's samples, the collection at game end)" % (100.0 * outside / (total + outside)))
    print("kernel time by the user-space code that entered it:")
    for (entry, cls), share in sorted(kernel_entry.items(), key=lambda x: -x[1])[:10]:
        print("  %6.2f%%  %-60s %s" % (pct(share), entry[:60], cls.split(" ")[0]))
    print("top symbols:")
    for (symbol, cls), share in sorted(by_symbol.items(), key=lambda x: -x[1])[:top]:
        print("  %6.2f%%  %-60s %s" % (pct(share), symbol[:60], cls.split(" ")[0]))
    shares = {cls: pct(v) for cls, v in sums.items()}
    shares[OWN_LINE] = pct(own)
    return shares


def main():
    args = sys.argv[1:]
    top = 25
    if "--top" in args:
        at = args.index("--top")
        top = int(args[at + 1])
        del args[at:at + 2]
    if not args:
        print(__doc__.strip().splitlines()[2])
        sys.exit(2)
    results = []
    for path in args:
        if len(args) > 1:
            print("== %s" % path)
        shares = report(path, top)
        if shares:
            results.append(shares)
    if len(results) > 1:
        print("median of %d profiles (least - most):" % len(results))
        for cls in (ALLOC_CLASS, COLLECTOR_CLASS, OWN_LINE):
            values = [r.get(cls, 0.0) for r in results]
            print("  %6.2f%%  %-50s (%.2f - %.2f)" % (statistics.median(values), cls, min(values), max(values)))


if __name__ == "__main__":
    main()
