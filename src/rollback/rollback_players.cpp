// Players of a rollback session: their entries, player information, the
// player objects made at the first running frame and after each room change,
// and the session events, printed, applied and run in the game as Other 78.
#include <string>

#include "core/console.h"
#include "core/random.h"
#include "core/timing.h"
#include "draw/sprite_runtime.h"
#include "draw/sprite_table.h"
#include "rollback/rollback_game.h"
#include "rollback/rollback_input.h"
#include "runner/frame_loop.h"
#include "runner/run_globals.h"
#include "value/instance.h"
#include "value/runtime_error.h"
#include "value/script_object.h"
#include "world/collision_tree.h"
#include "world/event_dispatch.h"
#include "world/instance_iterator.h"
#include "world/instance_lifecycle.h"
#include "world/object_table.h"
#include "world/room.h"
#include "world/room_layers.h"

namespace {
// Masking with this and comparing to INSTFLAG_MANAGED picks instances that are managed and neither
// destroyed nor awaiting destruction, in one test.
constexpr uint32_t kLiveManagedMask = INSTFLAG_DESTROYED | INSTFLAG_AWAITING_DESTROY | INSTFLAG_MANAGED;

const char* TypeOf(const RollbackPlayerEntry& entry) { return entry.guest ? "Guest" : "User"; }

// An empty configured name falls back to "Instances". With no current room, or no layer of that
// name, the error is raised and the result is null, which both callers check before creating
// anything.
RoomLayer* PlayerLayer() {
    const std::string& named = Rollback_State().playerLayer;
    RoomLayer* layer = g_RunRoom ? Layers_FindByName(&g_RunRoom->layers, named.empty() ? "Instances" : named.c_str())
                                 : nullptr;
    if (!layer)
        VM_Error("Could not get the layer to create players. You should pass layer name to the rollback_define_player "
                 "function or create Instances layer.");
    return layer;
}

// Makes one player's instance and fills in its player variables before running the Pre-Create and
// Create events, so code in those events can already read player_id, player_prefs and the rest.
// Moving the events earlier would hide these values from them.
void CreatePlayerObject(RoomLayer* layer, int32_t number) {
    RollbackGameState& st = Rollback_State();
    g_DebugConsole->Output("Creating player object for player %d.\n", number);
    // -1 means the game gave no player object and creates its own, so the map entry keeps whatever
    // it held.
    if (st.playerObject == -1) {
        g_DebugConsole->Output(
            "If player objects are created manually, make sure they are managed or multiplayer may not work "
            "correctly.\n");
        return;
    }
    if (!Object_Exists(st.playerObject)) {
        g_DebugConsole->Output("Could not find the provided player object: %d.\n", st.playerObject);
        return;
    }
    Instance* inst = Room_CreateInstanceLayer(g_RunRoom, layer, st.playerObject, 0, 0);
    if (!inst) return;
    if (!(inst->m_Instflags & INSTFLAG_MANAGED))
        return VM_Error("Player objects must be managed when running multiplayer games.");
    // Recorded before the events run. The disconnect event later uses this id to find the instance
    // to destroy, and the assignment adds the key for a player who was not yet in the map.
    st.playerObjects[number] = inst->m_ID;
    auto entry = st.players.find(number);
    // Without an entry the variables get stand-alone defaults: player 2 is named "local player 2",
    // has type "User", sprite -1 and empty avatar and user id texts.
    const bool known = entry != st.players.end();
    const std::string name = known ? entry->second.name : "local player " + std::to_string(number);
    ScriptObject_AddMemberString(inst, "player_name", name.c_str(), 0);
    ScriptObject_AddMemberReal(inst, "player_id", number, 0);
    ScriptObject_AddMemberBool(inst, "player_local", number == st.localPlayer, 0);
    ScriptObject_AddMemberString(inst, "player_avatar_url", known ? entry->second.avatarUrl.c_str() : "", 0);
    ScriptObject_AddMemberReal(inst, "player_avatar_sprite", known ? entry->second.avatarSprite : -1, 0);
    ScriptObject_AddMemberString(inst, "player_type", known ? TypeOf(entry->second) : "User", 0);
    ScriptObject_AddMemberString(inst, "player_user_id", known ? entry->second.userId.c_str() : "", 0);
    RValue prefs = RValue_MakeUndefined();
    auto record = st.prefs.find(number);
    // With no stored record player_prefs is still added, holding undefined, so reading the
    // variable works for each created player.
    if (record != st.prefs.end()) Rollback_DeserializePrefs(record->second, &prefs);
    ScriptObject_AddMemberValue(inst, "player_prefs", &prefs, 0);
    RValue_Free(&prefs);
    Event_Perform(inst, inst, EV_PRECREATE, 0);
    Event_Perform(inst, inst, EV_CREATE, 0);
    // Set by hand once both events have run, since they are performed here directly.
    inst->m_Instflags |= INSTFLAG_CREATED;
}

// Looks the player up with find rather than the index operator, so an event about an unknown
// number does not create an empty entry.
void SetState(int32_t player, const char* state) {
    auto entry = Rollback_State().players.find(player);
    if (entry != Rollback_State().players.end()) entry->second.state = state;
}

// The game starts (event 1003).
void Start() {
    RollbackGameState& st = Rollback_State();
    // -1 marks a player who takes part but has no instance yet; Rollback_CreatePlayerObjects walks
    // these keys. A late joiner does not add itself here.
    if (!st.lateJoin) st.playerObjects[st.localPlayer] = -1;
    // In a sync test all players are local, so each number from 0 to playerCount - 1 gets its key
    // here instead of through connection events.
    if (st.sessionType == kRollbackTypeSyncTest)
        for (int32_t i = 0; i < st.playerCount; ++i) st.playerObjects[i] = -1;
    // These two session types size their input buffers here; event 1009 does the same with the
    // player count it brings.
    if (st.sessionType == kRollbackTypeSingle || st.sessionType == kRollbackTypeSyncTest)
        RollbackInput_Allocate(st.playerCount);
    st.gameStarted = true;
    Run_SetRollbackFrame(st.frameCounter);
    // A late joiner keeps its random state and image indexes: the reset below belongs to a game
    // that starts from its beginning.
    if (st.lateJoin) return;
    // Restarting the generator from the session seed makes the random sequence from the first
    // frame depend on the seed alone, not on what ran before the start.
    Random_Seed(uint32_t(st.sessionSeed));
    InstanceIterator it;
    // Rewinds the animation of live managed instances, whose image index may have advanced while
    // the session was being set up.
    for (it.BeginForward(-3, nullptr, nullptr, false); Instance* inst = it.Current(); it.Next())
        if ((inst->m_Instflags & kLiveManagedMask) == INSTFLAG_MANAGED) inst->i_imageindex = 0;
}

// Text of an event payload from a byte on, cut at its field.
std::string PayloadText(const RollbackEvent& event, size_t from, size_t limit) {
    const auto* text = reinterpret_cast<const char*>(event.payload.bytes) + from;
    // Stops at a zero byte or after limit bytes, whichever comes first, so text that fills its
    // field needs no terminator.
    size_t n = 0;
    while (n < limit && text[n]) ++n;
    return std::string(text, n);
}
}  // namespace

