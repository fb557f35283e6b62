// A game-shaped world for the collector benchmarks that run the Step pass:
// one object whose Step event runs assembled bytecode, its instances in a
// running room, a 60 Hz frame timer and the collector thread, set up as a
// game is; and the assembler helpers their Step code is written with.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/memory_manager.h"
#include "core/timing.h"
#include "runner/run_globals.h"
#include "support/assembler.h"
#include "value/builtin_registry.h"
#include "value/garbage_collector.h"
#include "value/variable_names.h"
#include "vm/interpreter.h"
#include "vm/variable_access.h"
#include "vm_bench_setup.h"
#include "world/event_dispatch.h"
#include "world/event_map.h"
#include "world/instance_lifecycle.h"
#include "world/object_prepare.h"
#include "world/object_table.h"
#include "world/room.h"
#include "world_bench_setup.h"

namespace step_world {

inline std::string Num(int64_t n) { return std::to_string(n); }

inline int32_t Builtin(const char* name) {
    int32_t id = -1;
    Function_Lookup(name, &id);
    return id;
}

inline std::string Call(const char* name, int32_t argc) {
    return "call.i " + Num(Builtin(name)) + " " + Num(argc) + "\n";
}
inline std::string Number(int32_t n) { return "push.d " + Num(n) + "\nconv.d.v\n"; }
inline std::string Text(const char* s) { return std::string("push.s \"") + s + "\"\nconv.s.v\n"; }
inline std::string StoreSelf(const char* name) {
    return "pop.v.v " + Num(VM_INSTANCE_SELF & 0xFFFF) + " " +
           Num(static_cast<uint32_t>(Variable_FindOrAdd(0, name)) | VMREF_NO_INDEX | VMREF_INSTANCE_IN_WORD) + "\n";
}

}  // namespace step_world

// Made once for a program (the assembler, support/assembler.cpp, is built
// into the program that includes this). The Step code is made once the
// interpreter's built-ins are registered.
struct StepWorld {
    CRoom room;
    FrameTimer timer;
    CEvent* step = nullptr;
    StepWorld(const std::function<std::string()>& stepCode, int instances, int64_t framePeriod) {
        MemoryManager::EnablePools();
        VmBench_SetUp();
        GC_SetGeneration(kGCGenerations - 1);
        CObject* object = WorldBench_SetUp(&room);
        GC_SetGeneration(0);
        step = Object_NewEvent(object);
        step->code = Asm_MakeCode(stepCode(), {"step"}).release();
        object->events.Insert(EventKey(EV_STEP, 0), step);
        ObjectLists_Build();
        g_PendingRoom = -1;
        for (int i = 0; i < instances; ++i) Instance_Create(0, 0, nullptr, nullptr, static_cast<float>(i), 0);
        timer.SetFPS(1000000.0 / static_cast<double>(framePeriod));
        GC_SetFrameTimer(&timer);
        GC_StartThread();
        g_GC.threadMode = g_GC.requestedThreadMode = true;
    }
};
