// Variables by name: globals, the members of instances and structs, member
// ids, member lists, struct_foreach and the static structs.
#include "vm/variable_builtins.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "value/arg_readers.h"
#include "value/gc_barrier.h"
#include "value/instance.h"
#include "value/instance_map.h"
#include "value/language_builtins.h"
#include "value/member_protocol.h"
#include "value/object_container.h"
#include "value/runtime_error.h"
#include "value/shared_array.h"
#include "value/shared_string.h"
#include "value/var_map.h"
#include "value/variable_names.h"
#include "value/variable_slots.h"
#include "vm/builtin_variables.h"
#include "vm/builtin_variables_services.h"
#include "vm/type_builtins.h"

namespace {

// Unset is a separate kind from undefined: the exists functions count a value that reads as unset
// as absent, while the get functions hand it to scripts as undefined.
bool IsUnset(const RValue* v) { return RValue_Kind(v) == RVK_UNSET; }

// Overwrites the result without releasing what it held, so the caller must have set it to a value
// that holds nothing, as F_StaticGet does on entry.
void SetStruct(RValue* result, ScriptObject* obj) {
    result->obj = obj;
    result->flags = 0;
    result->kind = RVK_STRUCT;
}

// Makes the result a copy of a value that was read; unset reads as undefined.
void TakeRead(RValue* result, RValue* read) {
    // Ownership moves instead of being counted twice: the result takes over the reference and read
    // is left undefined, so releasing read later cannot drop what the result now holds.
    if (IsUnset(read)) {
        RValue_Free(read);
        *read = g_undefinedRV;
    }
    *result = *read;
    *read = g_undefinedRV;
}

// The result becomes a member's value read from the target: undefined when
// the read fails or finds it unset.
void ResultFromMember(RValue* result, ScriptObject* target, int32_t id) {
    // On a failed read the result is not touched, so callers set it to undefined first. The local
    // is released even then, since the read may have put something in it.
    RValue v = g_undefinedRV;
    if (Variable_GetValue(target, id, kArrayIndexNone, &v, false, false))
        TakeRead(result, &v);
    else
        RValue_Free(&v);
}

// ---- targets and names ----------------------------------------------------------------------------

// The object a target argument designates: a struct value's object, else the
// first instance of the id; null when there is none.
ScriptObject* TargetOf(RValue* args, int32_t position, ScriptObject* self, ScriptObject* other) {
    // A struct value with a null object gives null here and does not fall through to the lookup by
    // id.
    if (RValue_Kind(&args[position]) == RVK_STRUCT) return args[position].obj;
    return Variable_FindFirstInstance(Arg_ReadInt32(args, position), self, other);
}

// The member id of a name already known: the built-in variable index, else
// the user variable id; -1 for an unknown name.
int32_t KnownId(const char* name) {
    // Built-in names are tried first, so they win over a user variable of the same name. This
    // lookup does not register an unknown name, which suits the functions that only ask, read or
    // remove.
    int32_t id = Variable_BuiltIn_Find(name);
    return id >= 0 ? id : Variable_FindId(name);
}

bool IsBuiltinName(const char* name) { return Variable_BuiltIn_Find(name) >= 0; }

// Reads a member into out (a value); false when absent or unset.
bool ReadMember(ScriptObject* obj, int32_t id, RValue* out) {
    // A false return can still leave an unset value in out, so the caller releases out in both
    // cases, as HasMember does.
    return Variable_GetValue(obj, id, kArrayIndexNone, out, false, false) && !IsUnset(out);
}

// The member test of the exists family.
bool HasMember(ScriptObject* obj, int32_t id) {
    // Instances are tested by a real read, which also lets built-in variables answer; a member
    // that reads as unset counts as missing.
    if (obj->m_Kind == OBJKIND_INSTANCE) {
        RValue v = g_undefinedRV;
        bool found = ReadMember(obj, id, &v);
        RValue_Free(&v);
        return found;
    }
    // Other objects are searched up their prototype chain, so members of the static struct count
    // as well. The limit of 65536 links ends the walk if the chain should ever form a loop.
    int32_t links = 0;
    for (ScriptObject* o = obj; o && links < 1 << 16; o = o->m_pPrototype, ++links) {
        if (o->m_pSlots) return true;
        if (ScriptObject_FindOwnVar(o, id)) return true;
    }
    return false;
}

// An instance with even one of these flags set is passed over by AnyInstanceHas.
constexpr uint32_t kInactiveFlags = INSTFLAG_DESTROYED | INSTFLAG_DEACTIVATED | INSTFLAG_AWAITING_DESTROY;

// Whether any active instance an id designates has the member.
bool AnyInstanceHas(int32_t target, int32_t id, ScriptObject* self, ScriptObject* other) {
    // Carries the id in and the answer out through the visitor's void pointer, because the lambda
    // below may not capture anything if it is to convert to a plain function pointer.
    struct Walk {
        int32_t id;
        bool found;
        bool Has(Instance* inst) const {
            return inst && !(inst->m_Instflags & kInactiveFlags) && HasMember(inst, id);
        }
    } walk{id, false};
    // The order of the tests sorts the target: -1 and -2 are self and other, values from
    // kFirstInstanceId up name one instance, -3 is every instance in the room, and what is left
    // from 0 up is an object index. Any other negative value, such as -5, gives false.
    if (target == -1 || target == -2) {
        ScriptObject* obj = target == -1 ? self : other;
        return obj && obj->m_Kind == OBJKIND_INSTANCE && walk.Has(static_cast<Instance*>(obj));
    }
    if (target >= kFirstInstanceId) return walk.Has(InstanceMap_Find(target));
    if (target != -3 && target < 0) return false;
    // found is overwritten at each visit, so the walk has to stop at the first hit, which
    // returning false asks for. If it went on, a later instance without the member would turn the
    // answer back to false.
    InstanceVisitor visit = [](Instance* inst, void* context) {
        auto* w = static_cast<Walk*>(context);
        w->found = w->Has(inst);
        return !w->found;
    };
    // The room hooks may be unset; then no instance is visited and the answer stays false.
    if (target == -3 && g_VarRoom.forEachRoomInstance) g_VarRoom.forEachRoomInstance(visit, &walk);
    if (target >= 0 && g_VarRoom.forEachObjectInstance) g_VarRoom.forEachObjectInstance(target, visit, &walk);
    return walk.found;
}

// The two name checks of the set family; false after the error.
bool NameAllowed(const char* name, const char* emptyMessage) {
    // Callers must return on false, since the error call may come back. Only a double @ is
    // refused: "@@x" raises the error, "@x" passes.
    if (!*name) {
        VM_Error("%s", emptyMessage);
        return false;
    }
    if (name[0] == '@' && name[1] == '@') {
        VM_Error("illegal to use internal names (names that start with @@)");
        return false;
    }
    return true;
}

// Shared by the plain setters and the post form, so script errors from struct_set and
// variable_instance_set carry this text too; the pre form has its own message.
constexpr const char* kEmptyNameMessage = "variable_struct_set: illegal to use empty names";

// ---- globals ------------------------------------------------------------------------------------------

void F_VariableGlobalExists(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    // Built-in names take part here, although variable_global_get gives undefined for them. An
    // unknown name has id -1 and skips the read.
    int32_t id = KnownId(Arg_ReadString(args, 0));
    RValue v = g_undefinedRV;
    bool exists = id >= 0 && Variable_GetGlobal(id, kArrayIndexNone, &v, false, false) && !IsUnset(&v);
    RValue_Free(&v);
    *result = RValue_MakeBool(exists);
}

void F_VariableGlobalGet(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    *result = g_undefinedRV;
    const char* name = Arg_ReadString(args, 0);
    // A built-in name is turned into -1 and so takes the same way out as an unknown one: the
    // result stays undefined.
    int32_t id = IsBuiltinName(name) ? -1 : Variable_FindId(name);
    if (id < 0) return;
    RValue v = g_undefinedRV;
    if (Variable_GetGlobal(id, kArrayIndexNone, &v, false, false))
        TakeRead(result, &v);
    else
        RValue_Free(&v);
}

void F_VariableGlobalSet(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    *result = g_undefinedRV;
    const char* name = Arg_ReadString(args, 0);
    // Writes to built-in names are dropped without an error. The test comes before
    // Variable_FindOrAdd, which registers a name that is new.
    if (IsBuiltinName(name)) return;
    Variable_SetGlobal(Variable_FindOrAdd(0, name), kArrayIndexNone, &args[1]);
}

// ---- members of instances and structs ----------------------------------------------------------------------

void F_VariableStructExists(RValue* result, ScriptObject* self, ScriptObject* other, int32_t, RValue* args) {
    *result = RValue_MakeBool(false);
    const char* name = Arg_ReadString(args, 1);
    int32_t id = KnownId(name);
    // A name that was never registered cannot belong to anything, so the target argument is not
    // even read.
    if (id < 0) return;
    if (RValue_Kind(&args[0]) == RVK_STRUCT) {
        *result = RValue_MakeBool(args[0].obj && HasMember(args[0].obj, id));
        return;
    }
    *result = RValue_MakeBool(AnyInstanceHas(Arg_ReadInt32(args, 0), id, self, other));
}

void F_VariableStructGet(RValue* result, ScriptObject* self, ScriptObject* other, int32_t, RValue* args) {
    *result = g_undefinedRV;
    ScriptObject* target = TargetOf(args, 0, self, other);
    int32_t id = KnownId(Arg_ReadString(args, 1));
    if (target && id >= 0) ResultFromMember(result, target, id);
}

void F_VariableStructSet(RValue* result, ScriptObject* self, ScriptObject* other, int32_t, RValue* args) {
    *result = g_undefinedRV;
    const char* name = Arg_ReadString(args, 1);
    // The name is checked before the target is looked up, so a bad name raises its error even when
    // there is no target. With no target the write is ignored and the name is not registered.
    if (!NameAllowed(name, kEmptyNameMessage)) return;
    if (ScriptObject* target = TargetOf(args, 0, self, other))
        Variable_SetValue(target, Variable_FindOrAdd(0, name), kArrayIndexNone, &args[2]);
}

// struct_set that also gives the value before (post) or the value assigned (pre).
template <bool Post>
void StructSetReturning(RValue* result, ScriptObject* self, ScriptObject* other, RValue* args) {
    *result = g_undefinedRV;
    const char* name = Arg_ReadString(args, 1);
    if (!NameAllowed(name, Post ? kEmptyNameMessage : "illegal to use empty names")) return;
    ScriptObject* target = TargetOf(args, 0, self, other);
    if (!target) return;
    int32_t id = Variable_FindOrAdd(0, name);
    // User variables outside the global object are reached through their cell, so the old value
    // can be copied and the new one assigned with one lookup. Built-in ids, which lie below
    // Variable_BuiltIn_Count(), and the global object leave cell null and go through the general
    // get and set.
    RValue* cell = nullptr;
    if (target != g_GlobalObject && id >= Variable_BuiltIn_Count())
        cell = target->m_pSlots ? ScriptObject_SlotCell(target, id) : ScriptObject_FindOrAllocVar(target, id);
    RValue before = g_undefinedRV;
    if (cell) {
        GCContextScope owner(target);
        // The old value must be copied, with its own reference, before the assignment below
        // replaces it.
        if (Post) ObjectModel_CopyValueRef(&before, cell);
        Variable_AssignIndexed(cell, &args[2], target, kArrayIndexNone);
    } else {
        if (Post) Variable_GetValue(target, id, kArrayIndexNone, &before, false, false);
        Variable_SetValue(target, id, kArrayIndexNone, &args[2]);
    }
    // The pre form returns the argument as passed and does not read the member again. An old value
    // that was unset comes back from the post form as undefined.
    if (Post)
        TakeRead(result, &before);
    else
        ObjectModel_CopyValueRef(result, &args[2]);
}

// Behaves like x++ where the pre form behaves like ++x: with a member at 5 and an argument of 6,
// this one returns 5 and the pre form 6.
void F_VariableStructSetPost(RValue* result, ScriptObject* self, ScriptObject* other, int32_t, RValue* args) {
    StructSetReturning<true>(result, self, other, args);
}
void F_VariableStructSetPre(RValue* result, ScriptObject* self, ScriptObject* other, int32_t, RValue* args) {
    StructSetReturning<false>(result, self, other, args);
}

void F_VariableStructRemove(RValue* result, ScriptObject* self, ScriptObject* other, int32_t, RValue* args) {
    *result = g_undefinedRV;
    ScriptObject* target = TargetOf(args, 0, self, other);
    int32_t id = KnownId(Arg_ReadString(args, 1));
    // A missing target or an unknown name makes the call do nothing, without an error.
    if (target && id >= 0) ScriptObject_RemoveMember(target, id);
}

// Gives -1 without a target and 0 for a target that has no member map yet. The count is the map's
// own and does not apply the name filter of F_VariableStructGetNames, so it can be larger than
// that array.
void F_VariableStructNamesCount(RValue* result, ScriptObject* self, ScriptObject* other, int32_t, RValue* args) {
    ScriptObject* target = TargetOf(args, 0, self, other);
    *result = RValue_MakeReal(!target ? -1 : target->m_pMembers ? target->m_pMembers->count : 0);
}

void F_VariableStructGetNames(RValue* result, ScriptObject* self, ScriptObject* other, int32_t, RValue* args) {
    ScriptObject* target = TargetOf(args, 0, self, other);
    // Names are gathered first so that the array is sized once. Entries without a name or whose
    // name starts with "<u" are left out; without a target the script gets an empty array, not
    // undefined.
    std::vector<const char*> names;
    if (target && target->m_pMembers) {
        target->m_pMembers->ForEach([&](int32_t id, RValue*) {
            const char* name = Variable_GetName(0, id);
            if (name && strncmp(name, "<u", 2) != 0) names.push_back(name);
        });
    }
    SharedArray* array = Array_Create();
    if (g_ArrayCopyOnWrite && !array->owner) array->owner = g_CurrentArrayOwner;
    Array_SetLength(array, int32_t(names.size()));
    // Elements are written in place, which relies on Array_SetLength having made room for all of
    // them.
    for (size_t i = 0; i < names.size(); ++i) {
        RValue_CreateString(&array->elements[i], names[i]);
        array->elements[i].flags = 0;
    }
    result->array = array;
    result->flags = 0;
    result->kind = RVK_ARRAY;
}

// ---- member ids --------------------------------------------------------------------------------------------------

void F_VariableGetHash(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    // The hash is the variable id itself, not a digest of the text. A new name is registered at
    // once, so its id can be used before any struct has such a member; "@@Dispose@@" gives -1 and
    // is not registered.
    const char* name = Arg_ReadString(args, 0);
    *result = RValue_MakeReal(strcmp(name, "@@Dispose@@") == 0 ? -1 : Variable_FindOrAdd(0, name));
}

void F_StructGetFromHash(RValue* result, ScriptObject* self, ScriptObject* other, int32_t, RValue* args) {
    *result = g_undefinedRV;
    ScriptObject* target = TargetOf(args, 0, self, other);
    int32_t id = Arg_ReadInt32(args, 1);
    // The id is used as given, with no name lookup, so it has to come from variable_get_hash.
    if (target) ResultFromMember(result, target, id);
}

void F_StructSetFromHash(RValue* result, ScriptObject* self, ScriptObject* other, int32_t, RValue* args) {
    *result = g_undefinedRV;
    ScriptObject* target = TargetOf(args, 0, self, other);
    int32_t id = Arg_ReadInt32(args, 1);
    if (target) Variable_SetValue(target, id, kArrayIndexNone, &args[2]);
}

// ---- struct_foreach ------------------------------------------------------------------------------------------------

// The name and value handed to the function, released after each call (also
// by an exception).
struct ForeachCall {
    RValue result = g_undefinedRV;
    RValue args[2] = {g_undefinedRV, g_undefinedRV};
    ~ForeachCall() { Clear(); }
    void Clear() {
        // Each value is set back to undefined after its release, so clearing again, as the
        // destructor does after the last step, releases nothing twice.
        for (RValue* v : {&result, &args[0], &args[1]}) {
            RValue_Free(v);
            *v = g_undefinedRV;
        }
    }
};

void F_StructForeach(RValue* result, ScriptObject* self, ScriptObject* other, int32_t, RValue* args) {
    *result = g_undefinedRV;
    if (args[0].kind != RVK_STRUCT || !args[0].obj) {
        VM_Error("struct_foreach :: argument 0 should be of type struct");
        return;
    }
    ScriptObject* obj = args[0].obj;
    // A null function ends the call with the result undefined and no member visited.
    const RValue* function = Arg_ReadCallable(args, 1, self, other);
    if (!function) return;
    RValue callee = g_undefinedRV;
    ObjectModel_CopyValueRef(&callee, function);  // the nursery copy lives only for the frame
    ForeachCall call;
    // Releases the callee on every way out, including the early return and an exception thrown by
    // the function.
    struct Release {
        RValue* v;
        ~Release() { RValue_Free(v); }
    } release{&callee};
    // The map is read afresh at every step: the function may add or remove members.
    for (int32_t k = 0; obj->m_pMembers && k < obj->m_pMembers->Capacity(); ++k) {
        // The reference points into the map's table, which the called function may reallocate, so
        // entry must not be used after Method_Call.
        const VarMapEntry& entry = obj->m_pMembers->entries[k];
        // Free places in the table are skipped; k counts places, not members, which is why the
        // loop runs to the capacity.
        if (entry.hash <= 0 || !entry.cell) continue;
        call.Clear();
        RValue_CreateString(&call.args[0], Variable_GetName(0, entry.id));
        call.args[0].flags = 0;
        // A copy with its own reference: the function may drop the member.
        ObjectModel_CopyValueRef(&call.args[1], entry.cell);
        // The function receives the name, then the value. Its return value is ignored and cannot
        // stop the loop; only unwinding does, and the destructors then release what is held.
        if (Method_Call(self, other, &call.result, &callee, 2, call.args) == VARCALL_UNWINDING) return;
    }
}

// ---- static structs ---------------------------------------------------------------------------------------------------

void F_StaticGet(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    *result = g_undefinedRV;
    const RValue* v = &args[0];
    // For a struct value the static struct is simply its prototype; without one the result stays
    // undefined.
    if (RValue_Kind(v) == RVK_STRUCT && v->obj && v->obj->m_Kind != OBJKIND_INSTANCE) {
        if (v->obj->m_pPrototype) SetStruct(result, v->obj->m_pPrototype);
        return;
    }
    // Otherwise the argument names a function, either as a reference whose payload holds the index
    // or as a plain number.
    int32_t function = RValue_Kind(v) == RVK_REF ? Ref_PayloadIndex(v->i64) : Arg_ReadInt32(args, 0);
    if (ScriptObject* statics = Script_GetStaticStruct(function)) SetStruct(result, statics);
}

void F_StaticSet(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    *result = g_undefinedRV;
    ScriptObject* obj = Arg_ReadStruct(args, 0);
    ScriptObject* statics = Arg_ReadStruct(args, 1);
    if (!obj) return;
    // Refuses a link that would close a loop. If A already has B as its prototype, static_set(B,
    // A) walks A, then B, meets obj and stops; static_set(A, A) fails at the first step.
    int32_t links = 0;
    for (ScriptObject* p = statics; p && links < 1 << 16; p = p->m_pPrototype, ++links) {
        if (p == obj) {
            VM_Error("static_set :: infinite loop detected, unable to set");
            return;
        }
    }
    // A null statics skips the loop above and clears the prototype.
    obj->m_pPrototype = statics;
    // The collector has to be told of the new reference from obj, or it could miss that statics is
    // still in use.
    GC_WriteBarrier(obj, statics);
}

// ---- variable_clone -------------------------------------------------------------------------------------------------------

void F_VariableClone(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    *result = g_undefinedRV;
    // The table registers this function with -1 arguments, so it has to check the count itself.
    if (argc < 1) return;
    int32_t depth = argc > 1 ? Arg_ReadInt32(args, 1) : kCloneDefaultDepth;
    // A negative depth counts as 0, at which arrays and plain structs are shared with the source
    // instead of copied. The upper limit is applied in Variable_Clone: a depth of 5000 becomes
    // 1024.
    Variable_Clone(&args[0], depth < 0 ? 0 : depth, result);
}

// Several script names share one function, so a change to F_VariableStructGet, for example, alters
// variable_instance_get, variable_struct_get and struct_get together.
const BuiltinFunction kVariableBuiltins[] = {
    {"variable_global_exists", F_VariableGlobalExists, 1},
    {"variable_global_get", F_VariableGlobalGet, 1},
    {"variable_global_set", F_VariableGlobalSet, 2},
    {"variable_instance_exists", F_VariableStructExists, 2},
    {"variable_instance_get", F_VariableStructGet, 2},
    {"variable_instance_set", F_VariableStructSet, 3},
    {"variable_instance_get_names", F_VariableStructGetNames, 1},
    {"variable_instance_names_count", F_VariableStructNamesCount, 1},
    {"variable_struct_exists", F_VariableStructExists, 2},
    {"variable_struct_get", F_VariableStructGet, 2},
    {"variable_struct_set", F_VariableStructSet, 3},
    {"variable_struct_set_pre", F_VariableStructSetPre, 3},
    {"variable_struct_set_post", F_VariableStructSetPost, 3},
    {"variable_struct_get_names", F_VariableStructGetNames, 1},
    {"variable_struct_names_count", F_VariableStructNamesCount, 1},
    {"variable_struct_remove", F_VariableStructRemove, 2},
    {"variable_clone", F_VariableClone, -1},
    {"variable_get_hash", F_VariableGetHash, 1},
    {"struct_exists", F_VariableStructExists, 2},
    {"struct_get", F_VariableStructGet, 2},
    {"struct_get_from_hash", F_StructGetFromHash, 2},
    {"struct_set", F_VariableStructSet, 3},
    {"struct_set_from_hash", F_StructSetFromHash, 3},
    {"struct_get_names", F_VariableStructGetNames, 1},
    {"struct_names_count", F_VariableStructNamesCount, 1},
    {"struct_remove", F_VariableStructRemove, 2},
    {"struct_foreach", F_StructForeach, 2},
    {"static_get", F_StaticGet, 1},
    {"static_set", F_StaticSet, 2},
};

}  // namespace

const BuiltinFunction* VariableBuiltins_Table(int32_t* count) {
    *count = int32_t(sizeof kVariableBuiltins / sizeof kVariableBuiltins[0]);
    // The table is static and constant, so the pointer stays valid for the whole run and the
    // caller must not free it.
    return kVariableBuiltins;
}

void VariableBuiltins_Register() {
    for (const BuiltinFunction& f : kVariableBuiltins) Function_Register(f.name, f.function, f.argCount);
}
