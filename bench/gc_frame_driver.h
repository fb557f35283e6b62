// The frame loop of the binary-trees benchmarks: a game-like collector set
// up around one run (global object, frame timer, collector thread) and a
// collection step every frame period of mutator time, each step's wall-clock
// and main-thread processor time recorded, as well as every allocation-paced
// step between them (each one a stop of the game thread) and the collector's
// whole time per frame; and the counters made of them.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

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
        const char* trace = getenv("WF_GC_STEP_TRACE");
        m_traceAbove = trace ? atoll(trace) : 0;
        s_current = this;
        GC_SetAllocationStepObserver(OnAllocationStep);
    }

    ~GcFrameDriver() {
        GC_SetAllocationStepObserver(nullptr);
        s_current = nullptr;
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
        int64_t cpu = ThreadCpuTime();
        const int32_t phase = g_GC.state == GC_STATE_IDLE ? -1 : g_GC.phase;
        const int32_t objects = GC_ObjectCount();
        GC_Collect(-1);
        int64_t end = Timing_Time();
        const int64_t cpuEnd = ThreadCpuTime();
        // WF_GC_STEP_TRACE=<microseconds>: every step that took longer in
        // processor time on stderr (wall time on a loaded machine is mostly
        // other programs).
        if (m_traceAbove > 0 && cpuEnd - cpu > m_traceAbove)
            fprintf(stderr, "step %lld us (wall %lld us): generation %d, phase %d -> %d, %d objects, minimum work %.0f, handed on %lld\n",
                    static_cast<long long>(cpuEnd - cpu), static_cast<long long>(end - now), g_GC.collectedGeneration,
                    phase, g_GC.state == GC_STATE_IDLE ? -1 : g_GC.phase, objects, g_GC.minimumWork,
                    static_cast<long long>(GC_CarriedWork()));
        m_steps.push_back(end - now);
        m_cpuSteps.push_back(cpuEnd - cpu);
        m_frameTotals.push_back(end - now + m_allocationInFrame);
        m_allocationInFrame = 0;
        m_frameStart = end;
    }

    const std::vector<int64_t>& StepTimes() const { return m_steps; }
    const std::vector<int64_t>& StepCpuTimes() const { return m_cpuSteps; }
    const std::vector<int64_t>& AllocationStepTimes() const { return m_allocationSteps; }
    // The collector's time in each frame: its step and the allocation-paced steps before it.
    const std::vector<int64_t>& FrameTotals() const { return m_frameTotals; }
    // Steps that the collector's minimum work carried past its time budget.
    int64_t ForcedSteps() const { return g_GC.forcedSteps - m_forcedBefore; }

private:
    static void OnAllocationStep(int64_t microseconds) {
        if (!s_current) return;
        s_current->m_allocationSteps.push_back(microseconds);
        s_current->m_allocationInFrame += microseconds;
    }

    static int64_t ThreadCpuTime() {
        timespec ts;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return int64_t{ts.tv_sec} * 1000000 + ts.tv_nsec / 1000;
    }

    int64_t m_framePeriod;
    int64_t m_frameStart = 0;
    int64_t m_forcedBefore = 0;
    int64_t m_traceAbove = 0;
    FrameTimer m_timer;
    std::vector<int64_t> m_steps;     // wall-clock microseconds of each step
    std::vector<int64_t> m_cpuSteps;  // the main thread's processor time in each step
    std::vector<int64_t> m_allocationSteps;  // wall-clock microseconds of each allocation-paced step
    std::vector<int64_t> m_frameTotals;
    int64_t m_allocationInFrame = 0;
    static inline GcFrameDriver* s_current = nullptr;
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
    std::vector<int64_t> m_steps, m_cpuSteps, m_allocationSteps, m_frameTotals;
    int64_t m_objects = 0;
    int64_t m_forced = 0;
};
