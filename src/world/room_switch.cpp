#include "world/room_switch.h"

#include <iterator>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/debug_events.h"
#include "core/memory_manager.h"
#include "core/profiler.h"
#include "core/timing.h"
#include "data/builtin_support.h"
#include "runner/frame_loop.h"
#include "runner/game_file.h"
#include "runner/game_flow.h"
#include "runner/runner_plugins.h"
#include "runner/runner_startup.h"
#include "value/arg_readers.h"
#include "value/code_table.h"
#include "value/instance.h"
#include "value/instance_map.h"
#include "value/object_container.h"
#include "value/runtime_error.h"
#include "value/script_object.h"
#include "value/variable_slots.h"
#include "vm/builtin_variables_services.h"
#include "world/async_delivery.h"
#include "world/event_dispatch.h"
#include "world/game_save.h"
#include "world/instance_activation.h"
#include "world/instance_lifecycle.h"
#include "world/object_prepare.h"
#include "world/object_table.h"
#include "world/room.h"
#include "world/room_table.h"
#include "world/sequence_elements.h"
#include "world/update_phase.h"

namespace {

constexpr uint32_t kCarriedIn = 0x100;          // carried as a persistent instance: no creation events
constexpr uint32_t kCarriedMask = 0x100043;     // persistent, and neither destroyed, deactivated nor awaiting
constexpr uint32_t kStaysInKeptRoom = INSTFLAG_DESTROYED | INSTFLAG_DEACTIVATED | INSTFLAG_PERSISTENT |
                                      INSTFLAG_AWAITING_DESTROY;
constexpr int32_t kOtherGameStart = 2;
constexpr int32_t kOtherGameEnd = 3;
constexpr int32_t kOtherRoomStart = 4;
constexpr int32_t kOtherRoomEnd = 5;

// The layer names of the carried instances, beside g_PersistentInstances.
auto& s_persistentLayers = *new std::vector<std::string>();
RoomSwitchServices s_services{};
bool s_endCodesRunning = false;
bool s_endCodesDone = false;

void ClearInput() {
    if (void (*clear)() = Run_GetUpdateServices().clearInput) clear();
}

// An instance entering a room at its start gets a body in the room's world.
void EnterPhysics(Instance* inst, CRoom* room) {
    if (void (*create)(Instance*, CRoom*) = Room_GetPhysicsServices().createBody) create(inst, room);
}

void FlushAndRemoveDestroyed(CRoom* room, bool useRollbackFrame) {
    Run_FlushDeferred();
    if (room) Room_ProcessDestroyed(room, useRollbackFrame);
}

// Drops the carried instances: nothing keeps them any more.
void DropPersistentInstances() {
    for (Instance* inst : g_PersistentInstances) ObjectContainer_Remove(inst);
    g_PersistentInstances.clear();
    s_persistentLayers.clear();
}

void RunCode(CodeEntry* code, ScriptObject* self) {
    RValue result = RValue_MakeReal(0);
    struct Release {
        RValue* value;
        ~Release() { RValue_Free(value); }
    } release{&result};
    Code_ExecuteEvent(self, self, code, &result, 0);
}

void RunInstanceCode(Instance* inst, int32_t position) {
    if (position < 0) return;
    if (CodeEntry* code = CodeTable_Get(position)) RunCode(code, inst);
}

void RunRoomCreationCode(CRoom* room) {
    CodeEntry* code = room->creationCode.get();
    if (!code) return;
    EventContextScope context(-1, -2, -1);
    HeldValues<1> held;
    ScriptObject* self = RValue_NewStruct(&held[0]);
    ObjectModel_InitPlainStruct(self);
    RunCode(code, self);
}

// The room's particle-system elements that show no system (a new run-time
// copy, or a kept room whose room-bound systems died when it ended) get one
// from their asset. Collected first: building adds layers and elements.
void BuildParticleElements(CRoom* room) {
    if (!room || !s_services.buildParticleElement) return;
    struct Unbuilt {
        int32_t layer, element, asset;
    };
    std::vector<Unbuilt> unbuilt;
    for (const RoomLayer& layer : room->layers.layers)
        for (const LayerElement& e : layer.elements)
            if (e.type == kLayerElementParticleSystem && e.system == -1) unbuilt.push_back({layer.id, e.id, e.index});
    for (const Unbuilt& u : unbuilt) s_services.buildParticleElement(u.layer, u.element, u.asset);
}

// Step 5 of a room's start: the instances carried from the previous room join it.
void BringInCarried(CRoom* room) {
    for (size_t i = 0; i < g_PersistentInstances.size(); ++i) {
        Instance* inst = g_PersistentInstances[i];
        if (!inst) continue;
        const std::string& name = s_persistentLayers[i];
        RoomLayer* layer = nullptr;
        if (!name.empty()) {
            layer = Layers_FindByName(&room->layers, name.c_str());
            if (!layer) layer = Layers_Create(&room->layers, Layers_DepthOf(inst->i_depth), name.c_str(), false);
        }
        inst->RelinkObject();
        inst->m_Instflags |= INSTFLAG_BBOX_DIRTY;
        Room_AddCarriedInstance(room, inst);
        inst->m_Instflags &= ~INSTFLAG_ON_LAYER;
        inst->m_LayerID = layer ? layer->id : -1;
        if (layer) {
            Layers_AddInstanceToLayer(&room->layers, layer, inst);
            inst->i_depth = static_cast<float>(layer->depth);
        } else {
            Layers_AddInstance(&room->layers, inst);
        }
        inst->m_Instflags |= kCarriedIn;
        EnterPhysics(inst, room);
    }
    g_PersistentInstances.clear();
    s_persistentLayers.clear();
}

// Step 7 of a new room's start: every created instance gets its four steps
// before the next one starts.
void RunCreationEvents(CRoom* room) {
    std::vector<int32_t> ids;
    ids.swap(room->createdIds);
    for (int32_t id : ids) {
        Instance* inst = InstanceMap_Find(id);
        if (!inst) continue;
        if (inst->m_Instflags & kCarriedIn) {
            inst->m_Instflags &= ~kCarriedIn;
            continue;
        }
        if (inst->m_Instflags & (INSTFLAG_DESTROYED | INSTFLAG_AWAITING_DESTROY)) continue;
        Event_PerformObject(inst, inst, inst->i_objectindex, EV_PRECREATE, 0);
        RunInstanceCode(inst, inst->m_Reserved[1]);
        Event_PerformObject(inst, inst, inst->i_objectindex, EV_CREATE, 0);
        RunInstanceCode(inst, inst->m_Reserved[0]);
        inst->m_Instflags |= INSTFLAG_CREATED;
    }
}

// A missing room ends the game: the abort code is stored before the error,
// which a script may catch.
bool CheckRoom(int32_t index) {
    if (Room_Exists(index)) return true;
    g_PendingRoom = kPendingAbort;
    VM_Error("Unexisting room number: %d", index);
    return false;
}

void SwitchTo(int32_t index) {
    if (!CheckRoom(index)) return;
    Debug_AddEventMessage(kDebugEventGameFlow, "Room switch from %s to %s",
                          Room_GetName(g_RunRoom ? g_RunRoom->fields.index : -1), Room_GetName(index));
    Run_EndRoom(false);
    Run_StartRoom(index, false);
}

// The debugger's breakpoints come back after a restart it asked for.
void ServiceDebugger() {
    if (void (*service)() = Runner_GetServices().debug.servicePending) service();
}

// The game's start; a restart starts from the render states the first start saved.
void StartGame(bool restart);

}  // namespace

