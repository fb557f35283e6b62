// A game-shaped load on the collector: 2,000 instances whose Step event each
// frame makes two structs and two arrays (one of each kept in an instance
// variable, replacing the last frame's, one of each dropped at once), for
// 3,000 frames. A frame is the Step pass and the collector's frame step; the
// counters give the frame time (wall and the game thread's processor time)
// p50, p99 and max, every game-thread collector stop's, the forced steps,
// the objects made, the cycles ended and the objects left after the last
// frame. First argument 1: automatic collection on (the collector thread
// frees the garbage); 0: off, the same frames with no collector work at
// all, the yardstick of the frame time the collector adds. Third argument
// 1: the instances are made old first (two deep collections promote them),
// as a room's instances are after a while, so that every struct and array
// a Step stores goes from an old holder to a young object.
// Nothing is freed then, so that run plays fewer frames (the second
// argument): 3,000 frames keep 30 million objects, over 10 GB. That run,
// the last, prints the frame time p99 and max of the runs before it beside
// its own.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/cpu_time.h"
#include "core/memory_manager.h"
#include "core/timing.h"
#include "gc_frame_driver.h"
#include "step_world.h"
#include "value/garbage_collector.h"
#include "world/update_phase.h"

// The test assembler is one file of test code; the benchmark builds it in.
#include "support/assembler.cpp"

