// Instances moving between layers in bulk, at two sizes each:
// - BM_SetLayer: a room with two layers LA and LB and every instance on LA;
//   a round is `with (obj) layer = LB` and then `layer = LA` again, each
//   instance leaving its layer and joining the other as the `layer`
//   variable does it (the instances in the order they were made).
// - BM_DepthChangeMovesLayer: every instance on the managed layer of depth 0
//   takes depth -1 (and back in the next round): the noting of the changes
//   and the flush, which moves each instance onto the managed layer of its
//   new depth one by one.
// The yardstick, timed in the same rounds: the same moves on two linked
// lists of ids with a hash map from id to node (unlink, look up, link at
// the head), which is what a move of constant cost comes to. Times are the
// thread's processor time (the machine is shared). Counters: yardstick_ms a
// round, ratio (engine over yardstick) and peak_rss_mb.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <time.h>

#include <list>
#include <unordered_map>
#include <vector>

#include "value/instance.h"
#include "world/instance_lifecycle.h"
#include "world/room.h"
#include "world/room_layers.h"
#include "world/room_switch.h"
#include "world_bench_setup.h"

namespace {

double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double PeakRssMb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Two lists of ids and where each id stands: a move unlinks the node the map
// names and links a new one at the head of the other list.
struct ListModel {
    std::list<int32_t> lists[2];
    std::unordered_map<int32_t, std::pair<int, std::list<int32_t>::iterator>> where;

    explicit ListModel(const std::vector<Instance*>& made) {
        for (const Instance* inst : made) {
            lists[0].push_front(inst->m_ID);
            where[inst->m_ID] = {0, lists[0].begin()};
        }
    }
    void MoveAll(const std::vector<Instance*>& made, int to) {
        for (const Instance* inst : made) {
            auto& at = where.at(inst->m_ID);
            lists[at.first].erase(at.second);
            lists[to].push_front(inst->m_ID);
            at = {to, lists[to].begin()};
        }
    }
};

void Report(benchmark::State& state, double engine, double yardstick) {
    const double rounds = static_cast<double>(state.iterations());
    state.counters["yardstick_ms"] = yardstick / rounds * 1e3;
    state.counters["ratio"] = yardstick > 0 ? engine / yardstick : 0;
    state.counters["peak_rss_mb"] = PeakRssMb();
}

void Empty(WorldBench& world) {
    Instance_DestroyTarget(nullptr, nullptr, 0, true, false);
    Room_ProcessDestroyed(&world.room, false);
    Run_FlushDeferred();
}

void BM_SetLayer(benchmark::State& state) {
    WorldBench& world = WorldBench_Get();
    RoomLayers* layers = &world.room.layers;
    RoomLayer* la = Layers_Create(layers, 0, "LA", false);
    RoomLayer* lb = Layers_Create(layers, 10, "LB", false);
    const int32_t ids[2] = {la->id, lb->id};
    const int count = static_cast<int>(state.range(0));
    std::vector<Instance*> made;
    for (int i = 0; i < count; ++i)
        made.push_back(Instance_CreateLayer(0, ids[0], nullptr, nullptr, static_cast<float>(i), 0));
    ListModel model(made);
    double engine = 0, yardstick = 0;
    for (auto _ : state) {
        const double start = ThreadSeconds();
        for (int to : {1, 0}) {
            for (Instance* inst : made) {
                // What setting `layer` does: off the layer, onto the named one.
                Layers_RemoveInstance(layers, inst);
                inst->m_LayerID = ids[to];
                Layers_AddInstanceToLayer(layers, Layers_FindById(layers, ids[to]), inst);
            }
        }
        const double took = ThreadSeconds() - start;
        engine += took;
        const double modelStart = ThreadSeconds();
        model.MoveAll(made, 1);
        model.MoveAll(made, 0);
        const double modelTook = ThreadSeconds() - modelStart;
        yardstick += modelTook;
        state.SetIterationTime(took);
    }
    Report(state, engine, yardstick);
    Empty(world);
    Layers_RemoveLayer(layers, ids[0]);
    Layers_RemoveLayer(layers, ids[1]);
}

void BM_DepthChangeMovesLayer(benchmark::State& state) {
    WorldBench& world = WorldBench_Get();
    const int count = static_cast<int>(state.range(0));
    std::vector<Instance*> made;
    for (int i = 0; i < count; ++i) made.push_back(Instance_Create(0, 0, nullptr, nullptr, static_cast<float>(i), 0));
    Run_FlushDeferred();
    ListModel model(made);
    double engine = 0, yardstick = 0;
    int to = 1;
    for (auto _ : state) {
        const double start = ThreadSeconds();
        for (Instance* inst : made) {
            inst->i_depth = -static_cast<float>(to);
            Room_RecordDepthChange(inst);
        }
        Run_FlushDeferred();
        const double took = ThreadSeconds() - start;
        engine += took;
        const double modelStart = ThreadSeconds();
        model.MoveAll(made, to);
        const double modelTook = ThreadSeconds() - modelStart;
        yardstick += modelTook;
        state.SetIterationTime(took);
        to = 1 - to;
    }
    Report(state, engine, yardstick);
    Empty(world);
}

BENCHMARK(BM_SetLayer)
    ->ArgName("instances")
    ->Arg(20000)
    ->Arg(80000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4);
BENCHMARK(BM_DepthChangeMovesLayer)
    ->ArgName("instances")
    ->Arg(20000)
    ->Arg(160000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4);

}  // namespace