const std::vector<Instance*>& Run_PersistentInstances() { return g_PersistentInstances; }

void RoomSwitch_SetServices(const RoomSwitchServices& services) { s_services = services; }
const RoomSwitchServices& RoomSwitch_GetServices() { return s_services; }

void Run_FlushDeferred() {
    ProfilerScope profiled(kProfilerPhase, kProfUpdateActiveLists);
    Instance_FlushDeferred();
    std::vector<Instance*> changed;
    changed.swap(g_DepthChangedInstances);
    if (g_RunRoom)
        for (Instance* inst : changed) Layers_ApplyInstanceDepthChange(&g_RunRoom->layers, inst);
    if (s_services.flushDepthChanges) s_services.flushDepthChanges();
}

void Run_ClearDeferredWork() {
    g_DepthChangedInstances.clear();
    g_ObjectChangedInstances.clear();
    g_ActivationChangedInstances.clear();
    s_endCodesRunning = false;
    s_endCodesDone = false;
}

void Run_StartRoom(int32_t index, bool gameStart) {
    if (s_services.clearEffects) s_services.clearEffects();
    g_PendingRoom = kPendingNone;
    if (gameStart) ClearInput();
    CRoom* kept = Room_Kept(index);
    if (kept) {
        // A persistent room visited again: its instances come back into play.
        for (Instance* inst = kept->active.head; inst; inst = Room_NextInList(inst)) {
            inst->EnterObjectLists();
            InstanceMap_Insert(inst);
        }
    }
    if (!Room_StartRun(index)) return;
    BuildParticleElements(g_RunRoom);
    if (s_services.roomStart) s_services.roomStart();
    CRoom* room = g_RunRoom;
    // A kept room's instances lost their bodies when it ended.
    if (kept)
        for (Instance* inst = room->active.head; inst; inst = Room_NextInList(inst)) EnterPhysics(inst, room);
    BringInCarried(room);
    // A new copy's sequence elements, or a kept room's again (they were
    // released when it was left): their Create methods see the room current
    // with its instances.
    Layers_BuildSequenceElements(room);
    Layers_FinaliseRoom(room);
    if (Runner_GetServices().sizeApplicationSurface) Runner_GetServices().sizeApplicationSurface();
    if (!kept) RunCreationEvents(room);
    FlushAndRemoveDestroyed(room, false);
    if (gameStart) {
        Event_PerformAll(EV_OTHER, kOtherGameStart);
        FlushAndRemoveDestroyed(g_RunRoom, false);
    }
    if (!kept) RunRoomCreationCode(room);
    Event_PerformAll(EV_OTHER, kOtherRoomStart);
    FlushAndRemoveDestroyed(g_RunRoom, false);
    if (s_services.effectsRoomStart) s_services.effectsRoomStart();
}

