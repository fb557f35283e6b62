// The collision tree beside Box2D 2.4.1's dynamic tree on one workload:
// insert N 16 x 16 boxes (1,000, 10,000, 100,000) spread over a square of
// 64 px per box side, then 10 steps where every box moves up to 2 px, 10
// steps where one box in ten does, 100 queries of 128 x 128 px, and the
// removal of every box. Ours works on room instances: a move is the
// instance's position setter (which queues it) and one flush per step. Box2D
// gets metres (pixels / 32) so that its fat-box margin works as in physics,
// and moves with MoveProxy. Counters give ms per phase (per step for the
// steps); the yardstick's run of the same N prints beside it.
//
// Tile maps: 10,000 place tests (Tilemap_InstancePlace, not precise) of an
// instance with a 32 x 32 box on a 256 x 256 map of 16 x 16 tiles, half of
// them solid, beside b2DynamicTree queries over the solid tiles as static
// boxes (pixels as units, stopping at the first hit as the place test
// does). The counters give both times, their ratio (goal: at most 1) and
// both hit counts.
#include <benchmark/benchmark.h>

#include <box2d/b2_dynamic_tree.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/memory_manager.h"
#include "draw/background_table.h"
#include "draw/sprite_table.h"
#include "layers/tilemap_collision.h"
#include "runner/game_file.h"
#include "value/garbage_collector.h"
#include "value/instance.h"
#include "value/object_container.h"
#include "value/variable_names.h"
#include "value/variable_slots.h"
#include "world/collision_queries.h"
#include "world/collision_tree.h"
#include "world/object_table.h"
#include "world/room.h"
#include "world/room_layers.h"
#include "world/world_install.h"
#include "world_bench_setup.h"

// The game-data builder is test support, linked in (wf_game_builder).
#include "support/game_builder.h"

namespace {

// Times the same box and tile work on two structures, using its own clock readings and handing the
// results over as counters. The two tree benchmarks build equal Workloads, sum their phases into a
// Phases over the iterations and average them in Report. The room benchmark and the tile map
// benchmark share one World, made at first use, so each has to leave it empty of instances. The
// tile map benchmark also swaps the sprite service and loads a small game file, and undoes both at
// its end.
constexpr int kSteps = 10;
constexpr int kQueries = 100;
constexpr float kBox = 16, kMove = 2, kQuery = 128, kPixelsPerMetre = 32;

// Seeded with a fixed number, so each Workload of the same n holds the same positions, moves and
// queries; hit counts and times of the two trees can be compared only because of that. Moves are
// offsets, not targets, and may carry a box past the edge of the square.
struct Workload {
    std::vector<float> x, y;
    std::vector<std::vector<std::pair<float, float>>> allMoves, tenthMoves;  // per step, per box
    std::vector<std::pair<float, float>> queries;
    float side;

    // The side grows with the root of n, so the density stays the same: n = 10,000 gives 100 * 64
    // = 6,400 px, one box per 64 x 64 px on average.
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
                // Step s moves the boxes whose index ends in the digit s: step 3 moves 3, 13, 23
                // and so on. The other entries are zero and go unread, because both benchmarks
                // start at s % 10 and stride by 10. Change the pattern in all three places
                // together.
                tenthMoves.back().emplace_back(i % 10 == s % 10 ? move(rng) : 0, i % 10 == s % 10 ? move(rng) : 0);
            }
        }
        for (int q = 0; q < kQueries; ++q) queries.emplace_back(pos(rng), pos(rng));
    }
};

double Ms(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from).count();
}

// Holds sums over the iterations, in milliseconds. Report divides by the iterations, and the two
// step sums by kSteps as well: 500 ms over 5 iterations of 10 steps is 10 ms per step. The query
// time and the hits stay totals for all 100 queries.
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
    // The right and bottom edges name the last pixel covered, so 15 stands for a box 16 px wide.
    out->bboxRight = out->bboxBottom = kBox - 1;
    out->frameCount = 1;
    return true;
}

