#include "debug/debug_refs.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "value/arg_readers.h"
#include "value/gc_barrier.h"
#include "value/instance.h"
#include "value/runtime_error.h"
#include "value/rvalue.h"
#include "value/script_object.h"
#include "value/variable_names.h"
#include "value/variable_slots.h"
#include "value/weak_ref.h"
#include "vm/builtin_variables.h"
#include "vm/call_stack.h"

namespace {
struct RefTable {
    std::vector<DbgRef*> slots;  // capacity entries
    int32_t count = 0;
};
// Lives to the end of the process, as the records do.
RefTable& s_refs = *new RefTable;

int32_t Insert(DbgRef* ref) {
    // Records are never removed, so the first free slot is the one after the count.
    for (int32_t i = 0; i < s_refs.count; ++i) {
        if (!s_refs.slots[size_t(i)]) {
            s_refs.slots[size_t(i)] = ref;
            return i;
        }
    }
    const int32_t capacity = int32_t(s_refs.slots.size());
    if (s_refs.count >= capacity) s_refs.slots.resize(size_t((capacity < 11 ? 10 : capacity) * 3 / 2), nullptr);
    s_refs.slots[size_t(s_refs.count)] = ref;
    return s_refs.count++;
}

char* NameWithIndex(const char* base, int32_t index) {
    std::string name = base ? base : "";
    if (index >= 0) name += "@" + std::to_string(index);
    return VM_StrDup(name.c_str());
}

char* NameWithRef(const char* base, const DbgRef* indexRef) {
    std::string name = base ? base : "";
    name += "@";
    if (indexRef && indexRef->name) name += indexRef->name;
    return VM_StrDup(name.c_str());
}

// The record holds its target through a new weak reference, which is kept as
// a root of every collection and forgotten with the game's objects (the
// object container goes with each game; the records outlive it).
void HoldWeakly(DbgRef* ref, ScriptObject* target) {
    auto* weak = new WeakRef();
    weak->SetTarget(target);
    ScriptObject_AddWeakRef(target, weak);
    ref->target = weak;
    GC_ForgetOnFreeAll(&ref->target);
}

// What a target still is: null once freed, or once an instance was destroyed.
ScriptObject* LiveTarget(const DbgRef* ref) {
    ScriptObject* obj = ref->target ? WeakRef_Target(static_cast<WeakRef*>(ref->target)) : nullptr;
    if (obj && obj->m_Kind == OBJKIND_INSTANCE &&
        (static_cast<Instance*>(obj)->m_Instflags & (INSTFLAG_DESTROYED | INSTFLAG_AWAITING_DESTROY)))
        return nullptr;
    return obj;
}

bool IsObjectValue(const RValue* v) {
    return RValue_Kind(v) == RVK_STRUCT && v->obj != nullptr;
}

// An index value as an integer; false for kinds that are no number.
bool IndexOf(const RValue* v, int32_t* out) {
    double d;
    switch (RValue_Kind(v)) {
        case RVK_NUMBER: case RVK_BOOL: d = v->real; break;
        case RVK_INT32: *out = v->i32; return true;
        case RVK_INT64: d = double(v->i64); break;
        default: return false;
    }
    if (!std::isfinite(d) || d < -2147483648.0 || d > 2147483647.0) return false;
    *out = int32_t(d);
    return true;
}

bool ReadIndex(const DbgRef* indexRef, int32_t* out);

// The walk of a read, or of a write when `value` is given.
bool Walk(const DbgRef* ref, RValue* out, const RValue* value, int32_t depth) {
    // A chain is built from earlier records only, so it ends; the bound guards
    // against a table that was tampered with all the same.
    if (depth > 4096) return false;
    if (ref->parent) {
        RValue parent = g_undefinedRV;
        struct Release {
            RValue* v;
            ~Release() { RValue_Free(v); }
        } release{&parent};
        if (!Walk(ref->parent, &parent, nullptr, depth + 1)) return false;
        int32_t index = ref->arrayIndex;
        if (ref->indexRef) {
            if (RValue_Kind(&parent) != RVK_ARRAY || !ReadIndex(ref->indexRef, &index)) return false;
        }
        if (RValue_Kind(&parent) == RVK_ARRAY) {
            if (value) {
                if (index == kArrayIndexNone || index < 0) return false;
                Variable_AssignIndexed(&parent, value, nullptr, index);
                return true;
            }
            return Variable_IndexArray(out, &parent, nullptr, index, false, false);
        }
        if (!IsObjectValue(&parent) || ref->variable < 0) return false;
        if (value) return Variable_SetValue(parent.obj, ref->variable, index, value);
        return Variable_GetValue(parent.obj, ref->variable, index, out, false, false);
    }
    int32_t index = ref->arrayIndex;
    if (ref->indexRef) ReadIndex(ref->indexRef, &index);  // a failed read keeps the fixed index
    ScriptObject* target = LiveTarget(ref);
    if (!target || ref->variable < 0) return false;
    if (value) return Variable_SetValue(target, ref->variable, index, value);
    return Variable_GetValue(target, ref->variable, index, out, false, false);
}

bool ReadIndex(const DbgRef* indexRef, int32_t* out) {
    RValue v = g_undefinedRV;
    bool ok = DbgRef_Read(indexRef, &v) && IndexOf(&v, out);
    RValue_Free(&v);
    return ok;
}

// Runs a walk with the engine's error paths turned into a failure: a control
// drawn in the overlay's frame must not unwind through it.
bool GuardedWalk(const DbgRef* ref, RValue* out, const RValue* value) {
    bool ok = false;
    try {
        ok = Walk(ref, out, value, 0);
    } catch (const QBWFLException&) {
        ok = false;
    }
    g_ArrayIndexError.raised = 0;
    return ok;
}
}  // namespace

