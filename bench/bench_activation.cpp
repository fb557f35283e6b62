// The deferred-work flush after instance_deactivate_all and after
// instance_activate_all: the room's active and deactivated lists change
// places and every instance's layer element moves to its end of the layer.
// Arguments: the instance count, and whether each instance has a managed
// layer of its own (depth -i, as a game sorting by y has) or all share one.
// The calls themselves run outside the timing; times are per flush.
// And the flush after every instance's depth changed by one (depths -2i and
// -2i - 1 in turn: each managed layer moves alone), with the noting of the
// changes (Room_RecordDepthChange, as setting depth does) in the timing.
#include <benchmark/benchmark.h>

#include <vector>

#include "value/instance.h"
#include "world/instance_activation.h"
#include "world/instance_lifecycle.h"
#include "world/room.h"
#include "world/room_switch.h"
#include "world_bench_setup.h"

namespace {

void Fill(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const bool ownLayers = state.range(1) != 0;
    for (int i = 0; i < count; ++i)
        Instance_Create(0, ownLayers ? -static_cast<float>(i) : 0, nullptr, nullptr, static_cast<float>(i), 0);
    Run_FlushDeferred();
}

void Empty(WorldBench& world) {
    Instance_ActivateAll();
    Run_FlushDeferred();
    Instance_DestroyTarget(nullptr, nullptr, 0, true, false);
    Room_ProcessDestroyed(&world.room, false);
}

void PerFlush(benchmark::State& state) {
    state.counters["layers"] = static_cast<double>(WorldBench_Get().room.layers.layers.size());
}

void BM_FlushAfterDeactivateAll(benchmark::State& state) {
    WorldBench& world = WorldBench_Get();
    Fill(state);
    for (auto _ : state) {
        state.PauseTiming();
        Instance_DeactivateAll(nullptr, false);
        state.ResumeTiming();
        Run_FlushDeferred();
        state.PauseTiming();
        Instance_ActivateAll();
        Run_FlushDeferred();
        state.ResumeTiming();
    }
    PerFlush(state);
    Empty(world);
}

void BM_FlushAfterActivateAll(benchmark::State& state) {
    WorldBench& world = WorldBench_Get();
    Fill(state);
    for (auto _ : state) {
        state.PauseTiming();
        Instance_DeactivateAll(nullptr, false);
        Run_FlushDeferred();
        Instance_ActivateAll();
        state.ResumeTiming();
        Run_FlushDeferred();
    }
    PerFlush(state);
    Empty(world);
}

void BM_DepthChangesAndFlush(benchmark::State& state) {
    WorldBench& world = WorldBench_Get();
    const int count = static_cast<int>(state.range(0));
    const bool ownLayers = state.range(1) != 0;
    std::vector<Instance*> made;
    for (int i = 0; i < count; ++i)
        made.push_back(Instance_Create(0, ownLayers ? -2.0f * static_cast<float>(i) : 0, nullptr, nullptr,
                                       static_cast<float>(i), 0));
    Run_FlushDeferred();
    float shift = -1;
    for (auto _ : state) {
        for (int i = 0; i < count; ++i) {
            made[static_cast<size_t>(i)]->i_depth = (ownLayers ? -2.0f * static_cast<float>(i) : 0) + shift;
            Room_RecordDepthChange(made[static_cast<size_t>(i)]);
        }
        Run_FlushDeferred();
        shift = shift == 0 ? -1 : 0;
    }
    PerFlush(state);
    Empty(world);
}

void Sizes(benchmark::internal::Benchmark* b) {
    for (int layers : {1, 0})
        for (int count : {5000, 10000, 20000, 40000}) b->Args({count, layers});
    b->ArgNames({"instances", "own_layers"})->Unit(benchmark::kMillisecond)->Iterations(5);
}
BENCHMARK(BM_FlushAfterDeactivateAll)->Apply(Sizes);
BENCHMARK(BM_FlushAfterActivateAll)->Apply(Sizes);
BENCHMARK(BM_DepthChangesAndFlush)->Apply(Sizes);

}  // namespace
