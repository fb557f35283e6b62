// Event dispatch per frame: the Step event pass over an object's 10,000
// instances, each running the event's code (count = 1 on self). Times are per
// dispatched event. Its yardstick is Lua 5.4 calling a method that sets a
// field on 10,000 tables (bench/yardsticks/event_dispatch.sh).
#include <benchmark/benchmark.h>

#include "runner/run_globals.h"
#include "value/garbage_collector.h"
#include "value/instance.h"
#include "value/object_container.h"
#include "value/variable_names.h"
#include "value/variable_slots.h"
#include "vm/interpreter.h"
#include "vm/variable_access.h"
#include "vm_bench_setup.h"
#include "world/event_dispatch.h"
#include "world/event_map.h"
#include "world/instance_lifecycle.h"
#include "world/object_prepare.h"
#include "world/object_table.h"
#include "world/room.h"
#include "world/update_phase.h"
#include "world/world_install.h"
#include "world_bench_setup.h"

// The test assembler is one file of test code; the benchmark builds it in.
#include "support/assembler.cpp"

namespace {

constexpr int kInstances = 10000;

std::string Num(int64_t n) { return std::to_string(n); }

// One object with a Step event in a room of its own holding its 10,000
// instances, made once for the program.
struct World {
    CRoom room;
    World() {
        VmBench_SetUp();
        CObject* object = WorldBench_SetUp(&room);
        // count = 1 on self.
        const int32_t count = Variable_FindOrAdd(0, "count");
        CEvent* step = Object_NewEvent(object);
        step->code = Asm_MakeCode("push.d 1\nconv.d.v\npop.v.v " + Num(VM_INSTANCE_SELF & 0xFFFF) + " " +
                                  Num(static_cast<uint32_t>(count) | VMREF_NO_INDEX | VMREF_INSTANCE_IN_WORD) +
                                  "\nexit",
                                  {"step"})
                         .release();
        object->events.Insert(EventKey(EV_STEP, 0), step);
        ObjectLists_Build();
        g_PendingRoom = -1;
        for (int i = 0; i < kInstances; ++i) Instance_Create(0, 0, nullptr, nullptr, static_cast<float>(i), 0);
    }
};
World& TheWorld() {
    static World* world = new World;
    return *world;
}

void BM_StepPass(benchmark::State& state) {
    TheWorld();
    for (auto _ : state) Run_StepPass(0);
    state.counters["ns/event"] = benchmark::Counter(
        static_cast<double>(kInstances), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StepPass)->Unit(benchmark::kMicrosecond);

}  // namespace
