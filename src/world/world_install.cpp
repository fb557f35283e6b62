/*
 * Connects the world modules to the runner and the layers below it through tables of function
 * pointers. World_Install fills those tables with the runner's steps, the built-in tables, the
 * instance, room and layer services and the names for error messages. The chunk handlers are set
 * separately in World_InitGlobals, so that step has to run before a game file's chunks are read.
 * The small adapters turn service calls into reads of g_RunRoom, the object table and the pending
 * lists. g_RunRoom can be null between rooms, and the adapters that read it check for that. A
 * visitor returns false to end a walk early.
 */
#include "world/world_install.h"

#include "data/ds_builtins.h"
#include "runner/game_file.h"
#include "runner/game_header.h"
#include "runner/runner_plugins.h"
#include "value/code_table.h"
#include "value/instance.h"
#include "value/object_container.h"
#include "value/runtime_error.h"
#include "vm/builtin_variables_services.h"
#include "world/collision_tree.h"
#include "world/draw_phase.h"
#include "world/event_dispatch.h"
#include "world/game_load.h"
#include "world/instance_activation.h"
#include "world/instance_builtins.h"
#include "world/instance_iterator.h"
#include "world/instance_lifecycle.h"
#include "world/motion_grid.h"
#include "world/object_prepare.h"
#include "world/object_table.h"
#include "world/path.h"
#include "world/room.h"
#include "world/room_access.h"
#include "world/room_builtins.h"
#include "world/room_layers.h"
#include "world/room_switch.h"
#include "world/room_table.h"
#include "world/timeline.h"
#include "world/update_phase.h"
#include "world/world_builtins.h"

namespace {

CObject* FindObject(int32_t index) { return Object_Get(index); }

// Copies the fields one by one into the caller's record. Neither pointer is checked, so the caller
// must have found the object first.
void ObjectInfo(const CObject* object, ObjectDefinitionInfo* out) {
    out->flags = object->flags;
    out->spriteIndex = object->spriteIndex;
    out->maskIndex = object->maskIndex;
    out->depth = object->depth;
    out->usesPhysics = object->usesPhysics;
}

// The existence check comes first, so an index without an object gives null and Object_GetName is
// not asked about it.
const char* ObjectNameOrNull(int32_t index) { return Object_Exists(index) ? Object_GetName(index) : nullptr; }

// An object's instances and its descendants'.
void ForEachObjectInstance(int32_t index, InstanceVisitor visit, void* context) {
    // An index without an object leaves the node null, so the walk ends without a single visit.
    const CObject* object = Object_Get(index);
    for (ObjectInstanceNode* node = object ? object->instancesRecursive.first : nullptr; node;) {
        // The next node is read before the visit, because the visitor may unlink or free the
        // current one, for instance by changing the instance's object.
        ObjectInstanceNode* next = node->next;
        if (!visit(node->instance, context)) return;
        node = next;
    }
}

// The step's pending lists: object changes, then instances activated since
// the flush that are still in the deactivated list.
void ForEachPendingInstance(InstanceVisitor visit, void* context) {
    // Both loops go by index and read the size again on each pass, so entries a visitor appends
    // are reached too and a reallocation does no harm.
    for (size_t i = 0; i < g_ObjectChangedInstances.size(); ++i)
        if (!visit(g_ObjectChangedInstances[i], context)) return;
    for (size_t i = 0; i < g_ActivationChangedInstances.size(); ++i) {
        Instance* inst = g_ActivationChangedInstances[i];
        // An entry without the flag is skipped and the walk goes on; only a false from the visitor
        // ends it.
        if ((inst->m_Instflags & INSTFLAG_ACTIVATION_TRACKED) && !visit(inst, context)) return;
    }
}

void ForEachTargetInstance(int32_t target, InstanceVisitor visit, void* context) {
    InstanceIterator it;
    // No self or other is passed, so the target has to make sense without a calling instance. What
    // the iterator yields goes to the visitor without the Instance_InPlay test that FirstInstance
    // makes.
    for (it.Begin(target, nullptr, nullptr, false); Instance* inst = it.Current(); it.Next())
        if (!visit(inst, context)) return;
}

// The first instance in play that a target designates.
Instance* FirstInstance(int32_t target, ScriptObject* self, ScriptObject* other) {
    // Instances that are not in play are stepped over, so the result can be a later match than the
    // iterator's first. Null means that none was in play.
    InstanceIterator it;
    for (it.Begin(target, self, other, false); Instance* inst = it.Current(); it.Next())
        if (Instance_InPlay(inst)) return inst;
    return nullptr;
}

bool InstanceIsOf(Instance* inst, int32_t index) { return Instance_IsOf(inst, index); }

void InstanceListChanged() { Instance_MarkSnapshotsOutOfDate(true, true); }

// ---- the current room ----

RoomScriptFields* CurrentRoomFields() { return g_RunRoom ? &g_RunRoom->fields : nullptr; }

void ForEachRoomInstance(InstanceVisitor visit, void* context) {
    if (!g_RunRoom) return;
    for (Instance* inst = g_RunRoom->active.head; inst;) {
        // Taken before the visit, so a visitor may remove the instance from the room's list
        // without losing the walk's place.
        Instance* next = Room_NextInList(inst);
        if (!visit(inst, context)) return;
        inst = next;
    }
}

bool HasRoom() { return g_RunRoom != nullptr; }
bool RoomPersistent() { return g_RunRoom && g_RunRoom->fields.persistent; }
Instance* FirstActive() { return g_RunRoom ? g_RunRoom->active.head : nullptr; }
Instance* NextActive(Instance* inst) { return Room_NextInList(inst); }

// The ROOM chunk comes after the header pass: the room order and the id
// counters are read with it.
bool LoadRooms(uint8_t* body, uint32_t size, uint8_t* base) {
    // All three settings have to precede Room_LoadChunk, whose result is the handler's own: false
    // from it is passed on as the failure.
    Room_LoadRoomOrder();
    Room_SetLastInstanceId(static_cast<int32_t>(g_GameHeader.lastInstanceId));
    Room_SetLastTileId(static_cast<int32_t>(g_GameHeader.lastTileId));
    return Room_LoadChunk(body, size, base);
}

}  // namespace

