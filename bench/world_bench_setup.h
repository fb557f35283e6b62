// The world set up for a benchmark outside a game: the world's services and
// globals, a global object and its container, one object (index 0) and a
// running room whose instance ids start at 100001.
#pragma once

#include "core/memory_manager.h"
#include "value/garbage_collector.h"
#include "value/instance.h"
#include "value/object_container.h"
#include "value/variable_names.h"
#include "world/object_table.h"
#include "world/room.h"
#include "world/world_install.h"

// Gives object 0.
inline CObject* WorldBench_SetUp(CRoom* room) {
    World_Install();
    World_InitGlobals();
    g_GlobalObject = ScriptObject_Alloc(0, kDefaultKindUnset, OBJKIND_STRUCT, false);
    ObjectContainer_Create(g_GlobalObject, 0);
    GC_AddToGenerationSet(kGCGenerations - 1, g_GlobalObject);
    CObject* object = Object_Add(0);
    g_ObjectCount = 1;
    g_RunRoom = room;
    g_RoomLastInstanceId = 100000;
    return object;
}

// That world in a room of its own, set up once for the program with the
// runner's allocator pools.
struct WorldBench {
    CRoom room;
    WorldBench() {
        MemoryManager::EnablePools();  // as the runner does at start-up
        Variable_InitTables(0, 0, 0);
        WorldBench_SetUp(&room);
    }
};
inline WorldBench& WorldBench_Get() {
    static WorldBench* world = new WorldBench;
    return *world;
}
