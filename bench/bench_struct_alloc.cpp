// What a short-lived struct literal with an array in it costs: one instance
// whose Step event runs self.v = {a: 1, b: [1, 2]} N times (two objects a
// round, garbage once the next round replaces them), 600 frames back to back
// (no pacing), each frame the Step pass and the collector's frame step, as a
// game that makes vectors or bullets in structs does. Rows of N = 5,000 and
// 20,000; argument 0: the automatic frame step (GC_Collect(-1)), 1: a whole
// young collection every frame instead (GC_Collect(0), as gc_collect does),
// which frees each frame's garbage by the next: the cost of an object made,
// registered, swept and freed without the heap's growth behind a collector
// that falls behind. Counters: wall time per object made (the objects the collector
// registered, the struct and its array each one), the process's processor
// time per object (the game thread and the collector thread: what Lua's one
// thread is compared with) and the game thread's; generation 0's objects
// after the last frame;
// the peak resident size of the row (reset before it). Yardstick: the same
// literals as Lua 5.4 tables (bench/yardsticks/struct_alloc.sh).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/resource.h>

#include "core/cpu_time.h"
#include "core/timing.h"
#include "step_world.h"
#include "value/garbage_collector.h"
#include "value/gc_barrier.h"
#include "value/shared_array.h"
#include "world/update_phase.h"

// The test assembler is one file of test code; the benchmark builds it in.
#include "support/assembler.cpp"

namespace {

using namespace step_world;

constexpr int kFrames = 600;
constexpr int64_t kFramePeriod = 16667;  // the collector thread's pace, 60 Hz

// The Step event: repeat (n) self.v = {a: 1, b: [1, 2]}. The literal's
// arguments are pushed last first.
std::string StepCode(int32_t n) {
    return "push.i 0\ntop:\n" + Number(2) + Number(1) + Call("@@NewWFLArray@@", 2) + Text("b") + Number(1) +
           Text("a") + Call("@@NewObject@@", 4) + StoreSelf("v") + "push.i 1\nadd.i.i\ndup.i 0\npush.i " + Num(n) +
           "\ncmp.i.i lt\nbt top\npopnull.i\nexit";
}

// One object with the Step event and its one instance in a running room,
// made once for the program; each row sets the event's code. A game's arrays
// are copied on write only when its options ask for it.
StepWorld& TheWorld() {
    static StepWorld* world = [] {
        auto* made = new StepWorld([] { return StepCode(1); }, 1, kFramePeriod);
        g_ArrayCopyOnWrite = false;
        return made;
    }();
    return *world;
}

// The peak resident size is reset before a row and read after it.
void ResetPeakResident() {
    if (FILE* f = fopen("/proc/self/clear_refs", "w")) {
        fputs("5", f);
        fclose(f);
    }
}
// Microseconds of processor time of every thread of the process.
int64_t ProcessCpuTime() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000LL + usage.ru_utime.tv_usec +
           usage.ru_stime.tv_usec;
}
double PeakResidentMb() {
    FILE* f = fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    double kb = 0;
    while (fgets(line, sizeof line, f))
        if (strncmp(line, "VmHWM:", 6) == 0) kb = atof(line + 6);
    fclose(f);
    return kb / 1024.0;
}

void StructLiterals(benchmark::State& state, int32_t n) {
    const int32_t generation = state.range(0) != 0 ? 0 : -1;
    StepWorld& world = TheWorld();
    // The code of this row's N (the last row's stays with its event: the
    // program ends after the rows).
    world.step->code = Asm_MakeCode(StepCode(n), {"step"}).release();
    g_GC.automatic = true;
    GC_Collect(kGCGenerations - 1);
    ResetPeakResident();
    int64_t made = 0, cpu = 0, processCpu = 0, wall = 0;
    int32_t young = 0;
    for (auto _ : state) {
        const int64_t madeBefore = g_GC.totalRegistered;
        const int64_t start = Timing_Time();
        const int64_t cpuStart = Timing_ThreadCpuTime();
        const int64_t processStart = ProcessCpuTime();
        for (int frame = 0; frame < kFrames; ++frame) {
            Run_StepPass(0);
            GC_Collect(generation);
            MemoryManager::NextFrame();
        }
        cpu += Timing_ThreadCpuTime() - cpuStart;
        processCpu += ProcessCpuTime() - processStart;
        wall += Timing_Time() - start;
        made += g_GC.totalRegistered - madeBefore;
        int32_t counts[kGCGenerations];
        GC_CountObjectsPerGeneration(counts);
        young = counts[0];
        // What the run left is freed before the next one (not timed).
        state.PauseTiming();
        GC_Collect(kGCGenerations - 1);
        state.ResumeTiming();
    }
    const auto objects = static_cast<double>(made);
    // Seconds per object: the Lua yardstick's printed nanoseconds are
    // compared with this counter times 1e9.
    state.counters["ns/object"] = static_cast<double>(processCpu) * 1e-6 / objects;
    state.counters["process_cpu_ns/object"] = static_cast<double>(processCpu) * 1e3 / objects;
    state.counters["game_cpu_ns/object"] = static_cast<double>(cpu) * 1e3 / objects;
    state.counters["wall_ns/object"] = static_cast<double>(wall) * 1e3 / objects;
    state.counters["objects"] = objects / static_cast<double>(state.iterations());
    state.counters["generation0_at_end"] = young;
    state.counters["peak_rss_mb"] = PeakResidentMb();
}

void BM_StructLiterals5000(benchmark::State& state) { StructLiterals(state, 5000); }
void BM_StructLiterals20000(benchmark::State& state) { StructLiterals(state, 20000); }
BENCHMARK(BM_StructLiterals5000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_StructLiterals20000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
