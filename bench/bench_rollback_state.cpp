// One sync-test frame's state work on 1,000 managed instances with ten
// variables each (numbers, a string, a bool, an array and a struct): saving
// the state block, its checksum and loading it back with its id list, beside
// a yardstick of copying the same bytes with memcpy and summing them with
// zlib's adler32. Reports milliseconds per frame for both, the ratio and the
// block's size.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "rollback/rollback_game.h"
#include "rollback/rollback_input.h"
#include "rollback/rollback_session.h"
#include "value/instance.h"
#include "value/script_object.h"
#include "value/shared_array.h"
#include "value/shared_string.h"
#include "value/variable_names.h"
#include "value/variable_slots.h"
#include "world/instance_lifecycle.h"
#include "world/object_table.h"
#include "world/room.h"
#include "world_bench_setup.h"

namespace {

constexpr int kInstances = 1000;

struct World {
    CRoom room;
    World() {
        Variable_InitTables(0, 0, 0);
        WorldBench_SetUp(&room)->flags |= OBJECT_MANAGED;
        for (int i = 0; i < kInstances; ++i) {
            Instance* inst = Instance_Create(0, 0, nullptr, nullptr, float(i), float(i % 7));
            inst->m_Instflags |= INSTFLAG_MANAGED;
            for (int v = 0; v < 6; ++v) Set(inst, ("n" + std::to_string(v)).c_str(), RValue_MakeReal(i * 0.5 + v));
            Set(inst, "alive", RValue_MakeBool(i % 2));
            RValue name = g_undefinedRV;
            RValue_CreateString(&name, ("player" + std::to_string(i)).c_str());
            Set(inst, "name", name);
            RValue list = g_undefinedRV;
            list.kind = RVK_ARRAY;
            list.array = Array_Create();
            Array_SetLength(list.array, 4);
            for (int k = 0; k < 4; ++k) list.array->elements[k] = RValue_MakeReal(k);
            Set(inst, "list", list);
            RValue bag = g_undefinedRV;
            ScriptObject* obj = RValue_NewStruct(&bag);
            RValue a = RValue_MakeReal(i), b = RValue_MakeReal(-i);
            ScriptObject_AddMemberValue(obj, "a", &a, RVF_MEMBER_DEFAULT);
            ScriptObject_AddMemberValue(obj, "b", &b, RVF_MEMBER_DEFAULT);
            Set(inst, "bag", bag);
        }
    }
    static void Set(Instance* inst, const char* name, RValue v) {
        ScriptObject_AddMemberValue(inst, name, &v, 0);
        RValue_Free(&v);
    }
};

World& TheWorld() {
    static World* world = new World;
    return *world;
}

void BM_SyncTestFrameState(benchmark::State& state) {
    TheWorld();
    RollbackInput_GetPrevious().Resize(8);
    RollbackCallbacks* callbacks = Rollback_GetCallbacks();
    std::vector<uint8_t> copy;
    using Clock = std::chrono::steady_clock;
    double engineSeconds = 0, rawSeconds = 0;
    size_t blockBytes = 0;
    for (auto _ : state) {
        uint8_t *block = nullptr, *ids = nullptr;
        int32_t size = 0, idsSize = 0;
        const auto t0 = Clock::now();
        if (RollbackState_Save(&block, &size, &ids, &idsSize) != 1) return state.SkipWithError("save failed");
        benchmark::DoNotOptimize(Rollback_Checksum(block, size));
        if (RollbackState_Load(block, size, ids, idsSize) != 1) return state.SkipWithError("load failed");
        const auto t1 = Clock::now();
        // The yardstick: the same bytes copied out and back, and summed.
        copy.resize(size_t(size));
        memcpy(copy.data(), block, size_t(size));
        benchmark::DoNotOptimize(adler32(1, copy.data(), uInt(size)));
        memcpy(block, copy.data(), size_t(size));
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        engineSeconds += std::chrono::duration<double>(t1 - t0).count();
        rawSeconds += std::chrono::duration<double>(t2 - t1).count();
        blockBytes = size_t(size);
        callbacks->FreeBuffer(block);
        callbacks->FreeBuffer(ids);
    }
    const double frames = double(state.iterations());
    state.counters["engine_ms/frame"] = 1000.0 * engineSeconds / frames;
    state.counters["memcpy_adler_ms"] = 1000.0 * rawSeconds / frames;
    state.counters["ratio"] = engineSeconds / rawSeconds;
    state.counters["block_bytes"] = double(blockBytes);
}
BENCHMARK(BM_SyncTestFrameState)->Unit(benchmark::kMillisecond);

}  // namespace
