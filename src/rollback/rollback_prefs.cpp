// Player preferences: set locally before a session exists, handed to the
// session when it is made, reported back by event 1014 and kept per player
// as one value in the byte form of saved states.
#include <cstring>

#include "data/buffer.h"
#include "rollback/rollback_game.h"
#include "rollback/rollback_values.h"
#include "value/arg_readers.h"
#include "value/runtime_error.h"
#include "value/script_object.h"

namespace {

RollbackGameState& St() { return Rollback_State(); }

// Raises the error in the name of the calling built-in and returns false, so the caller only has
// to return.
bool PrefsInUse(const char* builtin) {
    if (St().usePrefs) return true;
    VM_Error("rollback_use_player_prefs must be called before %s.", builtin);
    return false;
}

}  // namespace

// The record is written only after the value has been serialised and its length accepted, so a
// failure leaves the caller's previous record intact.
bool Rollback_SerializePrefs(const RValue* value, RollbackPrefsRecord* out) {
    IBuffer buffer(64, BUFFER_GROW, 1);
    RollbackWriter writer({});
    if (!writer.WriteValue(&buffer, nullptr, value)) return false;
    // The write position after one value is its length in bytes: 800 still fits, 801 is refused.
    const int32_t length = buffer.m_Position;
    // The record holds at most its 800 bytes; a longer value is refused
    // rather than written past it.
    if (length > int32_t(sizeof out->bytes)) {
        VM_Error("Player preferences take %d bytes, more than the %d allowed.", length, int32_t(sizeof out->bytes));
        return false;
    }
    out->length = uint32_t(length);
    out->set = true;
    memcpy(out->bytes, buffer.m_pData, size_t(length));
    return true;
}

// Out must hold a valid value on entry, because its old content is freed first. It stays undefined
// when the record is unset, empty or has an impossible length.
void Rollback_DeserializePrefs(const RollbackPrefsRecord& record, RValue* out) {
    RValue_Free(out);
    *out = RValue_MakeUndefined();
    if (!record.set || record.length == 0 || record.length > sizeof record.bytes) return;
    IBuffer buffer;
    buffer.InitFromMemory(const_cast<uint8_t*>(record.bytes), int32_t(record.length), BUFFER_FIXED, 1, false);
    RollbackReader reader({});
    reader.ReadValue(&buffer, nullptr, nullptr, out);
}

// Does nothing without both a session and preferences set earlier. The first player the session
// refuses raises the error and ends the loop.
void Rollback_HandPrefsToSession(int32_t players) {
    RollbackGameState& st = St();
    if (!st.localPrefs.set || !st.session) return;
    const RollbackPrefsRecord& local = st.localPrefs;
    for (int32_t i = 0; i < players; ++i) {
        // A sync test plays all players from one machine, so the same local record is set for each
        // player index.
        const int32_t status = st.sessionType == kRollbackTypeSyncTest
                                   ? st.session->SetPlayerPrefsFor(local.bytes, int32_t(local.length), i)
                                   : st.session->SetPlayerPrefs(local.bytes, int32_t(local.length));
        if (status != kRollbackOk) {
            VM_Error("rollback_create_game failed to set the default player preferences.");
            return;
        }
    }
}

void Rollback_OnPrefsEvent(const RollbackEvent& event, ScriptObject* param) {
    RollbackPrefsRecord record;
    const int32_t length = event.payload.second;
    // The length comes with the event, so it is checked before the copy; a bad one leaves the
    // stored record alone and adds no "preferences" member. Length 0 is accepted and reads back as
    // undefined.
    if (length < 0 || length > int32_t(sizeof record.bytes)) return;
    record.length = uint32_t(length);
    record.set = true;
    memcpy(record.bytes, event.payload.bytes, size_t(length));
    RValue value = RValue_MakeUndefined();
    Rollback_DeserializePrefs(record, &value);
    ScriptObject_AddMemberValue(param, "preferences", &value, 0);
    RValue_Free(&value);
    // Kept in serialised form and decoded afresh at each use, by player object creation and by
    // rollback_get_player_prefs.
    St().prefs[event.payload.first] = record;
}

void F_RollbackUsePlayerPrefs(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    *result = RValue_MakeUndefined();
    RollbackGameState& st = St();
    if (st.created)
        return VM_Error("rollback_use_player_prefs must be called before rollback_create_game and rollback_join_game.");
    st.usePrefs = true;
    // Without an argument preferences are switched on but localPrefs stays as it was, so there may
    // be nothing to hand over when the session is made.
    if (argc >= 1) Rollback_SerializePrefs(&args[0], &st.localPrefs);
}

void F_RollbackSetPlayerPrefs(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    *result = RValue_MakeUndefined();
    RollbackGameState& st = St();
    if (!PrefsInUse("rollback_set_player_prefs")) return;
    if (st.gameStarted) return VM_Error("rollback_set_player_prefs has to be called before rollback_start_game.");
    RollbackPrefsRecord record;
    RValue none = RValue_MakeUndefined();
    // A missing argument is stored as a serialised undefined, which still counts as set.
    if (!Rollback_SerializePrefs(argc >= 1 ? &args[0] : &none, &record)) return;
    // With no session, or a network session that event 1009 has not yet marked connected, the
    // record waits in localPrefs.
    if (!st.session || (st.sessionType == kRollbackTypeNetwork && !st.connected)) {
        st.localPrefs = record;
        return;
    }
    // This path leaves the prefs map alone; the stored value changes when the preferences event
    // arrives.
    if (st.session->SetPlayerPrefs(record.bytes, int32_t(record.length)) != kRollbackOk)
        VM_Error("rollback_set_player_prefs failed to set the preferences.");
}

void F_RollbackGetPlayerPrefs(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    *result = RValue_MakeUndefined();
    RollbackGameState& st = St();
    if (!PrefsInUse("rollback_get_player_prefs")) return;
    // A missing or undefined argument asks for the local player.
    const int32_t player =
        argc >= 1 && RValue_Kind(&args[0]) != RVK_UNDEFINED ? Arg_ReadInt32(args, 0) : st.localPlayer;
    // Before the connection the map has no answer for the local player yet, so the waiting record
    // is returned. Otherwise a player without a record gives undefined, not an error.
    if (st.sessionType == kRollbackTypeNetwork && !st.connected && player == st.localPlayer && st.localPrefs.set)
        return Rollback_DeserializePrefs(st.localPrefs, result);
    auto found = st.prefs.find(player);
    if (found != st.prefs.end() && found->second.set) Rollback_DeserializePrefs(found->second, result);
}