void Run_EndRoom(bool gameEnd) {
    CRoom* room = g_RunRoom;
    if (!room) return;
    if (s_services.effectsRoomEnd) s_services.effectsRoomEnd();
    FlushAndRemoveDestroyed(room, true);
    {
        // Room End (and Game End) run although a change is pending.
        const int32_t pending = g_PendingRoom;
        g_PendingRoom = kPendingNone;
        struct Restore {
            int32_t code;
            ~Restore() { g_PendingRoom = code; }
        } restore{pending};
        Event_PerformAll(EV_OTHER, kOtherRoomEnd);
        FlushAndRemoveDestroyed(room, false);
        if (gameEnd) {
            Event_PerformAll(EV_OTHER, kOtherGameEnd);
            Room_CleanUpPersistent(room);
            FlushAndRemoveDestroyed(room, false);
        }
    }
    if (s_services.roomEnd) s_services.roomEnd();
    if (s_services.clearVirtualKeys) s_services.clearVirtualKeys();
    Room_ReactivateInstances(room);
    g_ActivationChangedInstances.clear();
    // Bodies stay with the room's world: carried instances get new ones in
    // the next room, a kept room's own when it is visited again.
    for (Instance* inst = room->active.head; inst; inst = Room_NextInList(inst)) inst->DestroyPhysicsBody();
    // The sequence elements' instances end with the room (Clean Up; the
    // instances they made are destroyed). A room that is not kept releases
    // them before its carried instances are listed, so that none of those
    // goes on destroyed.
    if (!room->fields.persistent) Layers_ReleaseSequenceElements(room);

    DropPersistentInstances();
    for (Instance* inst = room->active.head; inst; inst = Room_NextInList(inst)) {
        if ((inst->m_Instflags & kCarriedMask) != INSTFLAG_PERSISTENT) continue;
        const RoomLayer* layer = Layers_FindById(&room->layers, inst->m_LayerID);
        g_PersistentInstances.push_back(inst);
        s_persistentLayers.push_back(layer && !layer->managed ? layer->name : std::string());
    }
    if (room->fields.persistent)
        for (Instance* inst : g_PersistentInstances) Room_DetachInstance(room, inst, false);
    FlushAndRemoveDestroyed(room, true);
    if (room->fields.persistent) {
        // The room waits for the next visit with its own instances out of play.
        for (Instance* inst = room->active.head; inst; inst = Room_NextInList(inst)) {
            if (inst->m_Instflags & kStaysInKeptRoom) continue;
            inst->LeaveObjectLists();
            InstanceMap_Remove(inst->m_ID);
        }
        // Its instances are out of play first: those its sequences made stay
        // with it and come back at the next visit, when its elements get
        // new sequence instances.
        Layers_ReleaseSequenceElements(room);
    }
    Room_EndRun();
    // The activation snapshots name this room's instances: the next room
    // takes its own (a kept room's instances wait in it, out of play).
    Instance_DropSnapshots();
}

