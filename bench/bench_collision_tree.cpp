// The collision tree beside Box2D 2.4.1's dynamic tree on one workload:
// insert N 16 x 16 boxes (1,000, 10,000, 100,000) spread over a square of
// 64 px per box side, then 10 steps where every box moves up to 2 px, 10
// steps where one box in ten does, 100 queries of 128 x 128 px, and the
// removal of every box. Ours works on room instances: a move is the
// instance's position setter (which queues it) and one flush per step. Box2D
// gets metres (pixels / 32) so that its fat-box margin works as in physics,
// and moves with MoveProxy. Counters give ms per phase (per step for the
// steps); the yardstick's run of the same N prints beside it.
#include <benchmark/benchmark.h>

#include <box2d/b2_dynamic_tree.h>

#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include "value/garbage_collector.h"
#include "value/instance.h"
#include "value/object_container.h"
#include "value/variable_names.h"
#include "value/variable_slots.h"
#include "world/collision_tree.h"
#include "world/object_table.h"
#include "world/room.h"
#include "world/world_install.h"
#include "world_bench_setup.h"

namespace {

constexpr int kSteps = 10;
constexpr int kQueries = 100;
constexpr float kBox = 16, kMove = 2, kQuery = 128, kPixelsPerMetre = 32;

struct Workload {
    std::vector<float> x, y;
    std::vector<std::vector<std::pair<float, float>>> allMoves, tenthMoves;  // per step, per box
    std::vector<std::pair<float, float>> queries;
    float side;

    explicit Workload(int n) : side(std::sqrt(static_cast<float>(n)) * 64) {
        std::mt19937 rng(42);
        std::uniform_real_distribution<float> pos(0, side), move(-kMove, kMove);
        for (int i = 0; i < n; ++i) {
            x.push_back(pos(rng));
            y.push_back(pos(rng));
        }
        for (int s = 0; s < kSteps; ++s) {
            allMoves.emplace_back();
            tenthMoves.emplace_back();
            for (int i = 0; i < n; ++i) {
                allMoves.back().emplace_back(move(rng), move(rng));
                tenthMoves.back().emplace_back(i % 10 == s % 10 ? move(rng) : 0, i % 10 == s % 10 ? move(rng) : 0);
            }
        }
        for (int q = 0; q < kQueries; ++q) queries.emplace_back(pos(rng), pos(rng));
    }
};

double Ms(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from).count();
}

struct Phases {
    double insert = 0, stepAll = 0, stepTenth = 0, query = 0, remove = 0;
    int64_t hits = 0;
    void Report(benchmark::State& state) const {
        const auto n = static_cast<double>(state.iterations());
        state.counters["insert_ms"] = insert / n;
        state.counters["step_all_ms"] = stepAll / n / kSteps;
        state.counters["step_tenth_ms"] = stepTenth / n / kSteps;
        state.counters["queries_ms"] = query / n;
        state.counters["remove_ms"] = remove / n;
        state.counters["hits"] = static_cast<double>(hits) / n;
    }
};

// ---- ours ----

bool SpriteBox(int32_t index, SpriteInfo* out) {
    if (index != 0) return false;
    *out = SpriteInfo{};
    out->bboxRight = out->bboxBottom = kBox - 1;
    out->frameCount = 1;
    return true;
}

struct World {
    CRoom room;
    World() {
        Variable_InitTables(0, 0, 0);
        WorldBench_SetUp(&room)->spriteIndex = 0;
        InstanceServices services = Instance_GetServices();
        services.spriteInfo = SpriteBox;
        Instance_SetServices(services);
    }
};
World& TheWorld() {
    static World* world = new World;
    return *world;
}

