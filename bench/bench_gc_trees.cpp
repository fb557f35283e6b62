// Allocation-heavy binary trees of depth 16 built through the object API (the
// variable-access instructions are not there yet, so the trees are built by
// C++ code doing what they will do: member stores with the holder pushed as
// the collector's context). Nodes are plain structs with "left" and "right"
// members, leaves empty structs. Partly built trees live on a shadow stack
// that a root enumerator reports, as the VM's value stack will be. Frames
// are emulated by a collection step every frame period of mutator time; the
// collector thread frees the garbage meanwhile. Counters: the longest steps
// (p99 and max) in microseconds. Yardstick: bench/lua/binary_trees.lua
// (bench/yardsticks/gc_trees.sh). The step times are given as wall-clock
// time and as the main thread's processor time (p50, p99, max).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <ctime>
#include <string>
#include <vector>

#include "core/gc_barrier.h"
#include "core/object_container.h"
#include "core/script_object.h"
#include "core/timing.h"
#include "core/variable_names.h"
#include "core/variable_slots.h"
#include "vm/garbage_collector.h"

namespace {

constexpr int32_t kMinDepth = 4;
constexpr int32_t kMaxDepth = 16;

class TreeBench {
public:
    explicit TreeBench(int64_t framePeriod) : m_framePeriod(framePeriod) {
        Variable_InitTables(0, 0, 0);
        m_left = Variable_FindOrAdd(0, "left");
        m_right = Variable_FindOrAdd(0, "right");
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
        GC_AddRootEnumerator(ReportShadowStack, this);
        m_frameStart = Timing_Time();
    }

    ~TreeBench() {
        GC_RemoveRootEnumerator(ReportShadowStack, this);
        GC_ReleaseRoots();
        GC_FinalCollect();
        GC_StopThread();
        GC_SetFrameTimer(nullptr);
        GC_Reset();
    }

    // The benchmark program: stretch tree, long-lived tree, then many short-lived trees.
    int64_t Run() {
        int64_t checks = Check(BottomUp(kMaxDepth + 1));
        ScriptObject* longLived = BottomUp(kMaxDepth);
        ScriptObject_AddMemberObject(g_GlobalObject, "long_lived", longLived, 0);
        for (int32_t depth = kMinDepth; depth <= kMaxDepth; depth += 2) {
            int32_t iterations = 1 << (kMaxDepth - depth + kMinDepth);
            for (int32_t i = 0; i < iterations; ++i) checks += Check(BottomUp(depth));
        }
        checks += Check(longLived);
        RValue* cell = ScriptObject_FindMemberByName(g_GlobalObject, "long_lived");
        *cell = g_undefinedRV;
        return checks;
    }

    std::vector<int64_t>& StepTimes() { return m_steps; }
    std::vector<int64_t>& StepCpuTimes() { return m_cpuSteps; }

private:
    static void ReportShadowStack(void* user) {
        for (ScriptObject* obj : static_cast<TreeBench*>(user)->m_shadow) GC_MarkRoot(obj);
    }

    void SetMember(ScriptObject* node, int32_t id, ScriptObject* child) {
        RValue value;
        value.obj = child;
        value.flags = 0;
        value.kind = RVK_STRUCT;
        GCContextScope holder(node);
        Variable_Assign(ScriptObject_FindOrAllocVar(node, id), &value, node, kArrayIndexNone);
    }

    ScriptObject* NewNode() {
        if (++m_allocations % 256 == 0) MaybeFrame();
        RValue v;
        return RValue_NewStruct(&v);
    }

    ScriptObject* BottomUp(int32_t depth) {
        if (depth <= 0) return NewNode();
        ScriptObject* left = BottomUp(depth - 1);
        m_shadow.push_back(left);
        ScriptObject* right = BottomUp(depth - 1);
        m_shadow.push_back(right);
        ScriptObject* node = NewNode();
        SetMember(node, m_left, left);
        SetMember(node, m_right, right);
        m_shadow.resize(m_shadow.size() - 2);
        return node;
    }

    int64_t Check(ScriptObject* tree) {
        RValue* left = ScriptObject_FindOwnVar(tree, m_left);
        if (!left || RValue_Kind(left) != RVK_STRUCT) return 1;
        return 1 + Check(left->obj) + Check(ScriptObject_FindOwnVar(tree, m_right)->obj);
    }

    static int64_t ThreadCpuTime() {
        timespec ts;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return int64_t{ts.tv_sec} * 1000000 + ts.tv_nsec / 1000;
    }

    void MaybeFrame() {
        int64_t now = Timing_Time();
        if (now - m_frameStart < m_framePeriod) return;
        int64_t cpu = ThreadCpuTime();
        GC_Collect(-1);
        int64_t end = Timing_Time();
        m_steps.push_back(end - now);
        m_cpuSteps.push_back(ThreadCpuTime() - cpu);
        m_frameStart = end;
    }

    int64_t m_framePeriod;
    int32_t m_left = -1, m_right = -1;
    int64_t m_allocations = 0;
    int64_t m_frameStart = 0;
    FrameTimer m_timer;
    std::vector<ScriptObject*> m_shadow;
    std::vector<int64_t> m_steps;     // wall-clock microseconds of each step
    std::vector<int64_t> m_cpuSteps;  // the main thread's processor time in each step
};

int64_t ExpectedChecks() {
    auto nodes = [](int32_t depth) { return (int64_t{1} << (depth + 1)) - 1; };
    int64_t checks = nodes(kMaxDepth + 1) + nodes(kMaxDepth);
    for (int32_t depth = kMinDepth; depth <= kMaxDepth; depth += 2)
        checks += (int64_t{1} << (kMaxDepth - depth + kMinDepth)) * nodes(depth);
    return checks;
}

void Percentiles(benchmark::State& state, std::vector<int64_t>& times, const char* prefix) {
    if (times.empty()) return;
    std::sort(times.begin(), times.end());
    state.counters[std::string(prefix) + "p50_us"] = static_cast<double>(times[times.size() / 2]);
    state.counters[std::string(prefix) + "p99_us"] = static_cast<double>(times[times.size() * 99 / 100]);
    state.counters[std::string(prefix) + "max_us"] = static_cast<double>(times.back());
}

void BM_GcBinaryTrees(benchmark::State& state) {
    std::vector<int64_t> steps, cpuSteps;
    int64_t objects = 0;
    for (auto _ : state) {
        auto bench = std::make_unique<TreeBench>(state.range(0));
        int64_t registered = g_GC.totalRegistered;
        int64_t checks = bench->Run();
        state.PauseTiming();  // the final collection at game end is not part of the program
        if (checks != ExpectedChecks()) state.SkipWithError("wrong check sum");
        objects += g_GC.totalRegistered - registered;
        steps.insert(steps.end(), bench->StepTimes().begin(), bench->StepTimes().end());
        cpuSteps.insert(cpuSteps.end(), bench->StepCpuTimes().begin(), bench->StepCpuTimes().end());
        bench.reset();
        state.ResumeTiming();
    }
    int64_t total = 0;
    for (int64_t t : steps) total += t;
    state.counters["steps"] = static_cast<double>(steps.size());
    state.counters["gc_ms"] = static_cast<double>(total) / 1000.0 / static_cast<double>(state.iterations());
    state.counters["objects"] = static_cast<double>(objects) / static_cast<double>(state.iterations());
    Percentiles(state, steps, "step_");
    Percentiles(state, cpuSteps, "cpu_step_");
}
// Frame periods in microseconds: a 1 ms frame and a 60 Hz frame.
BENCHMARK(BM_GcBinaryTrees)->Arg(1000)->Arg(16667)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
