// The member map against std::unordered_map<int, RValue>: lookups of present
// ids and inserts of fresh ids, with the id patterns that member access sees
// (consecutive ids from the variable-name table, a few members per struct).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "value/rvalue.h"
#include "value/var_map.h"

namespace {

constexpr int32_t kFirstId = 100000;

// Distinct ids in rising order, three apart: n = 4 gives 100000, 100003, 100006 and 100009.
std::vector<int32_t> Ids(int64_t n) {
    std::vector<int32_t> ids;
    for (int64_t i = 0; i < n; ++i) ids.push_back(kFirstId + static_cast<int32_t>(i * 3));
    return ids;
}

// The map holds pointers to cells taken from the value pool, one for each id, so the result must
// go to FreeMap.
VarMap* FilledMap(const std::vector<int32_t>& ids) {
    VarMap* map = VarMap::Create();
    for (int32_t id : ids) {
        RValue* cell = RValuePool_TakeCell();
        *cell = RValue_MakeReal(id);
        map->Insert(id, cell);
    }
    return map;
}

void FreeMap(VarMap* map) {
    // The cells go back to the pool while the map can still list them; after Destroy there would
    // be no way to reach them.
    map->ForEach([](int32_t, RValue* cell) { RValuePool_FreeCell(cell, nullptr); });
    VarMap::Destroy(map);
}

void BM_VarMapLookup(benchmark::State& state) {
    std::vector<int32_t> ids = Ids(state.range(0));
    VarMap* map = FilledMap(ids);
    for (auto _ : state) {
        double sum = 0;
        // Find's result is used unchecked because each id was inserted above. The sum gives the
        // lookups a result that must be kept, or the compiler could drop them.
        for (int32_t id : ids) sum += map->Find(id)->real;
        benchmark::DoNotOptimize(sum);
    }
    // Counts single lookups, so rows of different sizes compare: 1000 iterations over 256 ids are
    // 256000 items.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ids.size()));
    FreeMap(map);
}

void BM_UnorderedMapLookup(benchmark::State& state) {
    std::vector<int32_t> ids = Ids(state.range(0));
    std::unordered_map<int, RValue> map;
    // Values live inside the map's own nodes here, whereas VarMap reaches them through a cell
    // pointer.
    for (int32_t id : ids) map[id] = RValue_MakeReal(id);
    for (auto _ : state) {
        double sum = 0;
        for (int32_t id : ids) sum += map.find(id)->second.real;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ids.size()));
}

// Builds a whole map from empty: cell allocation, insertion and growth.
void BM_VarMapInsert(benchmark::State& state) {
    std::vector<int32_t> ids = Ids(state.range(0));
    for (auto _ : state) {
        VarMap* map = FilledMap(ids);
        benchmark::DoNotOptimize(map);
        // Teardown is timed too, matching the destructor that runs inside the loop of the
        // unordered_map row.
        FreeMap(map);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ids.size()));
}

void BM_UnorderedMapInsert(benchmark::State& state) {
    std::vector<int32_t> ids = Ids(state.range(0));
    for (auto _ : state) {
        std::unordered_map<int, RValue> map;
        for (int32_t id : ids) map[id] = RValue_MakeReal(id);
        benchmark::DoNotOptimize(map);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ids.size()));
}

}  // namespace

// Both maps take the same four sizes, from a small struct's 4 members to 4096, so rows pair up by
// argument.
BENCHMARK(BM_VarMapLookup)->Arg(4)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(BM_UnorderedMapLookup)->Arg(4)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(BM_VarMapInsert)->Arg(4)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(BM_UnorderedMapInsert)->Arg(4)->Arg(16)->Arg(256)->Arg(4096);
