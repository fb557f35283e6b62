// The engine-wide built-in variables of the running call, the constants and
// the current room with its backgrounds and views; and the registration of
// every engine-wide variable in its fixed order.
#include <cstring>
#include <limits>
#include <type_traits>

#include "core/console.h"
#include "core/memory_manager.h"
#include "core/timing.h"
#include "value/arg_readers.h"
#include "value/runtime_error.h"
#include "value/shared_string.h"
#include "value/variable_slots.h"
#include "vm/builtin_variables_internal.h"
#include "vm/builtin_variables_services.h"

namespace {

// ---- arguments of the running call ----------------------------------------------------------

RValue* Arguments(int32_t* count) {
    *count = 0;
    // The hook may be unset, and it may return null after writing a count. Forcing the count to 0
    // in both cases lets callers test the count alone before they index the array.
    RValue* args = g_VarVM.arguments ? g_VarVM.arguments(count) : nullptr;
    if (!args) *count = 0;
    return args;
}

bool GV_ArgumentRelative(ScriptObject*, int32_t, RValue* out) { return Out_Flag(out, Error_CurrentEvent().relative); }

// Reads `argument[index]`. Outside a call the count is 0, so even index 0 raises the error. This
// is stricter than argument0 to argument15, which read as undefined when the call did not pass
// them.
bool GV_Argument(ScriptObject*, int32_t index, RValue* out) {
    int32_t count;
    RValue* args = Arguments(&count);
    if (index < 0 || index >= count) {
        VM_Error("illegal access of argument, argument is not provided to script");
        return false;
    }
    return Out_Copy(out, &args[index]);
}

// Writes argument n of the call; never past the arguments the call holds.
bool AssignArgument(ScriptObject* self, int32_t n, int32_t index, const RValue* value) {
    int32_t count;
    RValue* args = Arguments(&count);
    // Only the upper bound is tested, so callers must pass n >= 0: SV_Argument maps its index into
    // 0..15 and SV_ArgumentN uses a constant. A missing argument makes the write return false
    // without raising an error here.
    if (n >= count) return false;
    // The element index goes along with the value, so `argument0 = v` and `argument0[2] = v` share
    // this one path.
    Variable_AssignIndexed(&args[n], value, self, index);
    return true;
}

bool SV_Argument(ScriptObject* self, int32_t index, const RValue* value) {
    // Here the index selects the argument, so no element index is left to pass on and
    // kArrayIndexNone goes in its place. An index outside 0..15 selects argument 0.
    return AssignArgument(self, index >= 0 && index <= 15 ? index : 0, kArrayIndexNone, value);
}

// The getter behind argument0 to argument15. N selects the argument at compile time, and `index`
// is the element wanted inside it. In a call with two arguments, argument1 reads args[1] and
// argument2 yields undefined.
template <int N>
bool GV_ArgumentN(ScriptObject* self, int32_t index, RValue* out) {
    int32_t count;
    RValue* args = Arguments(&count);
    if (N >= count) return Out_Undefined(out);
    return Variable_IndexArray(out, &args[N], self, index, false, false);
}
// The counterpart of GV_ArgumentN: N is the argument, and `index` is the element to write inside
// it.
template <int N>
bool SV_ArgumentN(ScriptObject* self, int32_t index, const RValue* value) {
    return AssignArgument(self, N, index, value);
}

bool GV_ArgumentCount(ScriptObject*, int32_t, RValue* out) {
    int32_t count;
    // Only the count matters here; it is 0 when no arguments are available.
    Arguments(&count);
    return Out_Real(out, count);
}

// ---- constants ------------------------------------------------------------------------------------

bool GV_DebugMode(ScriptObject*, int32_t, RValue* out) { return Out_Flag(out, (g_GameInfo.headerFlags & 1) == 0); }
// All address bits set, which keeps this value distinct from pointer_null.
bool GV_PointerInvalid(ScriptObject*, int32_t, RValue* out) {
    Out_Set(out, RValue_MakePtr(reinterpret_cast<void*>(intptr_t(-1))));
    return true;
}
bool GV_PointerNull(ScriptObject*, int32_t, RValue* out) {
    Out_Set(out, RValue_MakePtr(nullptr));
    return true;
}
bool GV_Undefined(ScriptObject*, int32_t, RValue* out) { return Out_Undefined(out); }
bool GV_NaN(ScriptObject*, int32_t, RValue* out) {
    // MakeReal gives the value its number kind; the next line then replaces the payload through
    // i64, which shares storage with the real. The pattern has all exponent bits and the top
    // mantissa bit set, which is a quiet NaN with a clear sign, so the bits are the same on each
    // read.
    RValue v = RValue_MakeReal(0);
    v.i64 = 0x7FF8000000000000LL;
    Out_Set(out, v);
    return true;
}
bool GV_Infinity(ScriptObject*, int32_t, RValue* out) { return Out_Real(out, std::numeric_limits<double>::infinity()); }

// ---- the current room ------------------------------------------------------------------------------

RoomScriptFields* Room() { return g_VarRoom.currentRoom ? g_VarRoom.currentRoom() : nullptr; }

// Yields a room reference with index -1 when no room is current.
bool GV_Room(ScriptObject*, int32_t, RValue* out) {
    RoomScriptFields* room = Room();
    return Out_Ref(out, REFID_ROOM, room ? room->index : -1);
}
// Assigning `room` stores nothing here. The target goes to the roomGoto hook with the current
// transition kind, and a later read reports whatever room the currentRoom hook then returns.
// Without a roomGoto hook the assignment has no effect, yet still returns true.
bool SV_Room(ScriptObject*, int32_t, const RValue* value) {
    int32_t target = Arg_ReadInt32(value, 0);
    if (g_VarRoom.roomGoto) g_VarRoom.roomGoto(target, g_GameScore.transitionKind);
    return true;
}
bool GV_RoomFirst(ScriptObject*, int32_t, RValue* out) {
    return Out_Ref(out, REFID_ROOM, g_VarRoom.roomFirst ? g_VarRoom.roomFirst() : -1);
}
bool GV_RoomLast(ScriptObject*, int32_t, RValue* out) {
    return Out_Ref(out, REFID_ROOM, g_VarRoom.roomLast ? g_VarRoom.roomLast() : -1);
}

bool GV_TransitionKind(ScriptObject*, int32_t, RValue* out) { return Out_Real(out, g_GameScore.transitionKind); }
// Whatever is assigned, the kind is 0 afterwards, so a read gives 0 and SV_Room passes 0 on to the
// room change. Each assignment also prints the message.
bool SV_TransitionKind(ScriptObject*, int32_t, const RValue* value) {
    g_GameScore.transitionKind = Var_Round(value);
    g_DebugConsole->Output(
        "BUG: Room transitions don't function well - setting to 0 - look at Variable_BuiltIn SV_TransitionKind() .\n");
    g_GameScore.transitionKind = 0;
    return true;
}
bool GV_TransitionSteps(ScriptObject*, int32_t, RValue* out) { return Out_Real(out, 0); }
// Accepts the assignment and drops the value, which matches the getter's constant 0.
bool SV_TransitionSteps(ScriptObject*, int32_t, const RValue*) { return true; }

// A room field read as a number (-1 with no room) and set from a rounded
// value or a flag.
template <typename T, T RoomScriptFields::*Field>
bool GV_RoomField(ScriptObject*, int32_t, RValue* out) {
    RoomScriptFields* room = Room();
    return Out_Real(out, room ? double(room->*Field) : -1.0);
}
// T selects the conversion: bool fields take a flag, the others a rounded number. The value is
// converted before the room is looked up, so a conversion takes place even when there is no room
// to receive it.
template <typename T, T RoomScriptFields::*Field>
bool SV_RoomField(ScriptObject*, int32_t, const RValue* value) {
    T v;
    if constexpr (std::is_same_v<T, bool>)
        v = Var_Flag(value);
    else
        v = Var_Round(value);
    if (RoomScriptFields* room = Room()) room->*Field = v;
    return true;
}

bool GV_RoomCaption(ScriptObject*, int32_t, RValue* out) {
    RoomScriptFields* room = Room();
    return Out_String(out, room ? room->caption : "");
}
// The room owns its caption as a MemoryManager block. The old block is freed and the new text
// duplicated with the same allocator, so the next assignment can free it in turn. A value that is
// not a string leaves the caption null. Without a room nothing is touched.
bool SV_RoomCaption(ScriptObject*, int32_t, const RValue* value) {
    RoomScriptFields* room = Room();
    if (!room) return true;
    MemoryManager::Free(room->caption);
    const char* text = RValue_Kind(value) == RVK_STRING ? SharedString_Text(value->str) : nullptr;
    room->caption = text ? MemoryManager::StrDup(text) : nullptr;
    return true;
}

// May be null. room_speed then reads as 30, and a valid assignment is accepted but not stored.
FrameTimer* GameTimer() { return g_GameInfo.frameTimer; }
bool GV_RoomSpeed(ScriptObject*, int32_t, RValue* out) { return Out_Real(out, GameTimer() ? GameTimer()->GetFPS() : 30.0); }
bool SV_RoomSpeed(ScriptObject*, int32_t, const RValue* value) {
    double speed = Var_Real(value);
    // The check uses the rounded value while SetFPS gets the exact one. So 59.94 is kept as it is,
    // but 0.4 rounds to 0 and is rejected with the error, even when there is no timer.
    if (Round32(speed) <= 0) {
        VM_Error("Trying to set the room speed to a value <= 0.");
        return false;
    }
    if (GameTimer()) GameTimer()->SetFPS(speed);
    return true;
}

// Visits the room's instance list with a lambda (false stops).
template <typename Fn>
void ForEachRoomInstance(Fn&& fn) {
    if (!g_VarRoom.forEachRoomInstance) return;
    // The hook takes a plain function pointer, so the lambda here captures nothing and gets the
    // caller's `fn` back through the context pointer. `fn` is held by reference and usually lives
    // on the caller's stack, so the hook must finish its visits before it returns and must not
    // keep the pointer.
    g_VarRoom.forEachRoomInstance([](Instance* inst, void* context) { return (*static_cast<Fn*>(context))(inst); },
                                  &fn);
}

// Counts by walking the whole list, so each read costs time in proportion to the number of
// instances. Without a room the result is -1, which differs from 0 for an empty room.
bool GV_InstanceCount(ScriptObject*, int32_t, RValue* out) {
    if (!Room()) return Out_Real(out, -1);
    int32_t count = 0;
    // The comma expression counts the instance, then returns true so that the walk goes on.
    ForEachRoomInstance([&](Instance*) { return ++count, true; });
    return Out_Real(out, count);
}
// Finds the index-th instance by walking the room's list, so a script loop over instance_id
// repeats the walk for each element. The result is -4 when there is no room, when the index is
// negative or when it lies past the end.
bool GV_InstanceId(ScriptObject*, int32_t index, RValue* out) {
    int32_t id = -4;
    if (Room() && index >= 0) {
        int32_t n = 0;
        ForEachRoomInstance([&](Instance* inst) {
            // For index 2 the visits with n = 0 and n = 1 are skipped; the third visit stores the
            // id and returns false to end the walk.
            if (n++ < index) return true;
            id = inst->m_ID;
            return false;
        });
    }
    return Out_Real(out, id);
}

// The current view is engine-wide state, not a room field, but it is reported only while a room
// exists; otherwise the result is -1.
bool GV_ViewCurrent(ScriptObject*, int32_t, RValue* out) {
    return Out_Real(out, Room() ? g_EngineDisplay.viewCurrent : -1);
}

// ---- background and view slots ----------------------------------------------------------------------

template <typename Slot>
Slot* SlotOf(int32_t index) {
    // Shared lookup for the background and view variables. The slot type selects the array at
    // compile time. There is no bounds check here, so the subscript relies on SlotIndex for its
    // range. Null means no current room, and callers have to test for it.
    RoomScriptFields* room = Room();
    if (!room) return nullptr;
    if constexpr (std::is_same_v<Slot, RoomBackgroundSlot>)
        return &room->backgrounds[SlotIndex(index)];
    else
        return &room->views[SlotIndex(index)];
}

void MarkViewChanged() {
    if (g_VarGraphics.markViewChanged) g_VarGraphics.markViewChanged();
}

// Byte fields are flags, int32 fields rounded, float fields stored as they are.
template <typename T>
T SlotValue(const RValue* value) {
    // Flags are normalised to exactly 0 or 1. The float branch loses precision: 0.1 is narrowed
    // when stored and reads back as about 0.1000000015, so scripts should not expect an exact
    // match after a round trip.
    if constexpr (std::is_same_v<T, uint8_t>)
        return Var_Flag(value) ? 1 : 0;
    else if constexpr (std::is_same_v<T, int32_t>)
        return Var_Round(value);
    else
        return static_cast<float>(Var_Real(value));
}

// One getter for plain slot fields: Slot selects backgrounds or views, and Field is the member to
// read, widened to a double. Without a room it yields -1, which a field can also hold, so -1 alone
// does not prove that no room is current.
template <typename Slot, typename T, T Slot::*Field>
bool GV_Slot(ScriptObject*, int32_t index, RValue* out) {
    Slot* slot = SlotOf<Slot>(index);
    return Out_Real(out, slot ? double(slot->*Field) : -1.0);
}
// The writing side of GV_Slot. MarksView is set in the table for the view rectangle, port and
// angle, so that those changes are announced through the markViewChanged hook. Visibility,
// borders, speeds, the followed object and the camera are stored without that notice.
template <typename Slot, typename T, T Slot::*Field, bool MarksView = false>
bool SV_Slot(ScriptObject*, int32_t index, const RValue* value) {
    T v = SlotValue<T>(value);
    if (Slot* slot = SlotOf<Slot>(index)) slot->*Field = v;
    // Comes after the store, so the hook finds the new value in place. It runs even when there was
    // no slot to write.
    if (MarksView) MarkViewChanged();
    return true;
}

// Width and height share one lookup, and the template flag selects which of the two is returned.
// The size comes from the graphics hook by the slot's background index, not from a field of the
// slot.
template <bool Height>
bool GV_BackgroundSize(ScriptObject*, int32_t index, RValue* out) {
    RoomBackgroundSlot* slot = SlotOf<RoomBackgroundSlot>(index);
    int32_t w = 0, h = 0;
    // The order of the tests matters: the slot is checked before its index is read, and the hook
    // before it is called. Both sizes are reset to 0 on failure because the hook could have
    // written one of them before returning false.
    if (!slot || !g_VarGraphics.backgroundSize || !g_VarGraphics.backgroundSize(slot->index, &w, &h)) w = h = 0;
    return Out_Real(out, Height ? h : w);
}

bool GV_ViewSurfaceId(ScriptObject*, int32_t index, RValue* out) {
    RoomViewSlot* view = SlotOf<RoomViewSlot>(index);
    return Out_Ref(out, REFID_SURFACE, view ? view->surfaceId : -1);
}
bool SV_ViewSurfaceId(ScriptObject*, int32_t index, const RValue* value) {
    // The id is read and checked as a surface reference before the slot is looked up, so this
    // happens even without a room, where the result is then dropped.
    int32_t id = Arg_ReadRefValidated(value, 0, REFID_SURFACE, g_VarGraphics.surfaceExists, 0, 0);
    if (RoomViewSlot* view = SlotOf<RoomViewSlot>(index)) view->surfaceId = id;
    return true;
}
// Gives 0 without a room, unlike the -1 of the other slot getters. Writes go through the generic
// SV_Slot, as the table shows.
bool GV_ViewCamera(ScriptObject*, int32_t index, RValue* out) {
    RoomViewSlot* view = SlotOf<RoomViewSlot>(index);
    return Out_Real(out, view ? view->cameraId : 0);
}

using B = RoomBackgroundSlot;
using V = RoomViewSlot;
using R = RoomScriptFields;

// Maps names to getters and setters; a null setter marks a variable with no write handler. The
// order of rows here has no effect, because registration follows kGlobalOrder. A new row therefore
// also needs its name in that list, or it is never registered. The color and colour spellings are
// separate rows over the same field, so a write through one shows in the other.
const BuiltinVariableRow kRoomRows[] = {
    {"argument_relative", GV_ArgumentRelative, nullptr},
    {"argument", GV_Argument, SV_Argument},
    {"argument0", GV_ArgumentN<0>, SV_ArgumentN<0>},
    {"argument1", GV_ArgumentN<1>, SV_ArgumentN<1>},
    {"argument2", GV_ArgumentN<2>, SV_ArgumentN<2>},
    {"argument3", GV_ArgumentN<3>, SV_ArgumentN<3>},
    {"argument4", GV_ArgumentN<4>, SV_ArgumentN<4>},
    {"argument5", GV_ArgumentN<5>, SV_ArgumentN<5>},
    {"argument6", GV_ArgumentN<6>, SV_ArgumentN<6>},
    {"argument7", GV_ArgumentN<7>, SV_ArgumentN<7>},
    {"argument8", GV_ArgumentN<8>, SV_ArgumentN<8>},
    {"argument9", GV_ArgumentN<9>, SV_ArgumentN<9>},
    {"argument10", GV_ArgumentN<10>, SV_ArgumentN<10>},
    {"argument11", GV_ArgumentN<11>, SV_ArgumentN<11>},
    {"argument12", GV_ArgumentN<12>, SV_ArgumentN<12>},
    {"argument13", GV_ArgumentN<13>, SV_ArgumentN<13>},
    {"argument14", GV_ArgumentN<14>, SV_ArgumentN<14>},
    {"argument15", GV_ArgumentN<15>, SV_ArgumentN<15>},
    {"argument_count", GV_ArgumentCount, nullptr},
    {"debug_mode", GV_DebugMode, nullptr},
    {"pointer_invalid", GV_PointerInvalid, nullptr},
    {"pointer_null", GV_PointerNull, nullptr},
    {"undefined", GV_Undefined, nullptr},
    {"NaN", GV_NaN, nullptr},
    {"infinity", GV_Infinity, nullptr},
    {"room", GV_Room, SV_Room},
    {"room_first", GV_RoomFirst, nullptr},
    {"room_last", GV_RoomLast, nullptr},
    {"transition_kind", GV_TransitionKind, SV_TransitionKind},
    {"transition_steps", GV_TransitionSteps, SV_TransitionSteps},
    {"instance_count", GV_InstanceCount, nullptr},
    {"instance_id", GV_InstanceId, nullptr},
    {"room_width", GV_RoomField<int32_t, &R::width>, SV_RoomField<int32_t, &R::width>},
    {"room_height", GV_RoomField<int32_t, &R::height>, SV_RoomField<int32_t, &R::height>},
    {"room_caption", GV_RoomCaption, SV_RoomCaption},
    {"room_speed", GV_RoomSpeed, SV_RoomSpeed},
    {"room_persistent", GV_RoomField<bool, &R::persistent>, SV_RoomField<bool, &R::persistent>},
    {"background_color", GV_RoomField<int32_t, &R::colour>, SV_RoomField<int32_t, &R::colour>},
    {"background_showcolor", GV_RoomField<bool, &R::showColour>, SV_RoomField<bool, &R::showColour>},
    {"background_colour", GV_RoomField<int32_t, &R::colour>, SV_RoomField<int32_t, &R::colour>},
    {"background_showcolour", GV_RoomField<bool, &R::showColour>, SV_RoomField<bool, &R::showColour>},
    {"background_visible", GV_Slot<B, uint8_t, &B::visible>, SV_Slot<B, uint8_t, &B::visible>},
    {"background_foreground", GV_Slot<B, uint8_t, &B::foreground>, SV_Slot<B, uint8_t, &B::foreground>},
    {"background_index", GV_Slot<B, int32_t, &B::index>, SV_Slot<B, int32_t, &B::index>},
    {"background_x", GV_Slot<B, float, &B::x>, SV_Slot<B, float, &B::x>},
    {"background_y", GV_Slot<B, float, &B::y>, SV_Slot<B, float, &B::y>},
    {"background_width", GV_BackgroundSize<false>, nullptr},
    {"background_height", GV_BackgroundSize<true>, nullptr},
    {"background_htiled", GV_Slot<B, uint8_t, &B::htiled>, SV_Slot<B, uint8_t, &B::htiled>},
    {"background_vtiled", GV_Slot<B, uint8_t, &B::vtiled>, SV_Slot<B, uint8_t, &B::vtiled>},
    {"background_xscale", GV_Slot<B, float, &B::xscale>, SV_Slot<B, float, &B::xscale>},
    {"background_yscale", GV_Slot<B, float, &B::yscale>, SV_Slot<B, float, &B::yscale>},
    {"background_hspeed", GV_Slot<B, float, &B::hspeed>, SV_Slot<B, float, &B::hspeed>},
    {"background_vspeed", GV_Slot<B, float, &B::vspeed>, SV_Slot<B, float, &B::vspeed>},
    {"background_blend", GV_Slot<B, int32_t, &B::blend>, SV_Slot<B, int32_t, &B::blend>},
    {"background_alpha", GV_Slot<B, float, &B::alpha>, SV_Slot<B, float, &B::alpha>},
    {"view_enabled", GV_RoomField<bool, &R::viewsEnabled>, SV_RoomField<bool, &R::viewsEnabled>},
    {"view_current", GV_ViewCurrent, nullptr},
    {"view_visible", GV_Slot<V, uint8_t, &V::visible>, SV_Slot<V, uint8_t, &V::visible>},
    {"view_xview", GV_Slot<V, float, &V::xview>, SV_Slot<V, float, &V::xview, true>},
    {"view_yview", GV_Slot<V, float, &V::yview>, SV_Slot<V, float, &V::yview, true>},
    {"view_wview", GV_Slot<V, float, &V::wview>, SV_Slot<V, float, &V::wview, true>},
    {"view_hview", GV_Slot<V, float, &V::hview>, SV_Slot<V, float, &V::hview, true>},
    {"view_xport", GV_Slot<V, int32_t, &V::xport>, SV_Slot<V, int32_t, &V::xport, true>},
    {"view_yport", GV_Slot<V, int32_t, &V::yport>, SV_Slot<V, int32_t, &V::yport, true>},
    {"view_wport", GV_Slot<V, int32_t, &V::wport>, SV_Slot<V, int32_t, &V::wport, true>},
    {"view_hport", GV_Slot<V, int32_t, &V::hport>, SV_Slot<V, int32_t, &V::hport, true>},
    {"view_angle", GV_Slot<V, float, &V::angle>, SV_Slot<V, float, &V::angle, true>},
    {"view_hborder", GV_Slot<V, int32_t, &V::hborder>, SV_Slot<V, int32_t, &V::hborder>},
    {"view_vborder", GV_Slot<V, int32_t, &V::vborder>, SV_Slot<V, int32_t, &V::vborder>},
    {"view_hspeed", GV_Slot<V, int32_t, &V::hspeed>, SV_Slot<V, int32_t, &V::hspeed>},
    {"view_vspeed", GV_Slot<V, int32_t, &V::vspeed>, SV_Slot<V, int32_t, &V::vspeed>},
    {"view_object", GV_Slot<V, int32_t, &V::object>, SV_Slot<V, int32_t, &V::object>},
    {"view_surface_id", GV_ViewSurfaceId, SV_ViewSurfaceId},
    {"view_camera", GV_ViewCamera, SV_Slot<V, int32_t, &V::cameraId>},
};

// The engine-wide variables in their fixed order.
const char* const kGlobalOrder[] = {
    "argument_relative", "argument", "argument0", "argument1", "argument2", "argument3", "argument4",
    "argument5", "argument6", "argument7", "argument8", "argument9", "argument10", "argument11", "argument12",
    "argument13", "argument14", "argument15", "argument_count", "debug_mode", "pointer_invalid", "pointer_null",
    "undefined", "NaN", "infinity", "room", "room_first", "room_last", "transition_kind", "transition_steps",
    "score", "lives", "health", "game_id", "game_display_name", "game_project_name", "game_save_id",
    "working_directory", "temp_directory", "cache_directory", "program_directory", "instance_count",
    "instance_id", "room_width", "room_height", "room_caption", "room_speed", "room_persistent",
    "background_color", "background_showcolor", "background_colour", "background_showcolour",
    "background_visible", "background_foreground", "background_index", "background_x", "background_y",
    "background_width", "background_height", "background_htiled", "background_vtiled", "background_xscale",
    "background_yscale", "background_hspeed", "background_vspeed", "background_blend", "background_alpha",
    "view_enabled", "view_current", "view_visible", "view_xview", "view_yview", "view_wview", "view_hview",
    "view_xport", "view_yport", "view_wport", "view_hport", "view_angle", "view_hborder", "view_vborder",
    "view_hspeed", "view_vspeed", "view_object", "view_surface_id", "view_camera", "mouse_x", "mouse_y",
    "mouse_button", "mouse_lastbutton", "keyboard_key", "keyboard_lastkey", "keyboard_lastchar",
    "keyboard_string", "cursor_sprite", "show_score", "show_lives", "show_health", "caption_score",
    "caption_lives", "caption_health", "fps", "fps_real", "current_time", "current_year", "current_month",
    "current_day", "current_weekday", "current_hour", "current_minute", "current_second", "event_type",
    "event_number", "event_object", "event_action", "error_occurred", "error_last", "application_surface",
    "font_texture_page_size", "audio_bus_main",
};

// Linear search by exact, case-sensitive name. The array reference lets the compiler deduce N, so
// no separate row count has to be kept in step with the table. Returns null when the name is
// absent.
template <int N>
const BuiltinVariableRow* FindRow(const BuiltinVariableRow (&rows)[N], const char* name) {
    for (const BuiltinVariableRow& row : rows)
        if (strcmp(row.name, name) == 0) return &row;
    return nullptr;
}

}  // namespace