// Creates the entry, or resets the one already under this number, to a freshly joined player with
// a default name such as "player 1" and no avatar address or user id.
void Rollback_AddPlayerEntry(int32_t number, bool guest) {
    RollbackPlayerEntry& entry = Rollback_State().players[number];
    entry.number = number;
    entry.name = "player " + std::to_string(number);
    entry.avatarUrl.clear();
    entry.state = "JOINED";
    entry.guest = guest;
    entry.userId.clear();
    entry.avatarSprite = Sprite_AddNew();
    // A negative index means no sprite could be added, so there is nothing to give an image to.
    if (entry.avatarSprite >= 0) Sprite_SetPlaceholderImage(entry.avatarSprite);
}

// The struct is made before the checks, so out holds a struct, possibly empty, even when an error
// is raised.
void Rollback_GetPlayerInfo(int32_t number, RValue* out) {
    RollbackGameState& st = Rollback_State();
    ScriptObject* info = Rollback_NewStruct(out);
    // With two players, 0 and 1 are accepted; 2 and -1 are errors.
    if (number < 0 || number >= st.playerCount) return VM_Error("Info player_id %d is out of range.", number);
    auto entry = st.players.find(number);
    if (entry != st.players.end()) {
        ScriptObject_AddMemberString(info, "player_name", entry->second.name.c_str(), 0);
        ScriptObject_AddMemberString(info, "player_avatar_url", entry->second.avatarUrl.c_str(), 0);
        ScriptObject_AddMemberReal(info, "player_avatar_sprite", entry->second.avatarSprite, 0);
        ScriptObject_AddMemberString(info, "player_type", TypeOf(entry->second), 0);
        ScriptObject_AddMemberString(info, "player_user_id", entry->second.userId.c_str(), 0);
        return;
    }
    // Local sessions may have no entries, so a missing one is normal there and yields only
    // player_name. In other sessions it is an error.
    if (st.playerCount == 1 || st.sessionType == kRollbackTypeSyncTest) {
        ScriptObject_AddMemberString(info, "player_name", ("local player " + std::to_string(number)).c_str(), 0);
        return;
    }
    VM_Error("Failed to get user info for player_id %d.", number);
}

