// The record of the game thread's collector stops: the observer that the
// benchmarks and tests install, and the trace that prints every stop longer
// than a threshold (WF_GC_STOP_TRACE=<microseconds>, or GC_SetStopTrace).
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/console.h"
#include "value/garbage_collector.h"
#include "value/gc_internal.h"

// Keeps one process-wide set of watchers and turns a finished stop record into a console line, an
// observer call, or both. GCStop_Watched tells whether either consumer exists, GCStop_Probe
// samples the counters a record can carry, and GCStop_Report delivers the record. Settings pass
// through Watchers(), so the environment is read before a setter writes. The two counters here are
// added to elsewhere: the decrement list's full run adds its value count to g_GCUntimedWork.
int64_t g_GCUntimedWork = 0;
// Grows only in sleeps that begin while the trace is on (SleepForProgress); an observer alone
// leaves it unchanged.
int64_t g_GCWaitMicros = 0;

namespace {

struct StopWatchers {
    GCStopObserver observer = nullptr;
    void* user = nullptr;
    // Negative means no trace; 0 is a valid threshold.
    int64_t threshold = -1;
    bool environmentRead = false;
};

StopWatchers& Watchers() {
    static StopWatchers watchers;
    if (!watchers.environmentRead) {
        // Set before parsing, so a rejected value isn't parsed again and a later GC_SetStopTrace
        // isn't overwritten.
        watchers.environmentRead = true;
        if (const char* text = getenv("WF_GC_STOP_TRACE"); text && *text) {
            char* end = nullptr;
            long long value = strtoll(text, &end, 10);
            // The whole text must be a number: "250" sets 250, while "250us" and "-5" leave the
            // trace off.
            if (!*end && value >= 0) watchers.threshold = value;
        }
    }
    return watchers;
}

const char* PhaseName(int32_t phase) {
    switch (phase) {
        case GC_PHASE_MARK: return "mark";
        case GC_PHASE_DISPOSE: return "dispose";
        case GC_PHASE_REMARK: return "remark";
        case GC_PHASE_SWEEP: return "sweep";
        case GC_PHASE_COMPACT: return "compact";
        default: return "idle";
    }
}

// The machine's stolen time from the first line of /proc/stat ("cpu" and
// ten counters in the system's ticks; steal is the eighth), -1 when absent.
int64_t StealMicros() {
    // Opened once and kept; a failed open is remembered too, and each later call returns -1.
    static const int fd = open("/proc/stat", O_RDONLY | O_CLOEXEC);
    static const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    if (fd < 0 || ticksPerSecond <= 0) return -1;
    char text[256];
    // Reading at offset 0 gets fresh figures without a seek; one byte stays free for the
    // terminator.
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return -1;
    text[n] = '\0';
    // The space matters: it tells the machine's total from a single processor's "cpu0" line.
    if (strncmp(text, "cpu ", 4) != 0) return -1;
    const char* p = text + 4;
    long long value = -1;
    // A line with fewer counters runs on into "cpu0", where strtoll consumes nothing and the
    // result is -1.
    for (int field = 1; field <= 8; ++field) {
        char* end = nullptr;
        value = strtoll(p, &end, 10);
        if (end == p) return -1;
        p = end;
    }
    // Multiplied first to keep fractions of a second: 3 ticks at 100 per second give 30000.
    return value * 1000000 / ticksPerSecond;
}

}  // namespace

// Must run on the thread being measured, since RUSAGE_THREAD covers the caller alone; steal is
// machine-wide. The figures are running totals, so a stop's share is the difference of two probes.
GCStopProbe GCStop_Probe() {
    GCStopProbe probe;
    rusage usage{};
    if (getrusage(RUSAGE_THREAD, &usage) == 0) {
        probe.minorFaults = usage.ru_minflt;
        probe.majorFaults = usage.ru_majflt;
        probe.voluntarySwitches = usage.ru_nvcsw;
        probe.involuntarySwitches = usage.ru_nivcsw;
        probe.systemMicros = int64_t{usage.ru_stime.tv_sec} * 1000000 + usage.ru_stime.tv_usec;
    }
    probe.stealMicros = StealMicros();
    return probe;
}

const char* GC_StopCauseName(int32_t cause) {
    switch (cause) {
        case GC_STOP_FRAME: return "frame budget";
        case GC_STOP_FORCED: return "forced by handed-over work";
        case GC_STOP_FULL: return "full collection";
        case GC_STOP_ALLOCATION: return "allocation pressure";
        default: return "unknown";
    }
}

void GC_SetStopObserver(GCStopObserver observer, void* user) {
    StopWatchers& w = Watchers();
    w.observer = observer;
    w.user = user;
}

void GC_SetStopTrace(int64_t thresholdMicros) { Watchers().threshold = thresholdMicros < 0 ? -1 : thresholdMicros; }

int64_t GC_StopTraceThreshold() { return Watchers().threshold; }

int32_t GC_FormatStop(const GCStopRecord& stop, char* out, int32_t size) {
    int32_t n = snprintf(out, size_t(size),
                         "GC stop: %lld us processor (%lld us wall), %s, generation %d, %s -> %s, %lld units "
                         "(%lld untimed, %lld required), %d objects",
                         static_cast<long long>(stop.cpuMicros), static_cast<long long>(stop.wallMicros),
                         GC_StopCauseName(stop.cause), stop.generation, PhaseName(stop.phaseBefore),
                         PhaseName(stop.phaseAfter), static_cast<long long>(stop.work + stop.untimedWork),
                         static_cast<long long>(stop.untimedWork), static_cast<long long>(stop.requiredWork),
                         stop.objects);
    // Negative minorFaults leaves out the second part. The size test keeps size - n positive, as a
    // negative one would become a huge size_t.
    if (stop.minorFaults < 0 || n < 0 || n >= size) return n;
    return n + snprintf(out + n, size_t(size - n),
                        "; %" PRId64 " us waiting for the collector thread, page faults %" PRId64 " minor %" PRId64 " major, switches %" PRId64 " voluntary %" PRId64
                        " involuntary, %" PRId64 " us in the kernel, steal %" PRId64 " us, longest gap %" PRId64
                        " us after %" PRId64 " units",
                        stop.waitMicros, stop.minorFaults, stop.majorFaults, stop.voluntarySwitches, stop.involuntarySwitches,
                        stop.systemMicros, stop.stealMicros, stop.longestGapMicros, stop.longestGapAfter);
}

bool GCStop_Traced() { return Watchers().threshold >= 0; }

bool GCStop_Watched() {
    const StopWatchers& w = Watchers();
    return w.observer || w.threshold >= 0;
}

void GCStop_Report(const GCStopRecord& stop) {
    const StopWatchers& w = Watchers();
    // Either clock suffices: at threshold 1000, 300 us processor and 5000 us wall is printed.
    if (w.threshold >= 0 && (stop.cpuMicros >= w.threshold || stop.wallMicros >= w.threshold)) {
        char line[384];
        GC_FormatStop(stop, line, sizeof line);
        g_ReleaseConsole->Output("%s\n", line);
    }
    // Not filtered by the threshold.
    if (w.observer) w.observer(stop, w.user);
}