void World_InitGlobals() {
    // Lists, object table and timelines are reset first, so a second game in the same process does
    // not start with entries of the one before.
    ObjectLists_Free();
    Object_InitTable();
    TimeLine_Clear();
    g_EventDepth = 0;
    GameFile_SetChunkHandler(ChunkTag("OBJT"), Object_LoadChunk);
    GameFile_SetChunkHandler(ChunkTag("TMLN"), TimeLine_LoadChunk);
    GameFile_SetChunkHandler(ChunkTag("ROOM"), LoadRooms);
    GameFile_SetChunkHandler(ChunkTag("PATH"), Path_LoadChunk);
}

bool World_PrepareTimelines() { return TimeLine_Prepare(); }
bool World_PrepareObjects() {
    // Loaded here as well as in LoadRooms, so the order is in place for Object_Prepare without
    // relying on the ROOM handler having run.
    Room_LoadRoomOrder();
    return Object_Prepare();
}
void World_StartGame() { ObjectLists_Build(); }
// The game is over: its room ends, then every room goes while the
// collector still leaves their instances alone.
void World_EndGame() {
    Run_EndGameRooms();
    Room_FreeAll();
}

void World_ReleaseAll() {
    // A queued load is dropped first, then the rooms go while the object lists, objects and
    // timelines still exist, since freeing a room's instances may still consult them. The object
    // lists are freed before the objects themselves.
    Run_ClearQueuedLoad();
    Room_FreeAll();
    ObjectLists_Free();
    Object_FreeAll();
    TimeLine_Shutdown();
    Path_FreeAll();
    MotionGrid_FreeAll();
    CollisionTree_Free();
}

static bool CollisionAllIndexed() { return g_CollisionAllIndexed; }
static float DefaultDepth() { return g_DefaultDepth; }
// Hands out the address of the global record, so a holder of the pointer sees the event current at
// the time it reads.
static const CurrentEvent* CurrentEventRecord() { return &g_CurrentEvent; }

// The `layer` variable reads and moves instances among the running room's layers.
static bool RunLayerExists(int32_t id, bool* managed) {
    const RoomLayer* layer = g_RunRoom ? Layers_FindById(&g_RunRoom->layers, id) : nullptr;
    // Written only when the layer is found; on false the caller's value is left as it was.
    if (layer) *managed = layer->managed;
    return layer != nullptr;
}
static void RunLayerRemoveInstance(Instance* inst) {
    if (g_RunRoom) {
        Layers_RemoveInstance(&g_RunRoom->layers, inst);
    } else {
        // Without a room there is no layer list to unlink from, so just the instance's own record
        // is reset: id -1 and the on-layer flag cleared.
        inst->m_LayerID = -1;
        inst->m_Instflags &= ~INSTFLAG_ON_LAYER;
    }
}
static void RunLayerAddInstance(int32_t id, Instance* inst) {
    // An unknown id, or no running room, leaves the instance untouched.
    if (RoomLayer* layer = g_RunRoom ? Layers_FindById(&g_RunRoom->layers, id) : nullptr)
        Layers_AddInstanceToLayer(&g_RunRoom->layers, layer, inst);
}

