/*
 * Drives a rollback session from the engine's frame callback and gives the session library the
 * callbacks it uses to save, load and advance the game. Rollback_FrameCallback polls the session,
 * then Rollback_Step adds the local input and calls Rollback_AdvanceFrame, which the library can
 * also reach through EngineCallbacks. One RollbackGameState carries the flags that move a session
 * from waiting, through the start event and player setup, to counted frames. Leaving takes two
 * stages: Rollback_RequestLeave sets a flag, and the next frame callback tears the session down.
 */
#include "rollback/rollback_game.h"

#include <cstdlib>
#include <cstring>

#include "core/console.h"
#include "core/memory_manager.h"
#include "core/timing.h"
#include "data/file_builtins.h"
#include "data/math_builtins.h"
#include "rollback/rollback_input.h"
#include "rollback/rollback_values.h"
#include "runner/frame_loop.h"
#include "runner/run_globals.h"
#include "runner/runner_plugins.h"
#include "value/gc_barrier.h"
#include "value/instance.h"
#include "value/script_object.h"
#include "value/variable_slots.h"
#include "vm/builtin_variables_services.h"
#include "world/collision_tree.h"
#include "world/event_dispatch.h"

int32_t g_ManagedGuardDepth = 0;
// Holds the pointer alone, so a message must outlive its guard; the scopes below pass string
// constants.
const char* g_ManagedGuardMessage = "No error";

namespace {
constexpr const char* kBeforeStartMessage = "Managed object can't be changed before the game has started";
constexpr const char* kDrawMessage = "Managed object can't be changed during the draw event";

// The engine's side of the session library.
class EngineCallbacks final : public RollbackCallbacks {
public:
    int32_t SaveState(uint8_t** state, int32_t* stateSize, uint8_t** ids, int32_t* idsSize) override {
        return RollbackState_Save(state, stateSize, ids, idsSize);
    }
    int32_t CompressState(const uint8_t* source, int32_t size, uint8_t** out, int32_t* outSize) override {
        return RollbackState_Compress(source, size, out, outSize, false);
    }
    int32_t LoadState(const uint8_t* state, int32_t stateSize, const uint8_t* ids, int32_t idsSize) override {
        return RollbackState_Load(state, stateSize, ids, idsSize);
    }
    int32_t DecompressState(const uint8_t* source, int32_t size, uint8_t** out, int32_t* outSize) override {
        return RollbackState_Compress(source, size, out, outSize, true);
    }
    int32_t LogState(const char* name, const uint8_t* state, int32_t size) override {
        return RollbackState_Log(name, state, size);
    }
    int32_t DiffStates(const uint8_t* first, int32_t firstSize, const uint8_t* second, int32_t secondSize) override {
        return RollbackState_Diff(first, firstSize, second, secondSize);
    }
    // A size of zero or less still gets one byte, so there is a real array to hand back.
    // FreeBuffer uses delete[], which must stay matched with this new[].
    uint8_t* AllocBuffer(int32_t size) override { return new uint8_t[size_t(size > 0 ? size : 1)]; }
    void FreeBuffer(uint8_t* buffer) override { delete[] buffer; }
    int32_t AdvanceFrame() override {
        Rollback_AdvanceFrame();
        return 1;
    }
    int32_t OnEvent(const RollbackEvent& event) override { return Rollback_OnEvent(event); }
    bool ReadyCheck() override { return Rollback_ReadyCheck(); }
};

// Raises the managed-object guard for a scope (also when a script error
// leaves it); the message keeps its text afterwards.
struct GuardScope {
    explicit GuardScope(const char* message) {
        ++g_ManagedGuardDepth;
        g_ManagedGuardMessage = message;
    }
    ~GuardScope() { --g_ManagedGuardDepth; }
};

// The session's random state in the generator (and the seed locked) while
// swapped in; the ordinary state parked meanwhile. Swaps out when the scope
// ends, a script error included.
class RandomSwap {
public:
    ~RandomSwap() {
        if (in_) Out();
    }
    void In() {
        Random_SaveState(&ordinary_);
        Random_RestoreState(&Rollback_State().sessionRandom);
        Random_SetSeedReadOnly(true);
        in_ = true;
    }
    // Stores the generator in sessionRandom before the ordinary state returns, so numbers drawn by
    // the simulation carry over to the next In. With those two calls reversed, the ordinary state
    // would be saved as the session's.
    void Out() {
        Random_SetSeedReadOnly(false);
        Random_SaveState(&Rollback_State().sessionRandom);
        Random_RestoreState(&ordinary_);
        in_ = false;
    }

private:
    RandomState ordinary_{};
    bool in_ = false;
};

void PerformAll(int32_t subtype) {
    if (auto perform = Runner_GetServices().performEventAll) perform(EV_OTHER, subtype);
}

// The struct of the game-start event.
void DeliverStart(bool firstStart, bool lateJoin) {
    RollbackGameState& st = Rollback_State();
    RValue param = RValue_MakeUndefined();
    ScriptObject* start = Rollback_NewStruct(&param);
    ScriptObject_AddMemberReal(start, "num_players", st.playerCount, 0);
    ScriptObject_AddMemberReal(start, "player_id", st.localPlayer, 0);
    ScriptObject_AddMemberBool(start, "first_start", firstStart, 0);
    ScriptObject_AddMemberBool(start, "late_join", lateJoin, 0);
    Rollback_Deliver(0, param, kRollbackOtherStart);
    RValue_Free(&param);
}

void ReportEventParam(void*) {
    GC_MarkRootValue(&Rollback_State().eventParam);
}
}  // namespace