void Run_GotoRoomNow(int32_t index) { SwitchTo(index); }

void Run_StartGame() { StartGame(false); }

namespace {

void StartGame(bool restart) {
    if (s_services.effectsInit) {
        s_services.effectsInit();
        g_ReleaseConsole->Output("Done g_EffectsManager.Init()\n");
    }
    const RunnerGraphicsServices& graphics = Runner_GetServices().graphics;
    if (void (*start)() = restart ? graphics.restartGame : graphics.startGame) start();
    g_ReleaseConsole->Output("Done RenderStateManager\n");
    ObjectLists_Build();
    g_ReleaseConsole->Output("Done ObjectLists\n");
    // An initialisation that fails stops the game's start.
    if (bool (*initialize)() = Runner_GetServices().extension.initialize; initialize && !initialize()) {
        g_MainLoopActive = false;
        return;
    }
    g_ReleaseConsole->Output("Done Extension_Initialize\n");
    if (!g_PersistentInstances.empty()) {
        g_ReleaseConsole->Output("Doing Persistent Instances\n");
        DropPersistentInstances();
        g_ReleaseConsole->Output("Done Persistent Instances\n");
    }
    if (g_PendingRoom == kPendingEnd || g_PendingRoom == kPendingAbort) {
        g_DebugConsole->Output("Game ended before loading first room\n");
        g_MainLoopActive = false;
        return;
    }
    if (g_PendingRoom == kPendingNone || g_PendingRoom == kPendingRestart || g_PendingRoom == kPendingLoad)
        g_PendingRoom = Room_First();
    // An empty room order or a missing first room ends the game here.
    const int32_t first = g_PendingRoom;
    if (!Room_Exists(first)) {
        g_MainLoopActive = false;
        CheckRoom(first);
        return;
    }
    g_ReleaseConsole->Output("About to startroom\n");
    Run_StartRoom(first, true);
    if (g_PendingRoom >= 0) SwitchTo(g_PendingRoom);
    // What the game holds once its first room has started.
    MemoryManager::DumpMemory(nullptr, nullptr, 0);
}

}  // namespace

namespace {

// The last room ends and the kept rooms go. The persistent instances it
// carried stay listed: a restart's start says it lets them go.
void EndRooms() {
    Run_EndRoom(true);
    Room_EndRun();
}

}  // namespace

void Run_EndGameRooms() {
    EndRooms();
    // Nothing is carried out of a game that ends.
    DropPersistentInstances();
}

bool Run_SwitchRoom() {
    const int32_t pending = g_PendingRoom;
    if (pending == kPendingNone) return false;
    if (pending == kPendingEnd || pending == kPendingAbort) {
        g_MainLoopActive = false;
        return true;
    }
    if (pending == kPendingRestart) {
        // The game ends as at teardown (its definitions stay), then starts again.
        EndRooms();
        Run_EndGameForRestart();
        if (s_services.gameRestart) s_services.gameRestart();
        ServiceDebugger();
        StartGame(true);
        return false;
    }
    if (pending == kPendingLoad) {
        g_PendingRoom = kPendingNone;
        ClearInput();
        g_DebugConsole->Output("WARNING: Game load failed, null filename passed\n");
        return false;
    }
    ServiceDebugger();
    SwitchTo(pending);
    return false;
}

// ---- requests ----------------------------------------------------------------------------------

void Room_Goto(int32_t index) {
    if (g_PendingRoom == kPendingEnd || g_PendingRoom == kPendingAbort) {
        g_DebugConsole->Output("Unable to change room when exiting the game\n");
        return;
    }
    g_GameScore.transitionKind = 0;
    if (!CheckRoom(index)) return;
    g_PendingRoom = index;
}