int32_t DbgRef_Count() { return s_refs.count; }
int32_t DbgRef_Capacity() { return int32_t(s_refs.slots.size()); }

DbgRef* DbgRef_Get(int32_t index) {
    return index >= 0 && index < s_refs.count ? s_refs.slots[size_t(index)] : nullptr;
}

int32_t DbgRef_IndexOf(const DbgRef* ref) {
    for (int32_t i = 0; i < s_refs.count; ++i)
        if (s_refs.slots[size_t(i)] == ref) return i;
    return -1;
}

int32_t DbgRef_MakeChild(DbgRef* parent, int32_t index) {
    auto* ref = new DbgRef;
    ref->parent = parent;
    ref->arrayIndex = index >= 0 ? index : kArrayIndexNone;
    ref->name = NameWithIndex(parent->name, index);
    return Insert(ref);
}

int32_t DbgRef_MakeChildVar(DbgRef* parent, int32_t variable, int32_t index) {
    auto* ref = new DbgRef;
    ref->parent = parent;
    ref->variable = variable;
    ref->arrayIndex = index >= 0 ? index : kArrayIndexNone;
    ref->name = NameWithIndex(parent->name, index);
    return Insert(ref);
}

int32_t DbgRef_MakeTarget(const char* name, ScriptObject* target, int32_t variable, int32_t index) {
    auto* ref = new DbgRef;
    HoldWeakly(ref, target);
    ref->variable = variable;
    ref->arrayIndex = index >= 0 ? index : kArrayIndexNone;
    ref->name = NameWithIndex(name, index);
    return Insert(ref);
}

int32_t DbgRef_MakeTargetIndexed(const char* name, ScriptObject* target, int32_t variable, DbgRef* indexRef) {
    auto* ref = new DbgRef;
    HoldWeakly(ref, target);
    ref->variable = variable;
    ref->indexRef = indexRef;
    ref->name = NameWithRef(name, indexRef);
    return Insert(ref);
}

int32_t DbgRef_MakeIndexed(DbgRef* parent, DbgRef* indexRef) {
    auto* ref = new DbgRef;
    ref->parent = parent;
    ref->indexRef = indexRef;
    ref->name = NameWithRef(parent->name, indexRef);
    return Insert(ref);
}

bool DbgRef_Read(const DbgRef* ref, RValue* out) {
    *out = g_undefinedRV;
    if (!ref) return false;
    const bool ok = GuardedWalk(ref, out, nullptr);
    if (!ok) {
        RValue_Free(out);
        *out = g_undefinedRV;
    }
    return ok;
}

bool DbgRef_Write(const DbgRef* ref, const RValue* value) { return ref && GuardedWalk(ref, nullptr, value); }