// Made on first use and not deleted, so the root enumerator registered with it can read eventParam
// for the life of the process. The static initialiser runs once, which keeps the registration
// single.
RollbackGameState& Rollback_State() {
    static RollbackGameState* state = [] {
        auto* made = new RollbackGameState();
        GC_AddRootEnumerator(ReportEventParam, nullptr);
        return made;
    }();
    return *state;
}

RollbackCallbacks* Rollback_GetCallbacks() {
    static EngineCallbacks callbacks;
    return &callbacks;
}

ScriptObject* Rollback_NewStruct(RValue* out) { return RValue_NewStruct(out); }

// The old parameter is released before the new one is copied in, so param must not be
// st.eventParam itself. Id and parameter are in place before the event runs and stay until the
// next delivery or reset.
void Rollback_Deliver(int64_t id, const RValue& param, int32_t subtype) {
    RollbackGameState& st = Rollback_State();
    st.eventId = id;
    RValue_Free(&st.eventParam);
    ObjectModel_CopyValueRef(&st.eventParam, &param);
    PerformAll(subtype);
}

// Parameter 0 is skipped, and so are matches without an equals sign. The value begins after the
// first one, so "key=a=b" gives "a=b".
std::string Rollback_GetParameter(const char* key) {
    const size_t keyLength = strlen(key);
    for (int32_t i = 1; i < File_ParameterCount(); ++i) {
        char* text = File_ParameterString(i);
        if (!text) continue;
        std::string value;
        bool found = false;
        if (!strncmp(text, key, keyLength))
            if (const char* equals = strchr(text, '=')) {
                value = equals + 1;
                found = true;
            }
        // The value has been copied out by now, so the text can be freed before either returning
        // or going on to the next parameter.
        MemoryManager::Free(text);
        if (found) return value;
    }
    return "";
}

void Rollback_DisplayMessage(const char*) {}

// Saved states carry references to managed instances only: each other one is
// reported, once per variable met.
void Rollback_CheckManagedReferences() {
    const std::vector<Instance*> managed = RollbackState_ManagedInstances();
    RollbackRefCheck check(managed);
    for (Instance* inst : managed) check.CheckInstance(inst);
}

// Sets flags only, so the session object stays alive for code that is still running inside it.
// Rollback_FrameCallback does the reset when it next runs.
void Rollback_RequestLeave() {
    RollbackGameState& st = Rollback_State();
    st.leaveRequested = true;
    st.gameStarted = false;
}

void Rollback_Step() {
    RollbackGameState& st = Rollback_State();
    void* context = Run_GetFrameCallbackContext();
    Run_InputPhase();
    // Until the game has started, Update runs without session input or frame counting, and managed
    // instances are locked.
    if (!st.gameStarted) {
        GuardScope guard(kBeforeStartMessage);
        Run_RollbackUpdate(context);
        return;
    }
    if (!st.startDelivered) {
        // Set before the event runs, so the first start is not delivered twice. If the event asks
        // for another room, the step ends with setupPending still true, and a later step picks up
        // from there.
        st.startDelivered = true;
        DeliverStart(true, st.lateJoin);
        if (g_PendingRoom != kPendingNone) return;
    }
    if (st.setupPending) {
        st.setupPending = false;
        Rollback_CheckManagedReferences();
        if (!st.lateJoin) Rollback_CreatePlayerObjects();
    }
    // A localPlayer of -1 has no input to add and goes straight to the frame. When the session
    // refuses the input, nothing is simulated and the frame counter stays put.
    if (st.localPlayer >= 0 && st.session) {
        RollbackByteBuffer& local = RollbackInput_GatherLocal();
        if (st.session->AddLocalInput(st.localPlayer, local.Data(), local.Length()) != kRollbackOk) return;
    }
    Rollback_AdvanceFrame();
}

