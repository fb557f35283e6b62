// The rollback built-in functions and variables, and the subsystem's plug-in.
//
// The API and front-end hosts come from the environment
// (WF_ROLLBACK_API_HOST, WF_ROLLBACK_FRONTEND_HOST); without them they are
// names that resolve nowhere. The start-up parameters "api_env" and
// "frontend_env" replace them for a session.
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/console.h"
#include "data/math_builtins.h"
#include "rollback/rollback_game.h"
#include "rollback/rollback_input.h"
#include "rollback/rollback_plugin.h"
#include "runner/frame_loop.h"
#include "value/arg_readers.h"
#include "value/builtin_registry.h"
#include "value/instance.h"
#include "value/runtime_error.h"
#include "value/script_object.h"
#include "value/shared_string.h"
#include "vm/builtin_variables.h"
#include "vm/builtin_variables_services.h"
#include "world/collision_tree.h"

namespace {
constexpr const char* kDefaultApiHost = "api.rollback.invalid";
constexpr const char* kDefaultFrontEndHost = "play.rollback.invalid";

RollbackGameState& St() { return Rollback_State(); }

// A variable that is set but empty counts as not set and gives the fallback.
std::string HostSetting(const char* variable, const char* fallback) {
    const char* value = getenv(variable);
    return value && *value ? value : fallback;
}

const std::string& ApiHost() {
    RollbackGameState& st = St();
    // The environment is read only while the state holds no host. A host taken from "api_env" by
    // Rollback_CreateGame is therefore not overwritten by later calls.
    if (st.apiHost.empty()) st.apiHost = HostSetting("WF_ROLLBACK_API_HOST", kDefaultApiHost);
    return st.apiHost;
}

// True means the call was refused and the error already raised, so the caller must change nothing.
// The created flag is also set by joining, so a define call after rollback_join_game is refused as
// well.
bool RefusedAfterCreation(const char* name) {
    if (!St().created) return false;
    VM_Error("%s must be called before rollback_create_game and rollback_join_game.", name);
    return true;
}

// Must hold before an object is cast to Instance, since plain structs can call built-ins too.
bool IsInstanceObject(ScriptObject* obj) { return obj && obj->m_Kind == OBJKIND_INSTANCE; }

// The player number: the argument, else the calling instance's player_id.
bool PlayerArgument(ScriptObject* self, int32_t argc, RValue* args, const char* builtin, int32_t* player) {
    // An argument that is passed wins, and the calling instance is then not looked at.
    if (argc >= 1) {
        *player = Arg_ReadInt32(args, 0);
        return true;
    }
    // An instance's variable slot exists unset until the variable is first given a value.
    RValue* own = self ? ScriptObject_FindMemberByName(self, "player_id") : nullptr;
    // A missing variable and one that was never assigned are treated alike. On false the error has
    // been raised and the output is untouched.
    if (!own || RValue_Kind(own) == RVK_UNSET) {
        VM_Error("Could not find player_id on this instance, you need to pass it in to %s().", builtin);
        return false;
    }
    *player = Arg_ReadInt32(own, 0);
    return true;
}

// Shared by creating and joining: from here on the define built-ins that check the created flag
// are refused.
void UseRollback() {
    g_RollbackRunning = true;
    CollisionTree_RebuildForRollback();
    St().created = true;
    Random_SetSeedReadOnly(true);
}

// ---- built-ins ------------------------------------------------------------------------------------

WF_BUILTIN(F_RollbackUseManualStart) {
    // The flag is read when a session is created, where it becomes an argument of the backend's
    // constructor. A later change could not reach that backend.
    if (!RefusedAfterCreation("rollback_use_manual_start")) St().manualStart = true;
}

WF_BUILTIN(F_RollbackUseLateJoin) {
    if (!RefusedAfterCreation("rollback_use_late_join")) St().lateJoinAllowed = true;
}

WF_BUILTIN(F_RollbackChat) {
    // Only a network session has a connection to wait for; the local kinds pass this test at once.
    if (St().sessionType == kRollbackTypeNetwork && !St().connected)
        return VM_Error("Could not call rollback_chat before fully connected to the game. Try waiting for the "
                        "rollback_game_info event.");
    Arg_ReadString(args, 0);
    if (argc >= 2) Arg_ReadInt32(args, 1);
}

WF_BUILTIN(F_RollbackDefinePlayer) {
    RollbackGameState& st = St();
    const int32_t object = Arg_ReadInt32(args, 0);
    // After creation the same object may be named again, so code that runs a second time raises no
    // error; only a different object is refused.
    if (st.created && object != st.playerObject)
        return VM_Error("rollback_define_player must be called before rollback_create_game and rollback_join_game.");
    // A second argument that is not a string is ignored, and the layer from an earlier call stays
    // in place.
    if (argc >= 2 && RValue_Kind(&args[1]) == RVK_STRING) st.playerLayer = Arg_ReadString(args, 1);
    st.playerObject = object;
}

WF_BUILTIN(F_RollbackDefineInput) {
    if (RefusedAfterCreation("rollback_define_input")) return;
    // An argument that is not a struct is passed over without an error, and the present input
    // definition stays.
    if (argc >= 1 && RValue_Kind(&args[0]) == RVK_STRUCT) RollbackInput_Define(Arg_ReadStruct(args, 0));
}

WF_BUILTIN(F_RollbackDefineMockInput) {
    if (RefusedAfterCreation("rollback_define_mock_input")) return;
    // The first argument goes along as a whole number, its fraction dropped. As with the normal
    // input definition, a value that is not a struct is ignored.
    if (argc >= 2 && RValue_Kind(&args[1]) == RVK_STRUCT)
        RollbackInput_DefineMock(int32_t(Arg_ReadReal(args, 0)), Arg_ReadStruct(args, 1));
}

WF_BUILTIN(F_RollbackDefineInputFrameDelay) {
    // Allowed before and after creation: the value is kept in the state, and a live session gets
    // it at once.
    St().inputDelay = Arg_ReadInt32(args, 0);
    if (St().session) St().session->SetFrameDelay(St().inputDelay);
}

WF_BUILTIN(F_RollbackDefineExtraNetworkLatency) {
    // Follows the same pattern as the frame delay, so a call without a session only stores the
    // number.
    St().extraLatency = Arg_ReadInt32(args, 0);
    if (St().session) St().session->SetExtraLatency(St().extraLatency);
}

WF_BUILTIN(F_RollbackCreateGame) { Rollback_CreateGame(self, argc, args); }

WF_BUILTIN(F_RollbackJoinGame) {
    // Joining yields no session in this build, so the script always gets false.
    Rollback_JoinGame();
    *result = RValue_MakeBool(false);
}

WF_BUILTIN(F_RollbackStartGame) {
    // Without a session, or once the game runs, this does nothing. Otherwise it only places a
    // request: the backend reports the running event from its next Idle, and refuses while prefs
    // are in use but not yet given.
    if (St().session && !St().gameStarted) St().session->StartGame();
}

WF_BUILTIN(F_RollbackLeaveGame) {
    // Rollback mode ends at once, but the session is not destroyed here; that is left to the leave
    // request.
    g_RollbackRunning = false;
    CollisionTree_RebuildAfterRollback();
    Rollback_RequestLeave();
}

WF_BUILTIN(F_RollbackGetInput) {
    // Until the game has started, the session refuses input with kRollbackNotStarted, so there is
    // nothing a script could read yet.
    if (!St().gameStarted)
        return VM_Error("Do not read player input before the game has started. Call to rollback_get_input().");
    int32_t player = 0;
    if (!PlayerArgument(self, argc, args, "rollback_get_input", &player)) return;
    // The second argument tells the decoder whether this is a sync test, the one kind of session
    // here that can have more than one player.
    RollbackInput_Decode(player, St().sessionType == kRollbackTypeSyncTest, result);
}

WF_BUILTIN(F_RollbackGetInfo) {
    // The same rule as for input: player data may be read only once the game has started.
    if (!St().gameStarted)
        return VM_Error("Do not read player info before the game has started. Call to rollback_get_info().");
    int32_t player = 0;
    if (!PlayerArgument(self, argc, args, "rollback_get_info", &player)) return;
    Rollback_GetPlayerInfo(player, result);
}

WF_BUILTIN(F_RollbackUseRandomInput) {
    // A value set before creation is not lost: Rollback_CreateGame hands the stored one to the
    // sync test.
    St().randomInput = Arg_ReadBool(args, 0);
    if (St().session) St().session->SetRandomInput(St().randomInput);
}

// Called without an argument, this switches the messages on.
WF_BUILTIN(F_RollbackDisplayEvents) { St().displayEvents = argc >= 1 ? Arg_ReadBool(args, 0) : true; }

WF_BUILTIN(F_RollbackSyncOnFrame) {
    *result = RValue_MakeBool(St().session && St().session->SyncOnFrame(0) == kRollbackOk);
}

// In registration order.
const BuiltinFunction kBuiltins[] = {
    {"rollback_use_manual_start", F_RollbackUseManualStart, 0},
    {"rollback_use_late_join", F_RollbackUseLateJoin, 0},
    {"rollback_chat", F_RollbackChat, 2},
    {"rollback_use_player_prefs", F_RollbackUsePlayerPrefs, 1},
    {"rollback_set_player_prefs", F_RollbackSetPlayerPrefs, 1},
    {"rollback_get_player_prefs", F_RollbackGetPlayerPrefs, 1},
    {"rollback_define_player", F_RollbackDefinePlayer, 1},
    {"rollback_define_input", F_RollbackDefineInput, 1},
    {"rollback_define_mock_input", F_RollbackDefineMockInput, 1},
    {"rollback_define_input_frame_delay", F_RollbackDefineInputFrameDelay, 1},
    {"rollback_define_extra_network_latency", F_RollbackDefineExtraNetworkLatency, 1},
    {"rollback_create_game", F_RollbackCreateGame, 1},
    {"rollback_join_game", F_RollbackJoinGame, 1},
    {"rollback_start_game", F_RollbackStartGame, 1},
    {"rollback_leave_game", F_RollbackLeaveGame, 1},
    {"rollback_get_input", F_RollbackGetInput, 1},
    {"rollback_get_info", F_RollbackGetInfo, 1},
    {"rollback_use_random_input", F_RollbackUseRandomInput, 1},
    {"rollback_display_events", F_RollbackDisplayEvents, 1},
    {"rollback_sync_on_frame", F_RollbackSyncOnFrame, 1},
};

// ---- variables ------------------------------------------------------------------------------------

bool Set(RValue* out, const RValue& value) {
    // The old value is released first; overwriting a slot that holds a string or an array would
    // leak its reference. The slot must therefore already hold a valid value.
    RValue_Free(out);
    *out = value;
    return true;
}

bool GetCurrentFrame(ScriptObject*, int32_t, RValue* out) { return Set(out, RValue_MakeInt64(St().frameCounter)); }
bool GetConfirmedFrame(ScriptObject*, int32_t, RValue* out) {
    // -1 tells a script that there is no session; the sync test's own answer is never below 0.
    return Set(out, RValue_MakeInt64(St().session ? St().session->CurrentFrame() : -1));
}
bool GetEventId(ScriptObject*, int32_t, RValue* out) { return Set(out, RValue_MakeInt64(St().eventId)); }
bool GetEventParam(ScriptObject*, int32_t, RValue* out) {
    // The slot's old value is released before the copy, and the state keeps its own event
    // parameter for further reads.
    RValue_Free(out);
    ObjectModel_CopyValueRef(out, &St().eventParam);
    return true;
}
bool GetGameRunning(ScriptObject*, int32_t, RValue* out) { return Set(out, RValue_MakeBool(St().gameStarted)); }
bool GetApiServer(ScriptObject*, int32_t, RValue* out) {
    // The start-up parameter wins over the stored host even before a game is created. Only when it
    // is empty is ApiHost asked, which may then read the environment.
    const std::string env = Rollback_GetParameter("api_env");
    RValue_SetString(out, ("https://" + (env.empty() ? ApiHost() : env)).c_str());
    return true;
}

void RegisterVariables() {
    // Each variable is registered with a getter and a null pointer where a setter would go.
    Variable_BuiltIn_Add("rollback_current_frame", GetCurrentFrame, nullptr);
    Variable_BuiltIn_Add("rollback_confirmed_frame", GetConfirmedFrame, nullptr);
    Variable_BuiltIn_Add("rollback_event_id", GetEventId, nullptr);
    Variable_BuiltIn_Add("rollback_event_param", GetEventParam, nullptr);
    Variable_BuiltIn_Add("rollback_game_running", GetGameRunning, nullptr);
    Variable_BuiltIn_Add("rollback_api_server", GetApiServer, nullptr);
}

void Register(const char* point) {
    // The hook is called with the name of a registration point. Acting on one name only keeps the
    // functions from being registered again at another.
    if (strcmp(point, "rollback.functions") != 0) return;
    for (const BuiltinFunction& f : kBuiltins) Function_Register(f.name, f.function, f.argCount);
}
}  // namespace

