// One sync-test frame's state work on 1,000, 4,000 and 16,000 managed
// instances with ten variables each (numbers, a string, a bool, an array and
// a struct): saving the state block, its checksum and loading it back with its
// id list, beside a yardstick of copying the same bytes with memcpy and
// summing them with zlib's adler32. Reports milliseconds of processor time per frame for
// both, the ratio, the block's size, the load alone and the load's time over
// its time at the size before, a quarter as many (linear: about 4), with the
// process's peak memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <zlib.h>

#include <time.h>

#include <chrono>
#include <cstring>
#include <iterator>
#include <map>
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

struct World {
    CRoom room;
    int count = 0;
    World() {
        Variable_InitTables(0, 0, 0);
        WorldBench_SetUp(&room)->flags |= OBJECT_MANAGED;
    }
    // Managed instances up to `n` (the sizes run smallest first).
    bool Grow(int n) {
        for (; count < n; ++count) {
            const int i = count;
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
        return count == n;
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

// The processor time of one load at each size run so far.
std::map<int, double>& LoadSeconds() {
    static std::map<int, double> loads;
    return loads;
}

void BM_SyncTestFrameState(benchmark::State& state) {
    const int instances = int(state.range(0));
    if (!TheWorld().Grow(instances)) return state.SkipWithError("sizes must grow");
    RollbackInput_GetPrevious().Resize(8);
    RollbackCallbacks* callbacks = Rollback_GetCallbacks();
    std::vector<uint8_t> copy;
    // Processor time of this thread: the figures stand on a loaded machine.
    struct Clock {
        static std::chrono::duration<double> now() {
            timespec t{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
            return std::chrono::duration<double>(double(t.tv_sec) + 1e-9 * double(t.tv_nsec));
        }
    };
    double engineSeconds = 0, rawSeconds = 0, loadSeconds = 0;
    size_t blockBytes = 0;
    for (auto _ : state) {
        uint8_t *block = nullptr, *ids = nullptr;
        int32_t size = 0, idsSize = 0;
        const auto t0 = Clock::now();
        if (RollbackState_Save(&block, &size, &ids, &idsSize) != 1) return state.SkipWithError("save failed");
        benchmark::DoNotOptimize(Rollback_Checksum(block, size));
        const auto loadStart = Clock::now();
        if (RollbackState_Load(block, size, ids, idsSize) != 1) return state.SkipWithError("load failed");
        const auto t1 = Clock::now();
        loadSeconds += (t1 - loadStart).count();
        // The yardstick: the same bytes copied out and back, and summed.
        copy.resize(size_t(size));
        memcpy(copy.data(), block, size_t(size));
        benchmark::DoNotOptimize(adler32(1, copy.data(), uInt(size)));
        memcpy(block, copy.data(), size_t(size));
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        engineSeconds += (t1 - t0).count();
        rawSeconds += (t2 - t1).count();
        blockBytes = size_t(size);
        callbacks->FreeBuffer(block);
        callbacks->FreeBuffer(ids);
    }
    const double frames = double(state.iterations());
    state.counters["engine_ms/frame"] = 1000.0 * engineSeconds / frames;
    state.counters["memcpy_adler_ms"] = 1000.0 * rawSeconds / frames;
    state.counters["ratio"] = engineSeconds / rawSeconds;
    state.counters["block_bytes"] = double(blockBytes);
    state.counters["load_ms"] = 1000.0 * loadSeconds / frames;
    // The load beside the load at the size before (a quarter as many).
    std::map<int, double>& loads = LoadSeconds();
    loads[instances] = loadSeconds / frames;
    const auto at = loads.find(instances);
    if (at != loads.begin()) {
        const auto before = std::prev(at);
        state.counters["load_x_prev"] = at->second / before->second;
        state.counters["size_x_prev"] = double(instances) / before->first;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_MB"] = double(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_SyncTestFrameState)->Arg(1000)->Arg(4000)->Arg(16000)->ArgName("instances")->Unit(benchmark::kMillisecond);

}  // namespace