struct World {
    CRoom room;
    World() {
        Variable_InitTables(0, 0, 0);
        WorldBench_SetUp(&room)->spriteIndex = 0;
        // The current services are taken, one entry is replaced and the set is put back, which
        // keeps the entries that WorldBench_SetUp left there.
        InstanceServices services = Instance_GetServices();
        services.spriteInfo = SpriteBox;
        Instance_SetServices(services);
    }
};
// Made on the first call and never deleted, so no room teardown runs at program exit.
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
        // The flag is off while the instances are made and on again before the reset and the timed
        // insert, where CollisionTree_EnterNow enters them one by one. This part counts in the
        // benchmark's own time but not in the counters.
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
            // Offsets add to the current position, so the steps build on each other; the flush
            // after the loop takes in a whole step's moves at once.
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
            // Only the count is used. A query at (100, 50) covers 100 to 228 across and 50 to 178
            // down, and one near the edge reaches beyond the square.
            g_pCollisionTree->Search({qx, qy, qx + kQuery, qy + kQuery}, &count, nullptr, nullptr);
            p.hits += count;
        }
        p.query += Ms(t);

        t = std::chrono::steady_clock::now();
        for (Instance* inst : all) CollisionTree_RemoveInstance(inst);
        p.remove += Ms(t);

        state.PauseTiming();
        // The instances have left the tree by now. Deleting and collecting them here keeps one
        // iteration's instances from piling up in the room for the next.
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
    // Returning true tells Box2D to go on, so every overlapping proxy is counted.
    bool QueryCallback(int32) {
        ++hits;
        return true;
    }
};

// Takes pixels and divides by 32: a 16 px box is 0.5 m wide, a 128 px query 4 m.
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
        // The moves change these copies, so each iteration starts again from the workload's
        // positions.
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
                // The box passed is already moved, and d is the same move in metres, which Box2D
                // uses to stretch the fat box ahead. While the stored fat box still holds the new
                // one, the call can leave the tree as it is.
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
        // Query tests the stored fat boxes, so the hits can include boxes that lie just outside
        // the query rectangle.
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

// ---- tile maps beside the yardstick ----

constexpr int kMapSide = 256, kTile = 16, kPlaces = 10000;
// Wider than a tile, so a box off the grid touches three tiles along an axis: from 5 to 37 px it
// meets tiles 0, 1 and 2. With nine tiles, each solid half the time, only about one place in 512
// is free.
constexpr float kPlaceBox = 32;

// Loads a chunk of the game file (builder-made bytes the game file holds)
// through its loader.
void LoadChunk(const char* tag, bool (*load)(uint8_t*, uint32_t, uint8_t*)) {
    uint8_t* base = g_GameFileBase;
    // Chunks start after the 8-byte file header, each with a 4-byte tag, a 4-byte size and then
    // its body. A chunk at 8 with a size of 100 puts the next one at 116. The condition keeps the
    // tag and size reads inside the file.
    for (size_t at = 8; at + 8 <= g_GameFileSize;) {
        uint32_t size;
        std::memcpy(&size, base + at + 4, 4);
        if (std::memcmp(base + at, tag, 4) == 0) {
            if (!load(base + at + 8, size, base)) abort();
            return;
        }
        at += 8 + size;
    }
    // A missing tag ends the program, so nothing is measured on tables that were not loaded.
    abort();
}

// Sprite 0 is the instance's 32 x 32 box, sprite 1 the tile set's collision
// sprite (boxes); background 0 the tile set of two tiles, tile 1 solid.
const std::vector<uint8_t>& TileGame() {
    static const std::vector<uint8_t> bytes = [] {
        GameBuilder game;
        GameBuilder::Sprite box;
        box.name = "box";
        box.width = box.height = static_cast<int32_t>(kPlaceBox);
        box.bboxRight = box.bboxBottom = static_cast<int32_t>(kPlaceBox) - 1;
        box.collisionKind = 0;
        box.frames = {-1};
        // Copied after the box is filled in, so it takes over its bounding box, collision kind and
        // frames; only the name and size differ.
        GameBuilder::Sprite tiles = box;
        tiles.name = "tiles";
        tiles.width = 2 * kTile;
        tiles.height = kTile;
        game.sprites = {box, tiles};
        GameBuilder::Background set;
        set.name = "tiles";
        set.tileWidth = set.tileHeight = kTile;
        set.columns = 2;
        set.framesPerTile = 1;
        set.tileCount = 2;
        set.frameTable = {0, 1};
        game.backgrounds = {set};
        return game.Build();
    }();
    return bytes;
}

