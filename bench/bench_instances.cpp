// Instances per frame: creating and destroying 10,000 instances of an object
// (creation with its events, destruction, the destruction pass and a full
// collection, a frame each, on the runner's allocator), and a walk over an
// object's 10,000 instances through the instance iterator that with-blocks
// use, reading each one's x; and the first beside 10,000 instances that live
// on. Times are per instance. Its yardstick is the same work in Lua 5.4 on tables
// (bench/yardsticks/instances.sh).
#include <benchmark/benchmark.h>

#include <vector>

#include "core/memory_manager.h"
#include "value/garbage_collector.h"
#include "value/instance.h"
#include "value/object_container.h"
#include "value/variable_slots.h"
#include "world/instance_iterator.h"
#include "world/instance_lifecycle.h"
#include "world/object_table.h"
#include "world/room.h"
#include "world/world_install.h"
#include "world_bench_setup.h"

namespace {

constexpr int kInstances = 10000;

void BM_CreateAndDestroy(benchmark::State& state) {
    WorldBench& world = WorldBench_Get();
    for (auto _ : state) {
        for (int i = 0; i < kInstances; ++i) Instance_Create(0, 0, nullptr, nullptr, static_cast<float>(i), 0);
        Instance_DestroyTarget(nullptr, nullptr, 0, true, false);
        Room_ProcessDestroyed(&world.room, false);
        GC_Collect(kGCGenerations - 1);
        MemoryManager::NextFrame();
    }
    state.counters["ns/instance"] = benchmark::Counter(
        static_cast<double>(kInstances), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CreateAndDestroy)->Unit(benchmark::kMillisecond);

// The same beside 10,000 instances of the object that live on (made
// first, so ahead of the new ones in the object's lists): each new instance
// destroyed leaves the lists with the living ones before it.
void BM_CreateAndDestroyBesideLiving(benchmark::State& state) {
    WorldBench& world = WorldBench_Get();
    for (int i = 0; i < kInstances; ++i) Instance_Create(0, 0, nullptr, nullptr, static_cast<float>(i), 0);
    std::vector<Instance*> made(kInstances);
    for (auto _ : state) {
        for (int i = 0; i < kInstances; ++i)
            made[i] = Instance_Create(0, 0, nullptr, nullptr, static_cast<float>(i), 0);
        for (Instance* inst : made) Instance_DestroyOne(inst, true, false);
        Room_ProcessDestroyed(&world.room, false);
        GC_Collect(kGCGenerations - 1);
        MemoryManager::NextFrame();
    }
    state.counters["ns/instance"] = benchmark::Counter(
        static_cast<double>(kInstances), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    Instance_DestroyTarget(nullptr, nullptr, 0, true, false);
    Room_ProcessDestroyed(&world.room, false);
    GC_Collect(kGCGenerations - 1);
}
BENCHMARK(BM_CreateAndDestroyBesideLiving)->Unit(benchmark::kMillisecond);

void BM_WalkAnObject(benchmark::State& state) {
    WorldBench& world = WorldBench_Get();
    for (int i = 0; i < kInstances; ++i) Instance_Create(0, 0, nullptr, nullptr, static_cast<float>(i), 0);
    for (auto _ : state) {
        double sum = 0;
        InstanceIterator it;
        for (it.Begin(0, nullptr, nullptr, false); Instance* inst = it.Current(); it.Next())
            if (Instance_InPlay(inst)) sum += inst->i_x;
        benchmark::DoNotOptimize(sum);
    }
    state.counters["ns/instance"] = benchmark::Counter(
        static_cast<double>(kInstances), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    Instance_DestroyTarget(nullptr, nullptr, 0, true, false);
    Room_ProcessDestroyed(&world.room, false);
}
BENCHMARK(BM_WalkAnObject)->Unit(benchmark::kMicrosecond);

}  // namespace