// The world's entries of the instance, room-access and room-variable
// services: set when `on`, cleared otherwise (one list, so the two never drift).
static void SetObjectAndRoomServices(bool on) {
    // Passing fn by value turns a function into a pointer, so both arms of the conditional share
    // one type and nullptr becomes a null pointer of that type.
    auto pick = [on](auto fn) { return on ? fn : nullptr; };
    // Starts from the services already set and replaces just the entries below, so those that
    // other modules installed survive both install and uninstall. The room and layer tables
    // further down are handled the same way.
    InstanceServices instances = Instance_GetServices();
    instances.findObject = pick(FindObject);
    instances.objectInfo = pick(ObjectInfo);
    instances.objectAddInstance = pick(Object_AddInstance);
    instances.objectRemoveInstance = pick(Object_RemoveInstance);
    instances.removeFromRoomLists = pick(Instance_RemoveFromRoomLists);
    instances.recordObjectChange = pick(Instance_RecordObjectChange);
    instances.recordActivationChange = pick(Instance_RecordActivationChange);
    instances.instanceListChanged = pick(InstanceListChanged);
    instances.collisionMarkDirty = pick(CollisionTree_MarkDirty);
    instances.collisionUpdate = pick(CollisionTree_RemoveInstance);
    instances.collisionBBoxChanged = pick(CollisionTree_OnBBoxChanged);
    instances.collisionAllIndexed = pick(CollisionAllIndexed);
    instances.defaultDepth = pick(DefaultDepth);
    Instance_SetServices(instances);

    // The address of g_RunRoom is passed, not its value, so the receiver follows each room switch
    // without being told.
    World_SetRoomAccess(on ? WorldRoomAccess{HasRoom, RoomPersistent, FirstActive, NextActive, &g_RunRoom} : WorldRoomAccess{});

    VariableRoomServices room = g_VarRoom;
    room.objectName = pick(ObjectNameOrNull);
    room.forEachObjectInstance = pick(ForEachObjectInstance);
    room.forEachPendingInstance = pick(ForEachPendingInstance);
    room.forEachTargetInstance = pick(ForEachTargetInstance);
    room.firstInstance = pick(FirstInstance);
    room.instanceIsOf = pick(InstanceIsOf);
    room.performAll = pick(Event_PerformAll);
    room.currentRoom = pick(CurrentRoomFields);
    room.forEachRoomInstance = pick(ForEachRoomInstance);
    room.roomFirst = pick(Room_First);
    room.roomLast = pick(Room_Last);
    room.depthChanged = pick(Room_RecordDepthChange);
    Variables_SetRoomServices(room);

    VariableLayerServices layers = g_VarLayer;
    layers.layerExists = pick(RunLayerExists);
    layers.removeInstance = pick(RunLayerRemoveInstance);
    layers.addInstance = pick(RunLayerAddInstance);
    Variables_SetLayerServices(layers);
}

void World_Install() {
    // Value-initialised, so an entry not assigned below is null.
    RunnerWorldServices world{};
    world.initGlobals = World_InitGlobals;
    world.prepareTimelines = World_PrepareTimelines;
    world.prepareObjects = World_PrepareObjects;
    world.releaseAll = World_ReleaseAll;
    world.builtins = WorldBuiltins_Table;
    world.roomBuiltins = RoomBuiltins_Table;
    world.instanceBuiltins = InstanceBuiltins_Table;
    world.gameFlowBuiltins = GameFlowBuiltins_Table;
    world.startGame = Run_StartGame;
    world.endGame = World_EndGame;
    world.update = Run_Update;
    world.draw = Run_Draw;
    world.switchRoom = Run_SwitchRoom;
    world.clearDeferred = Run_ClearDeferredWork;
    // Read, changed and written back, so the runner's services outside the world entry keep their
    // values.
    RunnerServices runner = Runner_GetServices();
    runner.world = world;
    Runner_SetServices(runner);

    SetObjectAndRoomServices(true);
    DsGrid_SetToMpGridHook(MotionGrid_FromDsGrid);

    RuntimeErrorServices errors = Error_GetServices();
    errors.eventName = Event_GetName;
    errors.objectName = Object_GetName;
    errors.timeLineName = TimeLine_GetName;
    errors.currentEvent = CurrentEventRecord;
    Error_SetServices(errors);
}

void World_Uninstall() {
    RunnerServices runner = Runner_GetServices();
    // An empty value clears the world's steps and built-in tables in one go.
    runner.world = {};
    Runner_SetServices(runner);
    SetObjectAndRoomServices(false);
    DsGrid_SetToMpGridHook(nullptr);
    // These handlers were set by World_InitGlobals, not by World_Install. Clearing them here also
    // covers a run in which that step was called directly.
    GameFile_SetChunkHandler(ChunkTag("OBJT"), nullptr);
    GameFile_SetChunkHandler(ChunkTag("TMLN"), nullptr);
    GameFile_SetChunkHandler(ChunkTag("ROOM"), nullptr);
    GameFile_SetChunkHandler(ChunkTag("PATH"), nullptr);
}