struct TileWorkload {
    std::vector<uint32_t> cells;
    std::vector<std::pair<float, float>> places;
    TileWorkload() {
        std::mt19937 rng(7);
        std::bernoulli_distribution solid(0.5);
        for (int i = 0; i < kMapSide * kMapSide; ++i) cells.push_back(solid(rng) ? 1 : 0);
        // The upper limit is 256 * 16 - 32 = 4,064, which keeps the whole box on the map.
        std::uniform_real_distribution<float> pos(0, kMapSide * kTile - kPlaceBox);
        for (int q = 0; q < kPlaces; ++q) places.emplace_back(pos(rng), pos(rng));
    }
};

struct FirstHit {
    int64_t hits = 0;
    bool QueryCallback(int32) {
        ++hits;
        // Returning false ends the query, so hits is 0 or 1 and each place needs a fresh FirstHit.
        return false;
    }
};

void BM_TilemapPlaceBesideDynamicTree(benchmark::State& state) {
    const TileWorkload w;
    World& world = TheWorld();
    Sprite_Init();
    const std::vector<uint8_t>& bytes = TileGame();
    auto* block = static_cast<uint8_t*>(MemoryManager::Alloc(bytes.size() + 1, __FILE__, __LINE__, true));
    std::memcpy(block, bytes.data(), bytes.size());
    // Has to come before LoadChunk, which walks the adopted file through g_GameFileBase. This
    // function does not free the block itself; GameFile_Free closes the use at the end.
    GameFile_Adopt(block, static_cast<uint32_t>(bytes.size()));
    LoadChunk("SPRT", Sprite_Load);
    LoadChunk("BGND", Background_Load);
    TilemapCollision_Install();
    // The World's own service answers sprite 0 with a 16 px box. Here sprite 0 must be the loaded
    // 32 px one, so the service is swapped and the saved set restored afterwards for the other
    // benchmark.
    const InstanceServices saved = Instance_GetServices();
    InstanceServices services = saved;
    services.spriteInfo = Sprite_GetInfo;
    Instance_SetServices(services);

    RoomLayer* layer = Layers_Create(&world.room.layers, 100, "tiles", false);
    LayerElement map;
    map.type = kLayerElementTilemap;
    map.index = 0;
    map.mapWidth = map.mapHeight = kMapSide;
    map.mask = kTileDefaultMask;
    map.cells = w.cells;
    const int32_t id = Layers_AddElement(&world.room.layers, layer, std::move(map));
    // Carries the id of the layer element, not the background index 0 that the map uses for its
    // tile set.
    const int64_t reference = Ref_MakePayload(REFID_BACKGROUND, id);
    Instance* inst = Room_CreateInstance(&world.room, 0, 0, 0);

    b2DynamicTree tree;
    for (int r = 0; r < kMapSide; ++r)
        for (int c = 0; c < kMapSide; ++c) {
            // Cells lie row by row: row 2, column 3 is cell 515, and its box runs from (48, 32) to
            // (64, 48). Empty cells get no proxy.
            if (!w.cells[size_t(r) * kMapSide + size_t(c)]) continue;
            b2AABB box;
            box.lowerBound.Set(float(c * kTile), float(r * kTile));
            box.upperBound.Set(float((c + 1) * kTile), float((r + 1) * kTile));
            tree.CreateProxy(box, nullptr);
        }

    double ours = 0, theirs = 0;
    int64_t ourHits = 0, theirHits = 0;
    for (auto _ : state) {
        auto t = std::chrono::steady_clock::now();
        for (const auto& [x, y] : w.places) ourHits += Tilemap_InstancePlace(inst, reference, nullptr, false, x, y);
        ours += Ms(t);
        t = std::chrono::steady_clock::now();
        for (const auto& [x, y] : w.places) {
            FirstHit hit;
            b2AABB box;
            box.lowerBound.Set(x, y);
            box.upperBound.Set(x + kPlaceBox, y + kPlaceBox);
            tree.Query(&hit, box);
            theirHits += hit.hits;
        }
        theirs += Ms(t);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["tilemap_ms"] = ours / n;
    state.counters["b2tree_ms"] = theirs / n;
    state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
    state.counters["tilemap_hits"] = static_cast<double>(ourHits) / n;
    state.counters["b2tree_hits"] = static_cast<double>(theirHits) / n;

    Layers_RemoveAll(&world.room.layers);
    Room_DeleteActiveInstances(&world.room);
    // Restored before Sprite_Free, so the services no longer point at Sprite_GetInfo once the
    // sprite table is gone.
    Instance_SetServices(saved);
    Sprite_Free();
    Background_Free();
    GameFile_Free();
}
BENCHMARK(BM_TilemapPlaceBesideDynamicTree)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
