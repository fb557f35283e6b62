// Allocation-heavy binary trees of depth 16 built through the object API (the
// variable-access instructions are not there yet, so the trees are built by
// C++ code doing what they will do: member stores with the holder pushed as
// the collector's context). Nodes are plain structs with "left" and "right"
// members, leaves empty structs. Partly built trees live on a shadow stack
// that a root enumerator reports, as the VM's value stack will be. Frames
// are emulated by a collection step every frame period of mutator time; the
// collector thread frees the garbage meanwhile. Counters: the longest steps
// (p99 and max) in microseconds. Yardstick: bench/lua/binary_trees.lua
// (bench/yardsticks/gc_trees.sh); bench_gc_trees_bytecode runs the same
// program as assembled bytecode. The step times are given as wall-clock
// time and as the main thread's processor time (p50, p99, max).
#include "gc_frame_driver.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "value/gc_barrier.h"
#include "value/variable_names.h"

namespace {

class TreeBench {
public:
    explicit TreeBench(int64_t framePeriod) {
        Variable_InitTables(0, 0, 0);
        m_left = Variable_FindOrAdd(0, "left");
        m_right = Variable_FindOrAdd(0, "right");
        m_frames = std::make_unique<GcFrameDriver>(framePeriod);
        GC_AddRootEnumerator(ReportShadowStack, this);
    }

    ~TreeBench() {
        GC_RemoveRootEnumerator(ReportShadowStack, this);
        m_frames.reset();
    }

    // The benchmark program: stretch tree, long-lived tree, then many short-lived trees.
    int64_t Run() {
        int64_t checks = Check(BottomUp(kTreesMaxDepth + 1));
        ScriptObject* longLived = BottomUp(kTreesMaxDepth);
        ScriptObject_AddMemberObject(g_GlobalObject, "long_lived", longLived, 0);
        for (int32_t depth = kTreesMinDepth; depth <= kTreesMaxDepth; depth += 2) {
            int32_t iterations = 1 << (kTreesMaxDepth - depth + kTreesMinDepth);
            for (int32_t i = 0; i < iterations; ++i) checks += Check(BottomUp(depth));
        }
        checks += Check(longLived);
        RValue* cell = ScriptObject_FindMemberByName(g_GlobalObject, "long_lived");
        *cell = g_undefinedRV;
        return checks;
    }

    const GcFrameDriver& Frames() const { return *m_frames; }

    // A tree of the depth held by the global "long_lived" until Release.
    void HoldTree(int32_t depth) { ScriptObject_AddMemberObject(g_GlobalObject, "long_lived", BottomUp(depth), 0); }
    void Release() { *ScriptObject_FindMemberByName(g_GlobalObject, "long_lived") = g_undefinedRV; }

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
        if (++m_allocations % 256 == 0) m_frames->MaybeFrame();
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

    int32_t m_left = -1, m_right = -1;
    int64_t m_allocations = 0;
    std::unique_ptr<GcFrameDriver> m_frames;
    std::vector<ScriptObject*> m_shadow;
};

void BM_GcBinaryTrees(benchmark::State& state) {
    GcStepCounters counters;
    for (auto _ : state) {
        auto bench = std::make_unique<TreeBench>(state.range(0));
        int64_t registered = g_GC.totalRegistered;
        int64_t checks = bench->Run();
        state.PauseTiming();  // the final collection at game end is not part of the program
        if (checks != Trees_ExpectedChecks()) state.SkipWithError("wrong check sum");
        counters.Add(bench->Frames(), g_GC.totalRegistered - registered);
        bench.reset();
        state.ResumeTiming();
    }
    counters.Report(state);
}
// Frame periods in microseconds: a 1 ms frame and a 60 Hz frame.
BENCHMARK(BM_GcBinaryTrees)->Arg(1000)->Arg(16667)->Unit(benchmark::kMillisecond)->Iterations(3);

// The marking's cost per object: full collections while a tree of 2^21 - 1
// nodes (a million with two members, a million leaves) is live and nothing
// else is, so that a collection is the trace of every node and a sweep that
// frees nothing. ns/node: a collection's processor time over the nodes.
// Yardstick: bench/lua/trace_live_tree.lua.
void BM_GcTraceLiveTree(benchmark::State& state) {
    constexpr int32_t kDepth = 20;
    constexpr double kNodes = double((int64_t{1} << (kDepth + 1)) - 1);
    auto bench = std::make_unique<TreeBench>(16667);
    bench->HoldTree(kDepth);
    GC_Collect(kGCGenerations - 1);
    for (auto _ : state) GC_Collect(kGCGenerations - 1);
    state.counters["ns/node"] =
        benchmark::Counter(kNodes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    bench->Release();
}
BENCHMARK(BM_GcTraceLiveTree)->Unit(benchmark::kMillisecond)->Iterations(10);

// The yardsticks of the step times: what the machine itself does to a fixed
// piece of memory-bound work (a few tens of microseconds: 2,000 random reads
// in 256 MB, as a collector step's object visits are) while another thread
// allocates and frees, as the collector thread does. Their p99 and max are
// the floor under the collector's: a pause longer than the work that these
// show comes from the machine (virtualised memory, other tenants), not from
// the collector. BM_FixedWorkSteps runs a piece once a millisecond for ten
// seconds, as frame steps come; BM_FixedWorkBackToBack runs them back to back
// for thirty, as long as a row of the trees, so that it meets every stall the
// machine has meanwhile, however rare (over_2ms counts the pieces longer than
// the collector's bound).
void FixedWorkPieces(benchmark::State& state, int64_t seconds, int64_t restMicros) {
    std::vector<uint64_t> memory(size_t{256} << 17);  // 256 MB
    std::atomic<bool> stop{false};
    std::thread churn([&stop] {
        while (!stop.load(std::memory_order_relaxed)) {
            std::vector<std::unique_ptr<char[]>> blocks;
            for (int i = 0; i < 100000; ++i) blocks.emplace_back(new char[100]);
        }
    });
    std::vector<int64_t> steps;
    uint64_t x = 1, sum = 0;
    for (auto _ : state) {
        int64_t end = Timing_Time() + seconds * 1000000, next = Timing_Time();
        while (Timing_Time() < end) {
            while (Timing_Time() < next) {
            }
            int64_t start = Timing_Time();
            for (int i = 0; i < 2000; ++i) {
                x = x * 6364136223846793005u + 1442695040888963407u;
                sum += memory[(x >> 20) % memory.size()]++;
            }
            int64_t took = Timing_Time() - start;
            steps.push_back(took);
            next = start + took + restMicros;
        }
    }
    stop = true;
    churn.join();
    benchmark::DoNotOptimize(sum);
    state.counters["steps"] = static_cast<double>(steps.size());
    const auto over2ms = std::count_if(steps.begin(), steps.end(), [](int64_t took) { return took > 2000; });
    state.counters["over_2ms"] = static_cast<double>(over2ms);
    GcStepCounters::Percentiles(state, steps, "step_");
}
void BM_FixedWorkSteps(benchmark::State& state) { FixedWorkPieces(state, 10, 1000); }
BENCHMARK(BM_FixedWorkSteps)->Unit(benchmark::kMillisecond)->Iterations(1);
void BM_FixedWorkBackToBack(benchmark::State& state) { FixedWorkPieces(state, 30, 0); }
BENCHMARK(BM_FixedWorkBackToBack)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