// Registers the variables name by name in the order of kGlobalOrder, taking handlers from
// kRoomRows or from the engine rows defined elsewhere. Changing that list changes the order in
// which variables are added. The runner's hooks must be set before this is called, because they
// are read once here and null ones are skipped.
void Variable_BuiltIn_RegisterGlobal() {
    int32_t engineCount = 0;
    const BuiltinVariableRow* engineRows = GlobalVariables_EngineRows(&engineCount);
    for (const char* name : kGlobalOrder) {
        const BuiltinVariableRow* row = FindRow(kRoomRows, name);
        // The engine rows are searched only when the room table has no match, so a name present in
        // both takes its room handlers. The `!row` test also stops the loop at the first hit.
        for (int32_t i = 0; !row && i < engineCount; ++i)
            if (strcmp(engineRows[i].name, name) == 0) row = &engineRows[i];
        // A name found in neither table is passed over without a message, and the names after it
        // move up one place in the order of registration.
        if (row) Variable_BuiltIn_Add(row->name, row->getter, row->setter);
    }
    // These optional registrars run after the fixed list, so whatever they add cannot shift the
    // variables registered above. Each one may be null on its own.
    for (void (*registrar)() : {g_VarRunner.registerPlatformVariables, g_VarRunner.registerRollbackVariables,
                                g_VarRunner.registerWallpaperVariables})
        if (registrar) registrar();
}