namespace {

using namespace step_world;

constexpr int kInstances = 2000;
constexpr int64_t kFramePeriod = 16667;  // 60 Hz: the collector thread's pace

// The Step event: self.kept = {x: 1, y: 2}; self.list = [1, 2, 3]; {} and
// [1] made and dropped.
std::string StepCode() {
    return Number(2) + Text("y") + Number(1) + Text("x") + Call("@@NewObject@@", 4) + StoreSelf("kept") +
           Number(3) + Number(2) + Number(1) + Call("@@NewWFLArray@@", 3) + StoreSelf("list") +
           Call("@@NewObject@@", 0) + "popnull.v\n" + Number(1) + Call("@@NewWFLArray@@", 1) + "popnull.v\nexit";
}

// One object with the Step event and its 2,000 instances in a running room,
// made once for the program.
StepWorld& TheWorld() {
    static StepWorld* world = new StepWorld(StepCode, kInstances, kFramePeriod);
    return *world;
}

void CountStop(const GCStopRecord& stop, void* user) {
    auto* stops = static_cast<std::vector<int64_t>*>(user);
    stops->push_back(stop.cpuMicros);
}

// Frames of at least this much processor time are printed on stderr with
// what the collector's stops took of them and how the object table grew
// (0: none are).
int64_t LongFrameMicros() {
    const char* text = getenv("WF_LONG_FRAME_TRACE");
    return text ? atoll(text) : 0;
}

// The game thread's processor time a frame, p99 and max, of each run so far:
// the run with automatic collection off (registered last) prints every run's
// beside its own, the frame time the collector adds.
struct FrameFigures {
    std::string name;
    double p99Ms;
    double maxMs;
};
std::vector<FrameFigures>& RunFigures() {
    static std::vector<FrameFigures> figures;
    return figures;
}

void PrintBesideCollectionOff(const FrameFigures& off) {
    printf("frame processor time p99 / max beside automatic collection off (%.1f / %.1f ms):\n", off.p99Ms,
           off.maxMs);
    for (const FrameFigures& run : RunFigures())
        printf("  %-28s %6.1f / %6.1f ms  (%.2fx / %.2fx)\n", run.name.c_str(), run.p99Ms, run.maxMs,
               run.p99Ms / off.p99Ms, run.maxMs / off.maxMs);
    fflush(stdout);
}

void BM_GameFrames(benchmark::State& state) {
    TheWorld();
    const bool collect = state.range(0) != 0;
    const auto frameCount = static_cast<int>(state.range(1));
    if (state.range(2) != 0) {
        g_GC.automatic = true;
        GC_Collect(kGCGenerations - 2);
        GC_Collect(kGCGenerations - 2);
    }
    std::vector<int64_t> frames, cpuFrames, stops;
    int64_t forced = 0, made = 0, cycles = 0, objectsAtEnd = 0;
    for (auto _ : state) {
        g_GC.automatic = collect;
        const int64_t forcedBefore = g_GC.forcedSteps;
        const int64_t madeBefore = g_GC.totalRegistered;
        const int64_t cyclesBefore = g_GC.collectionCounter;
        GC_SetStopObserver(CountStop, &stops);
        const int64_t longFrame = LongFrameMicros();
        for (int frame = 0; frame < frameCount; ++frame) {
            const size_t stopsBefore = stops.size();
            const int32_t capacityBefore = GC_Table().capacity;
            const int64_t start = Timing_Time();
            const int64_t cpuStart = Timing_ThreadCpuTime();
            Run_StepPass(0);
            const int64_t stepCpu = Timing_ThreadCpuTime() - cpuStart;
            GC_Collect(-1);
            frames.push_back(Timing_Time() - start);
            cpuFrames.push_back(Timing_ThreadCpuTime() - cpuStart);
            if (longFrame > 0 && cpuFrames.back() >= longFrame) {
                int64_t stopCpu = 0;
                for (size_t i = stopsBefore; i < stops.size(); ++i) stopCpu += stops[i];
                fprintf(stderr,
                        "long frame %d: wall %lld us, processor %lld us (step pass %lld, collector stops %lld in %zu), "
                        "object table %d -> %d slots, %d objects\n",
                        frame, static_cast<long long>(frames.back()), static_cast<long long>(cpuFrames.back()),
                        static_cast<long long>(stepCpu), static_cast<long long>(stopCpu), stops.size() - stopsBefore,
                        capacityBefore, GC_Table().capacity, GC_Table().count);
            }
        }
        GC_SetStopObserver(nullptr, nullptr);
        forced += g_GC.forcedSteps - forcedBefore;
        made += g_GC.totalRegistered - madeBefore;
        cycles += g_GC.collectionCounter - cyclesBefore;
        objectsAtEnd = std::max<int64_t>(objectsAtEnd, GC_ObjectCount());
        // What the run left is freed before the next one (not timed).
        state.PauseTiming();
        g_GC.automatic = true;
        GC_Collect(kGCGenerations - 1);
        state.ResumeTiming();
    }
    GcStepCounters::Percentiles(state, frames, "frame_");
    GcStepCounters::Percentiles(state, cpuFrames, "cpu_frame_");
    if (!cpuFrames.empty()) {
        const FrameFigures figures{
            collect ? (state.range(2) != 0 ? "collector on, old instances" : "collector on, young instances")
                    : "collection off",
            static_cast<double>(cpuFrames[cpuFrames.size() * 99 / 100]) / 1000.0,
            static_cast<double>(cpuFrames.back()) / 1000.0};
        if (collect)
            RunFigures().push_back(figures);
        else
            PrintBesideCollectionOff(figures);
    }
    GcStepCounters::Percentiles(state, stops, "cpu_stop_");
    state.counters["stops"] = static_cast<double>(stops.size());
    state.counters["forced_steps"] = static_cast<double>(forced);
    state.counters["objects"] = static_cast<double>(made) / static_cast<double>(state.iterations());
    // Whether the collector keeps up: the cycles it ended and the objects
    // still registered after the last frame (a few frames' garbage when it
    // does, a growing heap when it falls behind).
    state.counters["cycles"] = static_cast<double>(cycles);
    state.counters["objects_at_end"] = static_cast<double>(objectsAtEnd);
}
// Automatic collection on for 3,000 frames, with young and with old
// instances; off for 300.
BENCHMARK(BM_GameFrames)
    ->Args({1, 3000, 0})
    ->Args({1, 3000, 1})
    ->Args({0, 300, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
