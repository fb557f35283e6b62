// The frame loop of the collector benchmarks: a game-like collector set up
// around one run (global object, frame timer, collector thread) and a
// collection step every frame period of mutator time, each step's wall-clock
// and main-thread processor time recorded, as well as every allocation-paced
// step between them (each one a stop of the game thread, reported by the
// collector's stop observer) and the collector's whole time per frame; and
// the counters made of them. WF_GC_STOP_TRACE=<microseconds> prints every
// stop longer than that in processor time with its phase, cause and units.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/cpu_time.h"
#include "core/memory_manager.h"
#include "core/timing.h"
#include "value/garbage_collector.h"
#include "value/gc_barrier.h"
#include "value/object_container.h"
#include "value/script_object.h"
#include "value/variable_slots.h"

class GcFrameDriver {
public:
    GcFrameDriver(const GcFrameDriver&) = delete;
    GcFrameDriver& operator=(const GcFrameDriver&) = delete;

    explicit GcFrameDriver(int64_t framePeriod) : m_framePeriod(framePeriod) {
        MemoryManager::EnablePools();  // as the runner does at start-up
        GC_SetGeneration(4);
        RValue global;
        g_GlobalObject = RValue_NewStruct(&global);
        ObjectContainer_Create(g_GlobalObject, 0);
        GC_AddToGenerationSet(4, g_GlobalObject);
        GC_SetGeneration(0);
        m_timer.SetFPS(1000000.0 / static_cast<double>(framePeriod));
        GC_SetFrameTimer(&m_timer);
        GC_StartThread();
        g_GC.threadMode = g_GC.requestedThreadMode = true;
        m_frameStart = Timing_Time();
        m_forcedBefore = g_GC.forcedSteps;
        // The records' memory is written once here, before anything is
        // timed: a vector that grew during the run copied itself into fresh
        // pages on the game thread, which the frames then paid for.
        for (std::vector<int64_t>* v : {&m_steps, &m_cpuSteps, &m_allocationSteps, &m_allocationCpuSteps, &m_frameTotals}) {
            v->resize(kRecordsMadeAhead);
            v->clear();
        }
        GC_SetStopObserver(OnStop, this);
    }

    ~GcFrameDriver() {
        GC_SetStopObserver(nullptr, nullptr);
        GC_ReleaseRoots();
        GC_FinalCollect();
        GC_StopThread();
        GC_SetFrameTimer(nullptr);
        GC_Reset();
    }

    // A frame's collection step once a frame period of mutator time has passed.
    void MaybeFrame() {
        int64_t now = Timing_Time();
        if (now - m_frameStart < m_framePeriod) return;
        int64_t cpu = Timing_ThreadCpuTime();
        GC_Collect(-1);
        int64_t end = Timing_Time();
        const int64_t cpuEnd = Timing_ThreadCpuTime();
        m_steps.push_back(end - now);
        if (m_heapTrace) TraceHeap(end);
        m_cpuSteps.push_back(cpuEnd - cpu);
        m_frameTotals.push_back(end - now + m_allocationInFrame);
        m_allocationInFrame = 0;
        m_frameStart = end;
    }

    const std::vector<int64_t>& StepTimes() const { return m_steps; }
    const std::vector<int64_t>& StepCpuTimes() const { return m_cpuSteps; }
    const std::vector<int64_t>& AllocationStepTimes() const { return m_allocationSteps; }
    const std::vector<int64_t>& AllocationStepCpuTimes() const { return m_allocationCpuSteps; }
    // The most work units any frame step / allocation step did (budgeted and untimed).
    int64_t MaxFrameStepWork() const { return m_maxFrameWork; }
    int64_t MaxAllocationStepWork() const { return m_maxAllocationWork; }
    // The collector's time in each frame: its step and the allocation-paced steps before it.
    const std::vector<int64_t>& FrameTotals() const { return m_frameTotals; }
    // Steps that the collector's minimum work carried past its time budget.
    int64_t ForcedSteps() const { return g_GC.forcedSteps - m_forcedBefore; }

private:
    // WF_GC_HEAP_TRACE=1: a line per frame step on stderr with the table's
    // count and capacity, the manager's bytes in use and the cycle's state.
    void TraceHeap(int64_t now) {
        fprintf(stderr, "heap %lld ms: objects %d capacity %d bytes %.1f MB free %.1f MB batch %u us gen %d state %d phase %d range %d-%d\n",
                static_cast<long long>(now / 1000), GC_Table().count, GC_Table().capacity,
                static_cast<double>(MemoryManager::BytesInUse()) / 1048576.0,
                static_cast<double>(MemoryManager::GetFreePooledBytes()) / 1048576.0, GC_LastBatchTime(), g_GC.collectedGeneration, g_GC.state,
                g_GC.phase, g_GC.rangeStart, g_GC.rangeEnd);
    }
    const bool m_heapTrace = getenv("WF_GC_HEAP_TRACE") != nullptr;

    static void OnStop(const GCStopRecord& stop, void* user) {
        auto* self = static_cast<GcFrameDriver*>(user);
        const int64_t work = stop.work + stop.untimedWork;
        if (stop.cause != GC_STOP_ALLOCATION) {
            self->m_maxFrameWork = std::max(self->m_maxFrameWork, work);
            return;
        }
        self->m_maxAllocationWork = std::max(self->m_maxAllocationWork, work);
        self->m_allocationSteps.push_back(stop.wallMicros);
        self->m_allocationCpuSteps.push_back(stop.cpuMicros);
        self->m_allocationInFrame += stop.wallMicros;
    }