void Rollback_CreatePlayerObjects() {
    RollbackGameState& st = Rollback_State();
    g_DebugConsole->Output("Creating %d player objects in room.\n", int32_t(st.playerObjects.size()));
    // Looked up once for the whole batch; a missing layer stops the work before the first object
    // is made.
    RoomLayer* layer = PlayerLayer();
    if (!layer) return;
    // The map may change under the events the objects run: walk a copy of its keys.
    std::vector<int32_t> numbers;
    for (const auto& [number, id] : st.playerObjects) numbers.push_back(number);
    for (int32_t number : numbers) CreatePlayerObject(layer, number);
}

// Each case prints the event, updates the session state and fills the struct in param; the common
// tail then hands that struct to the game. Cases that clear deliver are handled here alone. State
// changes come before delivery, so the game's handler sees them already applied.
int32_t Rollback_OnEvent(const RollbackEvent& event) {
    RollbackGameState& st = Rollback_State();
    Console& out = *g_DebugConsole;
    RValue param = RValue_MakeUndefined();
    ScriptObject* args = Rollback_NewStruct(&param);
    const int32_t first = event.words.first, second = event.words.second, third = event.words.third;
    bool deliver = true;
    switch (event.code) {
        case 1000:
            out.Output("Connected to player %d.\n", first);
            ScriptObject_AddMemberReal(args, "player_id", first, 0);
            // Reserves the player's place; the instance is made later, when player objects are
            // created.
            st.playerObjects[first] = -1;
            break;
        case 1001:
            // Printed for the first step only: with a total of 5 it shows 20%. The test on third
            // avoids a division by zero.
            if (second == 1) out.Output("Synchronizing with player %d, progress: %d%%\n", first, third ? 100 / third : 0);
            ScriptObject_AddMemberReal(args, "player_id", first, 0);
            ScriptObject_AddMemberReal(args, "count", second, 0);
            ScriptObject_AddMemberReal(args, "total", third, 0);
            break;
        case 1002:
            out.Output("Synchronized with player %d.\n", first);
            ScriptObject_AddMemberReal(args, "player_id", first, 0);
            break;
        case kRollbackEventRunning:
            out.Output("Game is running! You are player %u.\n", uint32_t(st.localPlayer));
            deliver = false;
            // Start reads frameCounter, lateJoin and playerCount, so for a network session event
            // 1009 has to come first.
            Start();
            break;
        case 1004: {
            out.Output("Disconnected from player %u.\n", uint32_t(first));
            ScriptObject_AddMemberReal(args, "player_id", first, 0);
            auto object = st.playerObjects.find(first);
            if (object != st.playerObjects.end()) {
                // An id of -1 has no instance to destroy. Erasing by number rather than through
                // the iterator holds up even if the destruction changed the map.
                if (object->second != -1) Instance_DestroyTarget(nullptr, nullptr, object->second, true, false);
                st.playerObjects.erase(first);
            }
            SetState(first, "DISCONNECTED");
            break;
        }
        case 1005:
            // Turns a number of frames into a deadline in microseconds: 3 frames at 60 frames per
            // second is 50000 from now.
            st.waitUntil = Timing_Time() + int64_t(double(first) * 1000000.0 / g_GameTimer.GetFPS());
            deliver = false;
            break;
        case 1006:
            out.Output("Connection to player %u interrupted, timeout: %d\n", uint32_t(first), second);
            ScriptObject_AddMemberReal(args, "player_id", first, 0);
            ScriptObject_AddMemberReal(args, "timeout", second, 0);
            SetState(first, "INTERRUPTED");
            break;
        case 1007:
            out.Output("Connection to player %u resumed.\n", uint32_t(first));
            ScriptObject_AddMemberReal(args, "player_id", first, 0);
            SetState(first, "RESUMED");
            break;
        case 1008:
            out.Output("Game is full!\n");
            Rollback_RequestLeave();
            break;
        case 1009:
            out.Output("Server says you are player %d of total %d players.\n", first, second);
            ScriptObject_AddMemberReal(args, "player_id", first, 0);
            ScriptObject_AddMemberReal(args, "num_players", second, 0);
            Random_Seed(uint32_t(st.sessionSeed));
            st.frameCounter = 0;
            // A negative third word means joining from the start, at frame 0. Otherwise it is the
            // frame to enter at: 240 sets lateJoin and makes Start begin the rollback frame at
            // 240.
            if (third >= 0) {
                st.lateJoin = true;
                st.frameCounter = third;
            }
            st.localPlayer = first;
            st.playerCount = second;
            st.connected = true;
            if (st.session) {
                st.session->SetFrameDelay(st.inputDelay);
                st.session->SetExtraLatency(st.extraLatency);
            }
            // Needs the playerCount stored just above, as the buffers are sized by it.
            RollbackInput_Allocate(st.playerCount);
            break;
        case 1010:
            out.Output("Client version unsupported\n");
            Rollback_RequestLeave();
            break;
        case 1011:
            // The text begins at the second byte of the payload, unlike event 1012, where it
            // begins at the first.
            out.Output("Unsupported protocol version. Error: %s\n", PayloadText(event, 1, kRollbackMaxPrefsBytes).c_str());
            Rollback_RequestLeave();
            break;
        case 1012:
            out.Output("The game has ended. Error: %s\n", PayloadText(event, 0, kRollbackMaxPrefsBytes).c_str());
            // The running flag is cleared before the collision tree is rebuilt and the leave
            // requested; the game still receives the event afterwards, with an empty struct.
            g_RollbackRunning = false;
            CollisionTree_RebuildAfterRollback();
            Rollback_RequestLeave();
            break;
        case kRollbackEventChat: {
            const std::string text = PayloadText(event, 0, kRollbackChatBytes);
            // A recipient of -1 stands for everyone, and the game gets that same -1 in "to".
            if (second == -1)
                out.Output("Received chat message from player %d to everyone: \"%s\".\n", first, text.c_str());
            else out.Output("Received chat message from player %d to %d: \"%s\".\n", first, second, text.c_str());
            ScriptObject_AddMemberString(args, "message", text.c_str(), 0);
            ScriptObject_AddMemberReal(args, "from", first, 0);
            ScriptObject_AddMemberReal(args, "to", second, 0);
            break;
        }
        case kRollbackEventPrefs:
            out.Output("Preferences set for player %d.\n", first);
            Rollback_OnPrefsEvent(event, args);
            ScriptObject_AddMemberReal(args, "player_id", first, 0);
            break;
        case 1015:
            out.Output("Latency too high, not allowed to join game.\n");
            Rollback_RequestLeave();
            break;
        case 1016:
            out.Output("Player %d joined the game.\n", first);
            // The object is made before the event is delivered, so the handler can already find
            // it.
            if (RoomLayer* layer = PlayerLayer()) CreatePlayerObject(layer, first);
            break;
        default:
            // Unknown codes are dropped without a message; the struct is still freed below.
            deliver = false;
            break;
    }
    if (deliver) Rollback_Deliver(event.code, param, kRollbackOtherEvent);
    RValue_Free(&param);
    return 1;
}

// Holds the start back until each player in the map has an entry and an avatar image. It is true
// at once when the game has started or the map is empty.
bool Rollback_ReadyCheck() {
    RollbackGameState& st = Rollback_State();
    if (st.gameStarted || st.playerObjects.empty()) return true;
    for (const auto& [number, id] : st.playerObjects) {
        auto entry = st.players.find(number);
        if (entry == st.players.end()) return false;
        const CSprite* sprite = Sprite_Data(entry->second.avatarSprite);
        // A 1 by 1 sprite counts as an avatar that has not arrived; 64 by 64 passes.
        if (!sprite || (sprite->width == 1 && sprite->height == 1)) return false;
    }
    return true;
}