// ---- ref_create ----

namespace {
RValue DbgRefValue(int32_t index) { return RValue_MakeRef(REFID_DBGREF, index); }

bool IsDbgRef(const RValue* v) { return RValue_Kind(v) == RVK_REF && Ref_PayloadType(v->i64) == REFID_DBGREF; }

// The member id of a name the game knows (a built-in variable, else a user
// variable); -1 for an unknown name.
int32_t FindVariable(const char* name) {
    const int32_t builtin = Variable_BuiltIn_Find(name);
    return builtin >= 0 ? builtin : Variable_FindId(name);
}

// The index an optional argument gives: negative means none.
int32_t OptionalIndex(const RValue* args, int32_t argc, int32_t position) {
    return argc > position ? Arg_ReadInt32(args, position) : -1;
}

void FromParent(RValue* result, DbgRef* parent, int32_t argc, RValue* args) {
    int32_t made = -1;
    if (argc < 2) {
        made = DbgRef_MakeChild(parent, -1);
    } else if (RValue_Kind(&args[1]) == RVK_STRING) {
        const int32_t variable = FindVariable(Arg_ReadString(args, 1));
        made = DbgRef_MakeChildVar(parent, variable, OptionalIndex(args, argc, 2));
    } else if (RValue_Kind(&args[1]) == RVK_REF) {
        if (!IsDbgRef(&args[1]))
            return VM_Error("argument 1 invalid handle, expecting dbgref got %s", Ref_TypeName(Ref_PayloadType(args[1].i64)));
        DbgRef* indexRef = DbgRef_Get(Ref_PayloadIndex(args[1].i64));
        if (!indexRef) return VM_Error("Unable to create a ref");
        made = DbgRef_MakeIndexed(parent, indexRef);
    } else if (argc == 2) {
        made = DbgRef_MakeChild(parent, Arg_ReadInt32(args, 1));
    } else {
        // The second number is read but only the third indexes.
        (void)Arg_ReadInt32(args, 1);
        made = DbgRef_MakeChild(parent, Arg_ReadInt32(args, 2));
    }
    *result = DbgRefValue(made);
}
}  // namespace

void F_RefCreate(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args) {
    if (argc < 1) return VM_Error("ref_create() - wrong number of arguments");
    const RValue* first = &args[0];
    if (IsDbgRef(first)) {
        DbgRef* parent = DbgRef_Get(Ref_PayloadIndex(first->i64));
        if (!parent) return VM_Error("Unable to create a ref");
        return FromParent(result, parent, argc, args);
    }
    ScriptObject* target = nullptr;
    if (RValue_Kind(first) == RVK_REF) {
        const uint32_t type = Ref_PayloadType(first->i64);
        if (type != REFID_INSTANCE && type != REFID_OBJECT)
            return VM_Error("argument 0 invalid handle, expecting dbgref got %s", Ref_TypeName(type));
        target = Variable_FindFirstInstance(Ref_PayloadIndex(first->i64), self, other);
    } else if (IsObjectValue(first)) {
        target = first->obj;
    } else if (RValue_Kind(first) != RVK_UNDEFINED) {
        target = Variable_FindFirstInstance(Arg_ReadInt32(args, 0), self, other);
    }
    int32_t variable = -1;
    std::string name;
    if (argc >= 2 && RValue_Kind(&args[1]) == RVK_STRING) {
        name = Arg_ReadString(args, 1);
        variable = FindVariable(name.c_str());
    } else {
        variable = argc >= 2 ? Arg_ReadInt32(args, 1) : -1;
        name = Variable_GetName(-1, variable);
    }
    if (!target) return VM_Error("Unable to create a ref");
    int32_t made;
    if (argc >= 3 && IsDbgRef(&args[2])) {
        DbgRef* indexRef = DbgRef_Get(Ref_PayloadIndex(args[2].i64));
        if (!indexRef) return VM_Error("Unable to create a ref");
        made = DbgRef_MakeTargetIndexed(name.c_str(), target, variable, indexRef);
    } else {
        made = DbgRef_MakeTarget(name.c_str(), target, variable, OptionalIndex(args, argc, 2));
    }
    *result = DbgRefValue(made);
}