void BM_CollisionTree(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Workload w(n);
    World& world = TheWorld();
    Phases p;
    for (auto _ : state) {
        // Instances made outside the timing; their object enters the tree on demand.
        CObject* object = Object_Get(0);
        object->flags &= ~OBJECT_TREE_ON_DEMAND;
        std::vector<Instance*> all;
        for (int i = 0; i < n; ++i) all.push_back(Room_CreateInstance(&world.room, 0, w.x[i], w.y[i]));
        object->flags |= OBJECT_TREE_ON_DEMAND;
        CollisionTree_Reset();

        auto t = std::chrono::steady_clock::now();
        for (Instance* inst : all) CollisionTree_EnterNow(inst);
        p.insert += Ms(t);

        t = std::chrono::steady_clock::now();
        for (int s = 0; s < kSteps; ++s) {
            for (int i = 0; i < n; ++i) all[i]->SetPosition(all[i]->i_x + w.allMoves[s][i].first, all[i]->i_y + w.allMoves[s][i].second);
            CollisionTree_FlushDirty();
        }
        p.stepAll += Ms(t);

        t = std::chrono::steady_clock::now();
        for (int s = 0; s < kSteps; ++s) {
            for (int i = s % 10; i < n; i += 10)
                all[i]->SetPosition(all[i]->i_x + w.tenthMoves[s][i].first, all[i]->i_y + w.tenthMoves[s][i].second);
            CollisionTree_FlushDirty();
        }
        p.stepTenth += Ms(t);

        t = std::chrono::steady_clock::now();
        for (const auto& [qx, qy] : w.queries) {
            int32_t count = 0;
            CollisionTree_FlushDirty();
            g_pCollisionTree->Search({qx, qy, qx + kQuery, qy + kQuery}, &count, nullptr, nullptr);
            p.hits += count;
        }
        p.query += Ms(t);

        t = std::chrono::steady_clock::now();
        for (Instance* inst : all) CollisionTree_RemoveInstance(inst);
        p.remove += Ms(t);

        state.PauseTiming();
        Room_DeleteActiveInstances(&world.room);
        GC_Collect(kGCGenerations - 1);
        state.ResumeTiming();
    }
    p.Report(state);
}
BENCHMARK(BM_CollisionTree)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(5);

// ---- the yardstick ----

struct CountHits {
    int64_t hits = 0;
    bool QueryCallback(int32) {
        ++hits;
        return true;
    }
};

b2AABB Metres(float x, float y, float w, float h) {
    b2AABB box;
    box.lowerBound.Set(x / kPixelsPerMetre, y / kPixelsPerMetre);
    box.upperBound.Set((x + w) / kPixelsPerMetre, (y + h) / kPixelsPerMetre);
    return box;
}

void BM_Box2DDynamicTree(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Workload w(n);
    Phases p;
    for (auto _ : state) {
        b2DynamicTree tree;
        std::vector<int32> proxies;
        std::vector<float> x = w.x, y = w.y;
        proxies.reserve(n);

        auto t = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i) proxies.push_back(tree.CreateProxy(Metres(x[i], y[i], kBox, kBox), nullptr));
        p.insert += Ms(t);

        auto step = [&](const std::vector<std::pair<float, float>>& moves, int first, int stride) {
            for (int i = first; i < n; i += stride) {
                x[i] += moves[i].first;
                y[i] += moves[i].second;
                const b2Vec2 d(moves[i].first / kPixelsPerMetre, moves[i].second / kPixelsPerMetre);
                tree.MoveProxy(proxies[i], Metres(x[i], y[i], kBox, kBox), d);
            }
        };
        t = std::chrono::steady_clock::now();
        for (int s = 0; s < kSteps; ++s) step(w.allMoves[s], 0, 1);
        p.stepAll += Ms(t);

        t = std::chrono::steady_clock::now();
        for (int s = 0; s < kSteps; ++s) step(w.tenthMoves[s], s % 10, 10);
        p.stepTenth += Ms(t);

        t = std::chrono::steady_clock::now();
        CountHits counter;
        for (const auto& [qx, qy] : w.queries) tree.Query(&counter, Metres(qx, qy, kQuery, kQuery));
        p.hits += counter.hits;
        p.query += Ms(t);

        t = std::chrono::steady_clock::now();
        for (int32 proxy : proxies) tree.DestroyProxy(proxy);
        p.remove += Ms(t);
    }
    p.Report(state);
}
BENCHMARK(BM_Box2DDynamicTree)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