void Room_Restart() { Room_Goto(g_RunRoom ? g_RunRoom->fields.index : -1); }

void Room_GotoPrevious() {
    const int32_t current = g_RunRoom ? g_RunRoom->fields.index : -1;
    if (current == Room_First()) {
        g_PendingRoom = kPendingAbort;
        VM_Error("Moving to previous room before the first room.");
        return;
    }
    Room_Goto(Room_Previous(current));
}

void Room_GotoNext() {
    const int32_t current = g_RunRoom ? g_RunRoom->fields.index : -1;
    if (current == Room_Last()) {
        g_PendingRoom = kPendingAbort;
        VM_Error("Moving to next room after the last room.");
        return;
    }
    Room_Goto(Room_Next(current));
}

void Game_RunEndCodes() {
    if (g_DebuggerPaused || s_endCodesDone) return;
    s_endCodesRunning = true;
    struct Done {
        ~Done() {
            s_endCodesRunning = false;
            s_endCodesDone = true;
        }
    } done;
    for (uint32_t i = 0; i < g_GameFileTables.gameEndCount; ++i) {
        const int32_t codeIndex = GameFile_GameEndCode(static_cast<int32_t>(i));
        if (codeIndex < 0) continue;
        CodeEntry entry(codeIndex, false);
        RunCode(&entry, g_GlobalObject);
    }
}

void Game_RequestRestart() {
    g_PendingRoom = kPendingRestart;
    Debug_AddEventMessage(kDebugEventGameFlow, "Game restarted");
}

// ---- built-ins ---------------------------------------------------------------------------------

namespace {

int32_t RoomArg(RValue* args, int32_t position) {
    return Arg_ReadRefBounded(args, position, REFID_ROOM, Room_Count(), nullptr, 0, 0);
}

void F_RoomGoto(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) { Room_Goto(RoomArg(args, 0)); }
void F_RoomGotoPrevious(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue*) { Room_GotoPrevious(); }
void F_RoomGotoNext(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue*) { Room_GotoNext(); }
void F_RoomRestart(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue*) { Room_Restart(); }

void F_GameEnd(RValue*, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    if (argc > 0) g_ExitStatus = Arg_ReadInt32(args, 0);
    if (s_endCodesRunning) return;
    Game_RunEndCodes();
    g_ReleaseConsole->Output("###game_end###%d\n", g_ExitStatus);
    // The desktop host ends the process after this frame.
    g_GameEndCalled = true;
}

void F_GameRestart(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue*) { Game_RequestRestart(); }

void F_GameChange(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    Arg_ReadString(args, 0);
    Arg_ReadString(args, 1);
}

void F_Sleep(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    const int64_t ms = Arg_ReadInt32(args, 0);
    if (ms > 0) Timing_Sleep(ms * 1000);
}

void F_SchedulerResolutionSet(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue*) {}
void F_SchedulerResolutionGet(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue*) {
    Result_SetReal(result, -1);
}

const BuiltinFunction kGameFlowBuiltins[] = {
    {"room_goto", F_RoomGoto, 1},
    {"room_goto_previous", F_RoomGotoPrevious, 0},
    {"room_goto_next", F_RoomGotoNext, 0},
    {"room_restart", F_RoomRestart, 0},
    {"game_end", F_GameEnd, -1},
    {"game_restart", F_GameRestart, 0},
    {"game_load", F_GameLoad, 1},
    {"game_save", F_GameSave, 1},
    {"game_save_buffer", F_GameSaveBuffer, 1},
    {"game_load_buffer", F_GameLoadBuffer, 1},
    {"game_change", F_GameChange, 2},
    {"sleep", F_Sleep, 1},
    {"scheduler_resolution_set", F_SchedulerResolutionSet, 1},
    {"scheduler_resolution_get", F_SchedulerResolutionGet, 0},
    {"event_perform_async", F_EventPerformAsync, 2},
};

}  // namespace

const BuiltinFunction* GameFlowBuiltins_Table(int32_t* count) {
    *count = static_cast<int32_t>(std::size(kGameFlowBuiltins));
    return kGameFlowBuiltins;
}
