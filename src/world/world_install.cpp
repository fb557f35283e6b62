#include "world/world_install.h"

#include "value/instance.h"
#include "value/runtime_error.h"
#include "runner/game_file.h"
#include "runner/world_services.h"
#include "vm/builtin_variables_services.h"
#include "world/event_dispatch.h"
#include "world/object_prepare.h"
#include "world/object_table.h"
#include "world/timeline.h"
#include "world/world_builtins.h"

namespace {

CObject* FindObject(int32_t index) { return Object_Get(index); }

void ObjectInfo(const CObject* object, ObjectDefinitionInfo* out) {
    out->flags = object->flags;
    out->spriteIndex = object->spriteIndex;
    out->maskIndex = object->maskIndex;
    out->depth = object->depth;
    out->usesPhysics = object->usesPhysics;
}

const char* ObjectNameOrNull(int32_t index) { return Object_Exists(index) ? Object_GetName(index) : nullptr; }

void ForEachObjectInstance(int32_t index, InstanceVisitor visit, void* context) {
    const CObject* object = Object_Get(index);
    for (ObjectInstanceNode* node = object ? object->instances.first : nullptr; node;) {
        ObjectInstanceNode* next = node->next;
        if (!visit(node->instance, context)) return;
        node = next;
    }
}

bool InstanceIsOf(Instance* inst, int32_t index) {
    return inst->i_objectindex == index || Object_InheritsFrom(Object_Get(inst->i_objectindex), index);
}

}  // namespace

void World_InitGlobals() {
    ObjectLists_Free();
    Object_InitTable();
    TimeLine_Clear();
    g_EventDepth = 0;
    GameFile_SetChunkHandler(ChunkTag("OBJT"), Object_LoadChunk);
    GameFile_SetChunkHandler(ChunkTag("TMLN"), TimeLine_LoadChunk);
}

bool World_PrepareTimelines() { return TimeLine_Prepare(); }
bool World_PrepareObjects() { return Object_Prepare(); }
void World_StartGame() { ObjectLists_Build(); }

void World_ReleaseAll() {
    ObjectLists_Free();
    Object_FreeAll();
    TimeLine_Shutdown();
}

void World_Install() {
    WorldServices world{};
    world.initGlobals = World_InitGlobals;
    world.prepareTimelines = World_PrepareTimelines;
    world.prepareObjects = World_PrepareObjects;
    world.startGame = World_StartGame;
    world.releaseAll = World_ReleaseAll;
    world.builtins = WorldBuiltins_Table;
    Runner_SetWorldServices(world);

    InstanceServices instances = Instance_GetServices();
    instances.findObject = FindObject;
    instances.objectInfo = ObjectInfo;
    instances.objectAddInstance = Object_AddInstance;
    instances.objectRemoveInstance = Object_RemoveInstance;
    Instance_SetServices(instances);

    RuntimeErrorServices errors = Error_GetServices();
    errors.eventName = Event_GetName;
    errors.objectName = Object_GetName;
    errors.timeLineName = TimeLine_GetName;
    Error_SetServices(errors);

    VariableRoomServices room = g_VarRoom;
    room.objectName = ObjectNameOrNull;
    room.forEachObjectInstance = ForEachObjectInstance;
    room.instanceIsOf = InstanceIsOf;
    room.performAll = Event_PerformAll;
    Variables_SetRoomServices(room);
}

void World_Uninstall() {
    Runner_SetWorldServices({});
    InstanceServices instances = Instance_GetServices();
    instances.findObject = nullptr;
    instances.objectInfo = nullptr;
    instances.objectAddInstance = nullptr;
    instances.objectRemoveInstance = nullptr;
    Instance_SetServices(instances);
    VariableRoomServices room = g_VarRoom;
    room.objectName = nullptr;
    room.forEachObjectInstance = nullptr;
    room.instanceIsOf = nullptr;
    room.performAll = nullptr;
    Variables_SetRoomServices(room);
    GameFile_SetChunkHandler(ChunkTag("OBJT"), nullptr);
    GameFile_SetChunkHandler(ChunkTag("TMLN"), nullptr);
}
