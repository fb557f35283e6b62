// The engine side of a rollback session: the session state, the callbacks
// object the session library reaches the game through, creating and ending
// sessions, and the simulated part of each frame (local input in,
// synchronised input out, the engine's Update, frame counting, room changes
// at synchronisation points, the game-start event Other 77).
//
// While a session exists the frame loop hands each frame to
// Rollback_FrameCallback: the session polls and simulates with its own random
// state in the generator, the frame is drawn with the ordinary random state
// under the managed-object guard, and garbage is collected.
//
// Engine-wide values read elsewhere: g_RollbackRunning (world/collision_tree.h)
// is the "rollback in use" flag; the managed-object guard (depth and message)
// reaches variable writes, instance creation and destruction through
// VariableRunnerServices; the seed lock is Random_SetSeedReadOnly.
//
// Session types: 0 single player, 1 local sync test, 2 between machines
// (refused: no such session exists here), 3 none.
//
// Game thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/random.h"
#include "rollback/rollback_session.h"
#include "value/rvalue.h"

class Instance;

constexpr int32_t kRollbackOtherStart = 77;
constexpr int32_t kRollbackOtherEvent = 78;
constexpr int32_t kRollbackTypeSingle = 0, kRollbackTypeSyncTest = 1, kRollbackTypeNetwork = 2,
                  kRollbackTypeNone = 3;

struct RollbackPlayerEntry {
    int32_t number = 0;
    std::string name;
    std::string avatarUrl;
    int32_t avatarSprite = -1;
    std::string state;
    bool guest = false;
    std::string userId;
};

// One player's preferences: one value in the byte form of saved states
// (rollback_values.h), written with no instances.
struct RollbackPrefsRecord {
    uint32_t length = 0;
    bool set = false;
    uint8_t bytes[800] = {};
};

struct RollbackGameState {
    bool setupPending = true;
    bool startDelivered = false;
    bool created = false;
    bool leaveRequested = false;
    bool connected = false;
    bool gameStarted = false;
    bool lateJoin = false;
    int32_t playerCount = 0;
    std::map<int32_t, int32_t> playerObjects;  // player number -> instance id (-1 until made)
    std::map<int32_t, RollbackPlayerEntry> players;
    int32_t localPlayer = -1;
    int32_t inputDelay = -1;
    int32_t extraLatency = 0;
    int32_t sessionSeed = 0;
    int32_t playerObject = -1;
    std::string playerLayer;  // empty: "Instances"
    int32_t sessionType = kRollbackTypeNone;
    bool logNextSave = false;
    bool displayEvents = true;
    bool randomInput = true;
    bool manualStart = false;
    bool lateJoinAllowed = false;
    bool usePrefs = false;
    RollbackPrefsRecord localPrefs;
    std::map<int32_t, RollbackPrefsRecord> prefs;  // player number -> record
    int64_t frameCounter = 0;
    int64_t eventId = 0;
    RValue eventParam = RValue_MakeUndefined();  // a struct, kept alive as a collector root
    RandomState sessionRandom{};
    std::string apiHost;
    std::string frontEndHost;
    int64_t waitUntil = 0;
    std::unique_ptr<RollbackSession> session;
};
RollbackGameState& Rollback_State();

// The managed-object guard: while the depth is above 0, managed instances can
// be neither created, destroyed nor written; the message says why.
extern int32_t g_ManagedGuardDepth;
extern const char* g_ManagedGuardMessage;

RollbackCallbacks* Rollback_GetCallbacks();
void Rollback_FrameCallback(void* context);
void Rollback_Step();
int32_t Rollback_AdvanceFrame();
void Rollback_ResetGameState();
void Rollback_RequestLeave();
// A new plain struct into out; gives it.
ScriptObject* Rollback_NewStruct(RValue* out);
// The value of a start-up parameter "key=value", empty when absent.
std::string Rollback_GetParameter(const char* key);
void Rollback_DisplayMessage(const char* text);
void Rollback_CheckManagedReferences();
// Sets the event id and parameter, then performs Other `subtype` on all instances.
void Rollback_Deliver(int64_t id, const RValue& param, int32_t subtype);

// The session's built-ins that create and join games (rollback_builtins.cpp).
void Rollback_CreateGame(ScriptObject* self, int32_t argc, RValue* args);
void Rollback_JoinGame();

// Players and session events (rollback_players.cpp).
void Rollback_AddPlayerEntry(int32_t number, bool guest);
void Rollback_GetPlayerInfo(int32_t number, RValue* out);
void Rollback_CreatePlayerObjects();
int32_t Rollback_OnEvent(const RollbackEvent& event);
bool Rollback_ReadyCheck();

// The state block of a saved frame: frame, room, instance count 0, the
// previous inputs and the random state (rollback_state.cpp).
int32_t RollbackState_Save(uint8_t** state, int32_t* stateSize, uint8_t** ids, int32_t* idsSize);
int32_t RollbackState_Load(const uint8_t* state, int32_t stateSize, const uint8_t* ids, int32_t idsSize);
int32_t RollbackState_Log(const char* name, const uint8_t* state, int32_t size);
// The managed instances of the current room in list order: active, not
// destroyed and not awaiting the destruction pass.
std::vector<Instance*> RollbackState_ManagedInstances();
// Reads a block's instance records into new instances of the internal object
// outside any room (appended to *out as they are made, so that the caller
// deletes them also after an error); their references to other instances
// stay empty.
void RollbackState_ReadDetached(const uint8_t* state, int32_t stateSize, std::vector<Instance*>* out);
// The sync test's report on two blocks of one frame (rollback_diff.cpp).
int32_t RollbackState_Diff(const uint8_t* base, int32_t baseSize, const uint8_t* rollback, int32_t rollbackSize);
int32_t RollbackState_Compress(const uint8_t* source, int32_t size, uint8_t** out, int32_t* outSize, bool inflate);

// Player preferences (rollback_prefs.cpp). Serialising fails with a runtime
// error when the value takes more than the record's 800 bytes.
bool Rollback_SerializePrefs(const RValue* value, RollbackPrefsRecord* out);
void Rollback_DeserializePrefs(const RollbackPrefsRecord& record, RValue* out);
// Hands the local preferences, when set, to the new session for each player.
void Rollback_HandPrefsToSession(int32_t players);
// Event 1014: stores the record for the player and puts its value in the
// event parameter as "preferences".
void Rollback_OnPrefsEvent(const RollbackEvent& event, ScriptObject* param);
// The built-ins rollback_use_player_prefs, rollback_set_player_prefs, rollback_get_player_prefs.
void F_RollbackUsePlayerPrefs(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
void F_RollbackSetPlayerPrefs(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
void F_RollbackGetPlayerPrefs(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);

// Start-up: the services the engine reads (guard, rollback mode, variables),
// and the forgetting of every session at game end.
void Rollback_Install();
void Rollback_EndGame();