// Gives 1 for a completed frame and 0 when it stops early. The order is fixed: SyncInput fills the
// shared buffer, RollbackInput_Distribute splits it by player, and only then may Update read the
// inputs.
int32_t Rollback_AdvanceFrame() {
    RollbackGameState& st = Rollback_State();
    if (!st.session) return 0;
    void* context = Run_GetFrameCallbackContext();
    RollbackByteBuffer& synced = RollbackInput_GetSynced();
    int32_t disconnected = 0;
    if (st.session->SyncInput(synced.Data(), synced.Length(), &disconnected) != kRollbackOk) return 0;
    RollbackInput_Distribute();
    Run_RollbackUpdate(context);
    if (st.leaveRequested) return 0;
    if (g_PendingRoom != kPendingNone) {
        // A room change needs the session's agreement first. On failure at frame 120 the request
        // is dropped and the counter stays at 120; on success it becomes 121 before the room is
        // switched.
        if (st.session->SyncOnFrame(1) != kRollbackOk) {
            g_DebugConsole->Output("Failed sync_on_frame: %ld, skip changing rooms to %d and rerun the frame.\n",
                                   long(st.frameCounter), g_PendingRoom);
            g_PendingRoom = kPendingNone;
            return 0;
        }
        g_DebugConsole->Output("Success sync_on_frame: %ld, change room to %d.\n", long(st.frameCounter), g_PendingRoom);
    }
    ++st.frameCounter;
    Run_SetRollbackFrame(st.frameCounter);
    Run_SetConfirmedFrame(st.session->CurrentFrame());
    if (g_PendingRoom != kPendingNone) {
        if (Run_RollbackSwitchRoom(context)) return 0;
        Rollback_CheckManagedReferences();
        Rollback_CreatePlayerObjects();
        // Here the player objects are made before the start event, whereas Rollback_Step delivers
        // the first start event before making them.
        DeliverStart(false, false);
    }
    if (st.session) st.session->AdvanceFrame();
    return 1;
}

// Clears what belongs to one session. Settings such as inputDelay, playerObject, playerLayer and
// lateJoinAllowed keep their values for the next one. Input buffers are separate, so the callers
// here follow up with RollbackInput_Clear.
void Rollback_ResetGameState() {
    RollbackGameState& st = Rollback_State();
    g_DebugConsole->Output("Resetting the game state\n");
    st.session.reset();
    st.setupPending = true;
    st.startDelivered = st.created = st.leaveRequested = st.connected = st.gameStarted = st.lateJoin = false;
    st.playerCount = 0;
    st.playerObjects.clear();
    st.players.clear();
    st.localPlayer = -1;
    st.sessionSeed = 0;
    st.sessionType = kRollbackTypeNone;
    st.logNextSave = false;
    st.usePrefs = false;
    st.localPrefs = RollbackPrefsRecord{};
    st.prefs.clear();
    st.frameCounter = 0;
    st.eventId = 0;
    RValue_Free(&st.eventParam);
    st.eventParam = RValue_MakeUndefined();
    Run_SetFrameCallback(nullptr);
    Run_SetRollbackActive(false);
}

void Rollback_FrameCallback(void* context) {
    RollbackGameState& st = Rollback_State();
    if (st.leaveRequested) {
        Rollback_ResetGameState();
        RollbackInput_Clear();
        return;
    }
    if (!st.session) return;
    RandomSwap random;
    random.In();
    Run_FrameBegin(context);
    st.session->Idle();
    bool simulate = true;
    if (st.waitUntil != 0) {
        // While the wait lasts, the session is still polled and garbage collected, but the frame
        // is neither simulated nor drawn. A waitUntil of 0 means no wait.
        if (Timing_Time() < st.waitUntil) simulate = false;
        else st.waitUntil = 0;
    }
    if (simulate) {
        Rollback_Step();
        // Drawing uses the ordinary generator, so random numbers taken by draw code do not shift
        // the session's sequence. The inner block lowers the guard again before the session state
        // returns.
        random.Out();
        {
            GuardScope guard(kDrawMessage);
            Run_RollbackDraw(context);
        }
        random.In();
    }
    Run_CollectGarbage(context);
    random.Out();
}

void Rollback_Install() {
    // Starts from the services already installed and replaces two of them, so the rest are kept.
    VariableRunnerServices variables = g_VarRunner;
    variables.rollbackMode = [] { return g_RollbackRunning; };
    variables.rollbackGuard = [](const char** reason) {
        // The message can be left over from an earlier guard; the returned depth tells whether one
        // is in force.
        if (reason) *reason = g_ManagedGuardMessage;
        return g_ManagedGuardDepth;
    };
    Variables_SetRunnerServices(variables);
}

// The game ends (restart or teardown): no session survives it.
void Rollback_EndGame() {
    RollbackGameState& st = Rollback_State();
    if (st.created || st.session) {
        Rollback_ResetGameState();
        RollbackInput_Clear();
    }
    // The rooms are going: no tree to rebuild, only the mode to leave.
    g_RollbackRunning = false;
    // Takes managed instances out of the collision exclusion mask and leaves its other bits alone.
    g_CollisionExcludeMask &= ~INSTFLAG_MANAGED;
    Random_SetSeedReadOnly(false);
    g_ManagedGuardDepth = 0;
}