void Rollback_CreateGame(ScriptObject* self, int32_t argc, RValue* args) {
    RollbackGameState& st = St();
    const int32_t players = Arg_ReadInt32(args, 0);
    // Checked before anything changes, so that a failed call leaves no half-made session behind.
    if (players < 1 || players > 4)
        return VM_Error("rollback_create_game, number of players set to %d but must be in the range 1 to 4.", players);
    // Must come after the check of the player count, as it switches the runner into rollback mode
    // and closes the define calls.
    UseRollback();
    if (IsInstanceObject(self) && !(static_cast<Instance*>(self)->m_Instflags & INSTFLAG_MANAGED))
        g_DebugConsole->Output("Warning: Function rollback_create_game is called from an unmanaged instance.\n");
    Rollback_GetParameter("game");
    Rollback_GetParameter("track");
    // Called for its effect: it fills the stored host from the environment or the default, and the
    // line below replaces it if "api_env" was given.
    ApiHost();
    if (const std::string api = Rollback_GetParameter("api_env"); !api.empty()) st.apiHost = api;
    // The front-end host follows the same order of precedence: start-up parameter, then the value
    // already stored, then environment, then default.
    if (st.frontEndHost.empty()) st.frontEndHost = HostSetting("WF_ROLLBACK_FRONTEND_HOST", kDefaultFrontEndHost);
    if (const std::string front = Rollback_GetParameter("frontend_env"); !front.empty()) st.frontEndHost = front;
    st.playerCount = players;
    // A missing or true second argument means a sync test, even for one player. With false, 1
    // player gives single player, and 2 to 4 give a network game.
    const int32_t type = argc < 2 || Arg_ReadBool(args, 1) ? kRollbackTypeSyncTest
                         : players == 1                    ? kRollbackTypeSingle
                                                           : kRollbackTypeNetwork;
    if (argc >= 3) Arg_ReadString(args, 2);
    // Has to run before the sync test starts, which takes its input size from the definition.
    RollbackInput_DefineDefault();
    if (type == kRollbackTypeNetwork)
        return VM_Error("Multiplayer rollback is only supported in the vellomx target.");
    st.sessionType = type;
    // The previous session, if there was one, is destroyed by this assignment together with its
    // backend.
    st.session = std::make_unique<RollbackSession>();
    int32_t handle = 0;
    if (type == kRollbackTypeSingle) {
        g_DebugConsole->Output("Starting in single player mode.\n");
        if (st.displayEvents) Rollback_DisplayMessage("Starting in single player mode.");
        st.session->StartSinglePlayer(Rollback_GetCallbacks(), st.manualStart, st.usePrefs);
        Run_SetFrameCallback(Rollback_FrameCallback);
        st.localPlayer = 0;
        Rollback_AddPlayerEntry(0, false);
        // The pair is player type and number. Numbers count from 1, and the single-player backend
        // refuses any other; the handle it gives back is not needed afterwards.
        st.session->AddPlayer({0, 1}, &handle);
        // Comes last, when the backend and its player exist. With prefs in use, StartGame is
        // refused until some have been posted.
        Rollback_HandPrefsToSession(1);
        return;
    }
    g_DebugConsole->Output("Starting in local synctest mode, all events will fire twice.\n");
    if (st.displayEvents) Rollback_DisplayMessage("Starting in local synctest mode, all events will fire twice.");
    st.session->StartSyncTest(Rollback_GetCallbacks(), "game", players, RollbackInput_GetSize(), st.manualStart,
                              st.usePrefs);
    // The new backend knows nothing of an earlier rollback_use_random_input call, so the stored
    // choice is passed on here.
    st.session->SetRandomInput(st.randomInput);
    Run_SetFrameCallback(Rollback_FrameCallback);
    // Set for the sync test only, since the single-player backend never loads an old frame or runs
    // one twice.
    Run_SetRollbackActive(true);
    st.localPlayer = 0;
    for (int32_t i = 0; i < players; ++i) {
        Rollback_AddPlayerEntry(i, i != 0);
        // Entries count from 0 and session numbers from 1. For 2 players the session gets {0, 1}
        // and {1, 2}: the first is the local one, the other has type 1.
        st.session->AddPlayer({i == 0 ? 0 : 1, i + 1}, &handle);
    }
    Rollback_HandPrefsToSession(players);
}

void Rollback_JoinGame() {
    // Even though no game is joined, the runner is now in rollback mode and further define calls
    // are refused.
    UseRollback();
    g_DebugConsole->Output("Warning: You can only join multiplayer games in the vellomx target.\n");
}

RunnerPlugin Rollback_RunnerPlugin() {
    // The braces clear every hook, so those not filled in below are null and not random.
    RunnerPlugin plugin{};
    plugin.name = "rollback";
    plugin.registerBuiltins = Register;
    plugin.endGame = Rollback_EndGame;
    return plugin;
}

void Rollback_InstallServices() {
    Rollback_Install();
    // The whole service table is copied, one entry changed and the table put back. Writing a fresh
    // table would drop the services that other subsystems have installed.
    VariableRunnerServices variables = g_VarRunner;
    variables.registerRollbackVariables = RegisterVariables;
    Variables_SetRunnerServices(variables);
}