    int64_t m_framePeriod;
    int64_t m_frameStart = 0;
    int64_t m_forcedBefore = 0;
    int64_t m_maxFrameWork = 0;
    int64_t m_maxAllocationWork = 0;
    FrameTimer m_timer;
    static constexpr size_t kRecordsMadeAhead = 1 << 16;
    std::vector<int64_t> m_steps;     // wall-clock microseconds of each step
    std::vector<int64_t> m_cpuSteps;  // the main thread's processor time in each step
    std::vector<int64_t> m_allocationSteps;  // wall-clock microseconds of each allocation-paced step
    std::vector<int64_t> m_allocationCpuSteps;  // and the main thread's processor time in it
    std::vector<int64_t> m_frameTotals;
    int64_t m_allocationInFrame = 0;
};

constexpr int32_t kTreesMinDepth = 4;
constexpr int32_t kTreesMaxDepth = 16;

// The check sum of the whole program: every node of every tree counted once.
inline int64_t Trees_ExpectedChecks() {
    auto nodes = [](int32_t depth) { return (int64_t{1} << (depth + 1)) - 1; };
    int64_t checks = nodes(kTreesMaxDepth + 1) + nodes(kTreesMaxDepth);
    for (int32_t depth = kTreesMinDepth; depth <= kTreesMaxDepth; depth += 2)
        checks += (int64_t{1} << (kTreesMaxDepth - depth + kTreesMinDepth)) * nodes(depth);
    return checks;
}

// Step counters gathered over the runs of a benchmark: counts, collector
// time per run, objects per run and the step percentiles.
class GcStepCounters {
public:
    void Add(const GcFrameDriver& driver, int64_t objects) {
        m_steps.insert(m_steps.end(), driver.StepTimes().begin(), driver.StepTimes().end());
        m_cpuSteps.insert(m_cpuSteps.end(), driver.StepCpuTimes().begin(), driver.StepCpuTimes().end());
        m_allocationSteps.insert(m_allocationSteps.end(), driver.AllocationStepTimes().begin(),
                                 driver.AllocationStepTimes().end());
        m_allocationCpuSteps.insert(m_allocationCpuSteps.end(), driver.AllocationStepCpuTimes().begin(),
                                    driver.AllocationStepCpuTimes().end());
        m_maxFrameWork = std::max(m_maxFrameWork, driver.MaxFrameStepWork());
        m_maxAllocationWork = std::max(m_maxAllocationWork, driver.MaxAllocationStepWork());
        m_frameTotals.insert(m_frameTotals.end(), driver.FrameTotals().begin(), driver.FrameTotals().end());
        m_objects += objects;
        m_forced += driver.ForcedSteps();
    }

    void Report(benchmark::State& state) {
        int64_t total = 0;
        for (int64_t t : m_steps) total += t;
        for (int64_t t : m_allocationSteps) total += t;
        const double runs = static_cast<double>(state.iterations());
        state.counters["steps"] = static_cast<double>(m_steps.size());
        state.counters["gc_ms"] = static_cast<double>(total) / 1000.0 / runs;
        state.counters["objects"] = static_cast<double>(m_objects) / runs;
        state.counters["forced_steps"] = static_cast<double>(m_forced);
        Percentiles(state, m_steps, "step_");
        Percentiles(state, m_cpuSteps, "cpu_step_");
        state.counters["allocation_steps"] = static_cast<double>(m_allocationSteps.size());
        Percentiles(state, m_allocationSteps, "allocation_step_");
        // Every stop of the game thread, frame steps and allocation-paced ones.
        std::vector<int64_t> pauses = m_steps;
        pauses.insert(pauses.end(), m_allocationSteps.begin(), m_allocationSteps.end());
        Percentiles(state, pauses, "pause_");
        // The same in the game thread's processor time: what the collector
        // cost the frame, whatever else the machine ran meanwhile.
        std::vector<int64_t> cpuPauses = m_cpuSteps;
        cpuPauses.insert(cpuPauses.end(), m_allocationCpuSteps.begin(), m_allocationCpuSteps.end());
        Percentiles(state, cpuPauses, "cpu_pause_");
        state.counters["max_step_units"] = static_cast<double>(m_maxFrameWork);
        state.counters["max_allocation_step_units"] = static_cast<double>(m_maxAllocationWork);
        Percentiles(state, m_frameTotals, "frame_gc_");
    }

    // Counters <prefix>p50_us, p99_us and max_us of the times (sorted here).
    static void Percentiles(benchmark::State& state, std::vector<int64_t>& times, const char* prefix) {
        if (times.empty()) return;
        std::sort(times.begin(), times.end());
        state.counters[std::string(prefix) + "p50_us"] = static_cast<double>(times[times.size() / 2]);
        state.counters[std::string(prefix) + "p99_us"] = static_cast<double>(times[times.size() * 99 / 100]);
        state.counters[std::string(prefix) + "max_us"] = static_cast<double>(times.back());
    }

private:
    std::vector<int64_t> m_steps, m_cpuSteps, m_allocationSteps, m_allocationCpuSteps, m_frameTotals;
    int64_t m_maxFrameWork = 0, m_maxAllocationWork = 0;
    int64_t m_objects = 0;
    int64_t m_forced = 0;
};
