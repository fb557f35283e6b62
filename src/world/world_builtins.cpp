/*
 * Implements the built-in functions that scripts call to query and run scripts, edit timelines,
 * read and change objects, and raise events. Each function reads its arguments with the Arg_
 * readers, looks the index up in the script, timeline or object table and stores its answer in
 * result. The two script_execute functions share CalledIndex, CallBuiltin and CallScript, which
 * choose between a built-in and a script by the function id. kWorldBuiltins ties the functions to
 * their names and argument counts, and WorldBuiltins_Table hands that table out.
 */
#include "world/world_builtins.h"

#include <algorithm>
#include <vector>

#include "value/arg_readers.h"
#include "value/runtime_error.h"
#include "value/rvalue.h"
#include "value/script_method.h"
#include "value/shared_array.h"
#include "value/shared_string.h"
#include "value/value_semantics.h"
#include "vm/scripts.h"
#include "vm/type_builtins.h"
#include "world/event_dispatch.h"
#include "world/object_table.h"
#include "world/timeline.h"

namespace {

// Function ids below this are built-ins and ids from it on are scripts, so id 100005 is the script
// numbered 5.
constexpr int32_t kFirstScriptId = 100000;
// Check value for Arg_ReadRefBounded in calls that must accept an index outside the table, such as
// the exists and get_name functions, which have an answer of their own for it.
constexpr uint32_t kQuiet = 1;

void SetReal(RValue* result, double value) { *result = RValue_MakeReal(value); }

// Gives null for anything but a struct value whose object is a method, so callers can go on to
// read the argument as a reference.
ScriptObject* MethodOf(const RValue* v) {
    return RValue_Kind(v) == RVK_STRUCT && v->obj && v->obj->m_Kind == OBJKIND_METHOD ? v->obj : nullptr;
}

// The function id of script_execute's first argument: a method's, else a
// script reference read without a range check.
int32_t CalledIndex(RValue* args) {
    if (ScriptObject* method = MethodOf(&args[0])) return Method_GetIndex(method);
    return Arg_ReadRefBounded(args, 0, REFID_SCRIPT, Script_Count(), nullptr, kQuiet, 0);
}

// The upper test against Function_Count matters too: ids between the last built-in and
// kFirstScriptId belong to nothing, and Function_Get must not be asked for them.
bool IsBuiltinIndex(int32_t index) { return index >= 0 && index < kFirstScriptId && index < Function_Count(); }

// Calls a built-in as the running one.
void CallBuiltin(int32_t index, RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args) {
    const BuiltinFunction* callee = Function_Get(index);
    struct Running {
        // Saved when running is declared, so this must stay ahead of the assignment below;
        // otherwise the callee itself would be saved. The destructor puts the caller back on every
        // way out, an exception included.
        const BuiltinFunction* saved = g_CurrentBuiltin;
        ~Running() { g_CurrentBuiltin = saved; }
    } running;
    g_CurrentBuiltin = callee;
    callee->function(result, self, other, argc, args);
}

// Runs script id `index` (which exists) and makes its value the result.
void CallScript(int32_t index, RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args) {
    struct Local {
        // Starts as 0, so a script that stores no value gives 0. The result is written only after
        // the script has finished, and the destructor releases the local value even when the run
        // is cut short.
        RValue value = RValue_MakeReal(0);
        ~Local() { RValue_Free(&value); }
    } local;
    Script_Perform(index, self, other, argc, &local.value, args);
    RValue_Assign(result, &local.value);
}

// Copies of argument values, released on every way out.
struct ArgumentCopies {
    std::vector<RValue> values;
    explicit ArgumentCopies(const RValue* source, int32_t count) : values(static_cast<size_t>(count)) {
        for (int32_t i = 0; i < count; ++i) {
            // Each slot holds a valid undefined value before RValue_Assign writes over it.
            values[i] = g_undefinedRV;
            RValue_Assign(&values[i], &source[i]);
        }
    }
    ~ArgumentCopies() {
        for (RValue& v : values) RValue_Free(&v);
    }
    ArgumentCopies(const ArgumentCopies&) = delete;
    ArgumentCopies& operator=(const ArgumentCopies&) = delete;
};

// ---- scripts --------------------------------------------------------------------------------

void F_ScriptExists(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    const int32_t index = Arg_ReadRefBounded(args, 0, REFID_SCRIPT, Script_Count(), nullptr, kQuiet, 0);
    SetReal(result, Script_Exists(index) ? 1 : 0);
}

void F_ScriptGetName(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    if (ScriptObject* object = MethodOf(&args[0])) {
        auto* method = static_cast<ScriptMethod*>(object);
        // A method without a name of its own takes its script's name on first request and keeps
        // it. When there is no script either, the result is an empty string.
        if (!method->m_pName && method->m_pScript) method->m_pName = method->m_pScript->name;
        RValue_SetString(result, method->m_pName ? method->m_pName : "");
        return;
    }
    const int32_t index = Arg_ReadRefBounded(args, 0, REFID_SCRIPT, Script_Count(), nullptr, kQuiet, 0);
    const char* name = "<unknown>";
    // Negative ids give "<undefined>", ids from 100000 on are looked up as scripts, and lower ones
    // as built-ins. An id past the last built-in but below 100000 keeps "<unknown>".
    if (index < 0) name = "<undefined>";
    else if (index >= kFirstScriptId) name = Script_GetName(index);
    else if (index < Function_Count()) name = Function_Get(index)->name;
    RValue_SetString(result, name);
}

void F_ScriptExecute(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args) {
    const int32_t index = CalledIndex(args);
    // The first argument is the function itself, so script_execute(f, 1, 2) has argc 3 and passes
    // 2 values, starting at args + 1.
    const int32_t passed = argc > 1 ? argc - 1 : 0;
    if (IsBuiltinIndex(index)) return CallBuiltin(index, result, self, other, passed, args + 1);
    // Script_Exists gets the number without the offset, so id 100005 is tested as 5, while
    // CallScript takes the full id. The first test also catches negative ids and those that belong
    // to no built-in.
    if (index < kFirstScriptId || !Script_Exists(index - kFirstScriptId))
        return VM_Error("Trying to execute non-existing script.");
    CallScript(index, result, self, other, passed, args + 1);
}

void F_ScriptExecuteExt(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args) {
    // With only the function given, these stay null and 0 and the call is made without arguments.
    const RValue* elements = nullptr;
    int32_t count = 0;
    if (argc >= 2) {
        if (RValue_Kind(&args[1]) != RVK_ARRAY) return VM_Error("script_execute_ext : argument 2 is not an array");
        SharedArray* array = args[1].array;
        const int32_t length = array ? array->length : 0;
        int32_t offset = 0;
        if (argc >= 3) {
            offset = Arg_ReadInt32(args, 2);
            // An offset equal to the length is allowed and passes no arguments. A null array
            // counts as length 0, so only offset 0 fits it.
            if (offset < 0 || offset > length) return VM_Error("array base offset %d is out of range 0..%d", offset, length);
        }
        count = length - offset;
        // A negative num_args passes no arguments.
        if (argc >= 4) count = std::clamp(Arg_ReadInt32(args, 3), 0, count);
        elements = count > 0 ? array->elements + offset : nullptr;
    }
    const int32_t index = CalledIndex(args);
    // The called code may change or drop the array while it runs, so it gets copies instead of
    // pointers into the array. They live until the call has returned.
    ArgumentCopies copies(elements, count);
    if (IsBuiltinIndex(index)) return CallBuiltin(index, result, self, other, count, copies.values.data());
    if (index < kFirstScriptId || !Script_Exists(index - kFirstScriptId))
        return VM_Error("Trying to execute non-existing script.");
    CallScript(index, result, self, other, count, copies.values.data());
}

// ---- timelines --------------------------------------------------------------------------------

int32_t TimelineArg(RValue* args, int32_t position, uint32_t check = 0) {
    return Arg_ReadRefBounded(args, position, REFID_TIMELINE, TimeLine_TableSize(), nullptr, check, 0);
}

void F_TimelineExists(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    SetReal(result, TimeLine_Exists(TimelineArg(args, 0, kQuiet)) ? 1 : 0);
}

void F_TimelineGetName(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    RValue_SetString(result, TimeLine_GetName(TimelineArg(args, 0, kQuiet)));
}

void F_TimelineAdd(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue*) {
    *result = RValue_MakeRef(REFID_TIMELINE, TimeLine_Add());
}

void F_TimelineDelete(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    const int32_t index = TimelineArg(args, 0);
    // Set before the existence test, so the result is already 0 when the error is raised, and
    // becomes 1 only after the deletion.
    SetReal(result, 0);
    if (!TimeLine_Exists(index)) return VM_Error("Trying to delete non-existing timeline.");
    TimeLine_Delete(index);
    SetReal(result, 1);
}

void F_TimelineMomentClear(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    const int32_t index = TimelineArg(args, 0);
    // The step is read before the timeline is looked up, so the argument is converted even when
    // the timeline is absent. A missing timeline is then ignored without an error.
    const int32_t step = Arg_ReadInt32(args, 1);
    if (CTimeLine* timeline = TimeLine_Get(index)) timeline->ClearMoment(step);
}

void F_TimelineClear(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    if (CTimeLine* timeline = TimeLine_Get(TimelineArg(args, 0))) timeline->Clear();
}

void F_TimelineSize(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    const CTimeLine* timeline = TimeLine_Get(TimelineArg(args, 0));
    // A missing timeline gives -1, which keeps it apart from an empty one with 0 moments.
    SetReal(result, timeline ? timeline->GetMomentCount() : -1);
}

void F_TimelineMaxMoment(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    const CTimeLine* timeline = TimeLine_Get(TimelineArg(args, 0));
    // This is the time of the last moment in the list: times 0, 30 and 60 give 60. An empty
    // timeline asks for moment -1, which lies outside the moments and gives 0; a missing timeline
    // gives -1.
    SetReal(result, timeline ? timeline->GetMomentTime(timeline->GetMomentCount() - 1) : -1);
}

void F_TimelineMomentAddScript(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    CTimeLine* timeline = TimeLine_Get(TimelineArg(args, 0));
    if (!timeline) return;
    const int32_t step = Arg_ReadInt32(args, 1);
    // The third argument may be a callable value, whose function id is taken, or a plain number
    // that is used as the id.
    const int32_t script = JS_IsCallable(&args[2]) ? Method_GetIndex(args[2].obj) : Arg_ReadInt32(args, 2);
    // The two cases are needed because InsertMomentScript leaves an existing moment of that time
    // alone. Adding at a step that has a moment therefore replaces what it runs, and the number of
    // moments stays the same.
    if (timeline->FindMomentExact(step) < 0) timeline->InsertMomentScript(step, script);
    else timeline->SetMomentScript(step, script);
}

// ---- objects -----------------------------------------------------------------------------------

int32_t ObjectArg(RValue* args, int32_t position, uint32_t check = 0) {
    return Arg_ReadRefBounded(args, position, REFID_OBJECT, g_ObjectCount, nullptr, check, 0);
}

void F_ObjectExists(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    *result = RValue_MakeBool(Object_Exists(ObjectArg(args, 0, kQuiet)));
}

void F_ObjectGetName(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    const char* name = Object_GetName(ObjectArg(args, 0, kQuiet));
    // The name may be null, and is then given as an empty string.
    RValue_SetString(result, name ? name : "");
}

// One body for several getters: the member pointer in the template argument picks the field, so
// the table can list the sprite, mask and parent versions as separate functions. An absent object
// gives -1.
template <int32_t CObject::*Field>
void F_ObjectGetIndexField(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    const CObject* object = Object_Get(ObjectArg(args, 0));
    SetReal(result, object ? object->*Field : -1);
}

// Gives 1 when the flag is set, and 0 both for a clear flag and for an absent object.
template <uint32_t Flag>
void F_ObjectGetFlag(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    const CObject* object = Object_Get(ObjectArg(args, 0));
    SetReal(result, object && (object->flags & Flag) ? 1 : 0);
}

void F_ObjectGetPhysics(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    const CObject* object = Object_Get(ObjectArg(args, 0));
    SetReal(result, object && object->usesPhysics ? 1 : 0);
}

void F_ObjectIsAncestor(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    // The 0 is set first, as the answer for an absent object. In that case the second argument is
    // not read at all.
    SetReal(result, 0);
    const CObject* object = Object_Get(ObjectArg(args, 0));
    if (!object) return;
    const int32_t ancestor = ObjectArg(args, 1);
    SetReal(result, Object_InheritsFrom(object, ancestor) ? 1 : 0);
}

// The value is stored in the object's own record just as it was read. Both arguments are read
// before the object is tested, and an absent object leaves nothing changed.
template <int32_t CObject::*Field>
void F_ObjectSetIndexField(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    CObject* object = Object_Get(ObjectArg(args, 0));
    const int32_t value = Arg_ReadInt32(args, 1);
    if (object) object->*Field = value;
}

template <uint32_t Flag>
void F_ObjectSetFlag(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    CObject* object = Object_Get(ObjectArg(args, 0));
    const bool on = Arg_ReadBool(args, 1);
    if (!object) return;
    // Only the bits of Flag change; the other flags share this word and must be kept.
    if (on) object->flags |= Flag;
    else object->flags &= ~Flag;
}

// ---- events --------------------------------------------------------------------------------------

void F_EventInherited(RValue*, ScriptObject* self, ScriptObject* other, int32_t, RValue*) {
    // The search starts from the object whose code is running, not from the object of self. When C
    // inherits from B and B from A, a call in B's code must go on to A; starting from self, a C,
    // would run B again without end.
    const CObject* running = Object_Get(g_CurrentEvent.objectIndex);
    if (!running) return VM_Error("Attempt to dispatch event on non-instance object");
    // Type and number are those of the event in progress, so the parent runs the same event on the
    // same self and other.
    Event_PerformObject(self, other, running->parentIndex, g_CurrentEvent.type, g_CurrentEvent.number);
}

void F_EventPerform(RValue*, ScriptObject* self, ScriptObject* other, int32_t, RValue* args) {
    const int32_t type = Arg_ReadInt32(args, 0);
    const int32_t number = Arg_ReadInt32(args, 1);
    Event_Perform(self, other, type, number);
}

void F_EventUser(RValue*, ScriptObject* self, ScriptObject* other, int32_t, RValue* args) {
    const int32_t number = Arg_ReadInt32(args, 0);
    // The argument counts from 0, and kOtherUserFirst moves it to the place where the user events
    // begin among the Other events.
    Event_Perform(self, other, EV_OTHER, number + kOtherUserFirst);
}

void F_EventPerformObject(RValue*, ScriptObject* self, ScriptObject* other, int32_t, RValue* args) {
    // The object is read as a plain integer, without the range check of ObjectArg. The event runs
    // with the caller's self and other, and only the object whose event is looked up differs.
    const int32_t object = Arg_ReadInt32(args, 0);
    const int32_t type = Arg_ReadInt32(args, 1);
    const int32_t number = Arg_ReadInt32(args, 2);
    Event_PerformObject(self, other, object, type, number);
}

// The last column is the number of arguments, or -1 for a varying number. Functions with a fixed
// count index args without looking at argc, so the count must cover the highest index they read:
// F_TimelineMomentAddScript reads args[2] and needs 3.
const BuiltinFunction kWorldBuiltins[] = {
    {"script_exists", F_ScriptExists, 1},
    {"script_get_name", F_ScriptGetName, 1},
    {"script_execute", F_ScriptExecute, -1},
    {"script_execute_ext", F_ScriptExecuteExt, -1},
    {"timeline_exists", F_TimelineExists, 1},
    {"timeline_get_name", F_TimelineGetName, 1},
    {"timeline_add", F_TimelineAdd, 0},
    {"timeline_delete", F_TimelineDelete, 1},
    {"timeline_moment_clear", F_TimelineMomentClear, 2},
    {"timeline_clear", F_TimelineClear, 1},
    {"timeline_moment_add_script", F_TimelineMomentAddScript, 3},
    {"timeline_size", F_TimelineSize, 1},
    {"timeline_max_moment", F_TimelineMaxMoment, 1},
    {"object_exists", F_ObjectExists, 1},
    {"object_get_name", F_ObjectGetName, 1},
    {"object_get_sprite", F_ObjectGetIndexField<&CObject::spriteIndex>, 1},
    {"object_get_solid", F_ObjectGetFlag<OBJECT_SOLID>, 1},
    {"object_get_visible", F_ObjectGetFlag<OBJECT_VISIBLE>, 1},
    {"object_get_persistent", F_ObjectGetFlag<OBJECT_PERSISTENT>, 1},
    {"object_get_mask", F_ObjectGetIndexField<&CObject::maskIndex>, 1},
    {"object_get_parent", F_ObjectGetIndexField<&CObject::parentIndex>, 1},
    {"object_get_physics", F_ObjectGetPhysics, 1},
    {"object_is_ancestor", F_ObjectIsAncestor, 2},
    {"object_set_sprite", F_ObjectSetIndexField<&CObject::spriteIndex>, 2},
    {"object_set_solid", F_ObjectSetFlag<OBJECT_SOLID>, 2},
    {"object_set_visible", F_ObjectSetFlag<OBJECT_VISIBLE>, 2},
    {"object_set_persistent", F_ObjectSetFlag<OBJECT_PERSISTENT>, 2},
    {"object_set_mask", F_ObjectSetIndexField<&CObject::maskIndex>, 2},
    {"event_inherited", F_EventInherited, 0},
    {"event_perform", F_EventPerform, 2},
    {"event_user", F_EventUser, 1},
    {"event_perform_object", F_EventPerformObject, 3},
};

}  // namespace

// The table is static, so the pointer stays valid for the whole run and the caller must not free
// it.
const BuiltinFunction* WorldBuiltins_Table(int32_t* count) {
    *count = static_cast<int32_t>(std::size(kWorldBuiltins));
    return kWorldBuiltins;
}
