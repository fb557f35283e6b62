// The built-in variable table, its name map, and the variable access
// routines for objects and the global struct.
#include "vm/builtin_variables.h"

#include <cstring>

#include "core/memory_manager.h"
#include "core/string_hash_map.h"
#include "value/gc_barrier.h"
#include "value/instance.h"
#include "value/instance_map.h"
#include "value/language_builtins.h"
#include "value/object_container.h"
#include "value/runtime_error.h"
#include "value/script_method.h"
#include "value/shared_array.h"
#include "value/variable_names.h"
#include "value/variable_slots.h"
#include "vm/builtin_variables_internal.h"
#include "vm/builtin_variables_services.h"

// Keeps the numbered table of built-in variables and routes reads and writes of a variable id to
// wherever its value lives. An instance's built-in ids go to the table's getter or setter; other
// ids resolve to a cell of the object itself, then of its prototype chain or the static scope.
// Variable_BuiltIn_Init must run first, since the count it takes between the two registrars is the
// boundary the access routines test. Cells found are handed to Variable_IndexArray or
// Variable_AssignIndexed, which apply the array index. Globals take a separate pair of routines
// with their own rules for flags and unset values.
int32_t g_BuiltinInstanceCount = 0;
bool g_VariableNotFound = false;
ScriptObject* g_CurrentVariableOwner = nullptr;

namespace {

BuiltinVariable s_table[kMaxBuiltinVariables];
int32_t s_count = 0;
CHashMap_Str<int32_t>* s_names = nullptr;

bool IsInstance(const ScriptObject* obj) { return obj && obj->m_Kind == OBJKIND_INSTANCE; }

// The same id on a struct is not a built-in and falls through to ordinary cells. With 60
// per-instance variables, ids 0 to 59 pass and 60, the first engine-wide one, does not.
bool IsInstanceBuiltin(const ScriptObject* obj, int32_t id) {
    return id >= 0 && id < kBuiltinVariableIdLimit && id < g_BuiltinInstanceCount && IsInstance(obj);
}

// The object's own cell of an id: its slot when it keeps a slot array, else
// its member map's cell; null when it has none.
RValue* OwnCell(ScriptObject* obj, int32_t id) {
    // An object with a slot array never falls back to its member map: an id past the slots simply
    // has no cell.
    if (obj->m_pSlots) return id >= 0 && uint32_t(id) < obj->m_SlotCount ? &obj->m_pSlots[id] : nullptr;
    return ScriptObject_FindOwnVar(obj, id);
}

// The first cell of an id along a chain starting at obj (obj included).
RValue* CellOnChain(ScriptObject* obj, int32_t id, ScriptObject** holder) {
    // The limit of 65536 links ends the walk even if a prototype chain loops back on itself.
    int32_t links = 0;
    for (ScriptObject* o = obj; o && links < 1 << 16; o = o->m_pPrototype, ++links) {
        if (RValue* cell = OwnCell(o, id)) {
            *holder = o;
            return cell;
        }
    }
    return nullptr;
}

// Reads a cell of obj's chain with the object that holds it as the current
// variable owner.
bool ReadOwnedCell(ScriptObject* obj, ScriptObject* holder, RValue* cell, int32_t index, RValue* out, bool forWrite,
                   bool grow) {
    ScriptObject* previous = g_CurrentVariableOwner;
    g_CurrentVariableOwner = holder;
    // Restoring in a destructor puts the previous owner back on an exception too, and lets a read
    // nested inside another return to the outer one's holder.
    struct Restore {
        ScriptObject* previous;
        ~Restore() { g_CurrentVariableOwner = previous; }
    } restore{previous};
    // The access runs with obj, the object asked, while the holder is visible only through
    // g_CurrentVariableOwner.
    return Variable_IndexArray(out, cell, obj, index, forWrite, grow);
}

// Overwrites the cell without releasing it, so the caller frees the old value first. The barrier
// comes last, once the array exists, to tell the collector that holder now refers to it.
void MakeEmptyArray(RValue* cell, ScriptObject* holder) {
    cell->array = Array_Create();
    cell->flags = 0;
    cell->kind = RVK_ARRAY;
    GC_WriteBarrier(holder, cell->array->object);
}

bool InstanceIsManaged(Instance* inst) {
    // Zeroed so that the flags read as unmanaged if the service fills nothing in.
    ObjectDefinitionInfo info{};
    const InstanceServices& services = Instance_GetServices();
    if (!inst->m_pObject || !services.objectInfo) return false;
    services.objectInfo(inst->m_pObject, &info);
    return (info.flags & OBJDEF_MANAGED) != 0;
}

const char* ObjectNameOf(int32_t objectIndex) {
    const char* name = g_VarRoom.objectName ? g_VarRoom.objectName(objectIndex) : nullptr;
    return name ? name : "(null)";
}

// The rollback code's guard on managed objects; true when the write must stop.
bool ManagedWriteRefused(ScriptObject* obj, int32_t id, const RValue* value) {
    // Two things refuse a write to a managed instance in rollback mode: the guard giving a
    // positive result, or the value being a reference to an unmanaged instance.
    if (!IsInstance(obj) || !g_VarRunner.rollbackMode || !g_VarRunner.rollbackMode()) return false;
    auto* inst = static_cast<Instance*>(obj);
    if (!InstanceIsManaged(inst)) return false;
    const char* reason = "No error";
    if (g_VarRunner.rollbackGuard && g_VarRunner.rollbackGuard(&reason) > 0) {
        VM_Error("Writing to variable '%s' in managed object '%s' which is read-only. %s",
                 Variable_GetName(0, id), ObjectNameOf(inst->i_objectindex), reason ? reason : "");
        return true;
    }
    // Only a reference with a non-negative index can name an instance; any other value passes. A
    // reference whose instance is not found passes as well.
    if (RValue_Kind(value) != RVK_REF || Ref_PayloadIndex(value->i64) < 0) return false;
    Instance* target = InstanceMap_Find(Ref_PayloadIndex(value->i64));
    if (!target || (target->m_Instflags & INSTFLAG_MANAGED)) return false;
    VM_Error("Writing reference to unmanaged object '%s' to variable '%s' in managed object '%s'.",
             ObjectNameOf(target->i_objectindex), Variable_GetName(0, id), ObjectNameOf(inst->i_objectindex));
    return true;
}

}  // namespace

// ---- the table -------------------------------------------------------------------------------------

void Variable_BuiltIn_Add(const char* name, BuiltinVariableGetter getter, BuiltinVariableSetter setter) {
    // Indices run from 0 to 499; one more registration is reported and dropped, and the count
    // stays at 500.
    if (s_count >= kMaxBuiltinVariables) {
        ErrorWindow window;
        window.text = "INTERNAL ERROR: Adding too many variables";
        Error_ShowMessage(window);
        return;
    }
    BuiltinVariable& v = s_table[s_count];
    MemoryManager::Free(v.name);
    v.name = MemoryManager::StrDup(name);
    v.getter = getter;
    v.setter = setter;
    v.writable = setter != nullptr;
    if (!s_names) s_names = new CHashMap_Str<int32_t>();
    s_names->Insert(v.name, s_count);
    ++s_count;
}

int32_t Variable_BuiltIn_Find(const char* name) {
    if (!name || !s_names) return -1;
    const int32_t* index = s_names->Find(name);
    return index ? *index : -1;
}

const char* Variable_BuiltIn_GetName(int32_t index) {
    return index >= 0 && index < s_count ? s_table[index].name : "<unknown built-in variable>";
}

int32_t Variable_BuiltIn_Count() { return s_count; }

const BuiltinVariable* Variable_BuiltIn_Get(int32_t index) {
    return index >= 0 && index < s_count ? &s_table[index] : nullptr;
}

void Variable_BuiltIn_Init() {
    // Starting from an empty table keeps a second call from appending duplicates; it also drops
    // anything registered before this call.
    Variable_BuiltIn_Free();
    s_names = new CHashMap_Str<int32_t>();
    Variable_BuiltIn_RegisterInstance();
    // Must stay between the two registrars: whatever is registered by now counts as per-instance,
    // and the next index is the first engine-wide one.
    g_BuiltinInstanceCount = s_count;
    Variable_BuiltIn_RegisterGlobal();
    Variable_SetBuiltinLookup(Variable_BuiltIn_Find, Variable_BuiltIn_GetName);
}

void Variable_BuiltIn_Free() {
    // Covers the whole table rather than the used part, so every record ends up blank whatever the
    // count was.
    for (int32_t i = 0; i < kMaxBuiltinVariables; ++i) {
        MemoryManager::Free(s_table[i].name);
        s_table[i] = BuiltinVariable{};
    }
    s_count = 0;
    g_BuiltinInstanceCount = 0;
    delete s_names;
    s_names = nullptr;
    VariableFlags_Free();
}

void Function_InitOSVariables() {
    if (g_VarRunner.osVariablesHook) g_VarRunner.osVariablesHook();
}

// ---- access ----------------------------------------------------------------------------------------

bool Variable_GetValue(ScriptObject* obj, int32_t id, int32_t index, RValue* out, bool forWrite, bool grow) {
    if (!obj) return false;
    // Comes before the cell lookup, so a built-in id on an instance never reaches its slots or
    // members. A record without a getter reads as a failure and leaves out alone.
    if (IsInstanceBuiltin(obj, id)) return s_table[id].getter && s_table[id].getter(obj, index, out);
    if (RValue* cell = OwnCell(obj, id)) return Variable_IndexArray(out, cell, obj, index, forWrite, grow);

    ScriptObject* holder = nullptr;
    RValue* cell = nullptr;
    // The static scope is tried only for an object with no prototype; a miss along a prototype
    // chain does not go on to it.
    if (obj->m_pPrototype)
        cell = CellOnChain(obj->m_pPrototype, id, &holder);
    else if (ScriptObject* scope = g_VarVM.staticScope ? g_VarVM.staticScope() : nullptr)
        cell = CellOnChain(scope, id, &holder);
    // A hit here is used for indexed writes too, so they go through the holder's cell and obj gets
    // none of its own.
    if (cell) return ReadOwnedCell(obj, holder, cell, index, out, forWrite, grow);

    if (!forWrite) {
        RValue_Free(out);
        *out = Value_MakeUnset();
        return false;
    }
    // An indexed write to a variable that does not exist yet: a new array.
    RValue* own = ScriptObject_SlotCell(obj, id);
    if (!own) return false;
    // The old content is released before MakeEmptyArray writes over it.
    RValue_Free(own);
    MakeEmptyArray(own, obj);
    return Variable_IndexArray(out, own, obj, index, forWrite, grow);
}

RValue* Variable_DirectCell(ScriptObject* obj, int32_t id, bool forStore) {
    if (!obj || IsInstanceBuiltin(obj, id)) return nullptr;
    // A store into an instance may be refused by the rollback guard.
    if (forStore && IsInstance(obj) && g_VarRunner.rollbackMode && g_VarRunner.rollbackMode()) return nullptr;
    return OwnCell(obj, id);
}

bool Variable_SetValue(ScriptObject* obj, int32_t id, int32_t index, const RValue* value) {
    if (!obj) return false;
    // A refused write returns true just as a completed one does, so the result does not tell
    // whether the value was stored.
    if (ManagedWriteRefused(obj, id, value)) return true;
    if (IsInstanceBuiltin(obj, id)) {
        const BuiltinVariable& v = s_table[id];
        if (v.writable) return v.setter(obj, index, value);
        VM_Error("unable to set built in variable %s\n", v.name);
        return false;
    }
    GCContextScope owner(obj);
    RValue* cell = OwnCell(obj, id);
    // Only the immediate prototype is looked at, and only a native property there takes the store.
    // An ordinary inherited value is left as it is, and obj gets its own cell that hides it from
    // then on.
    if (!cell && obj->m_pPrototype) {
        RValue* inherited = OwnCell(obj->m_pPrototype, id);
        if (inherited && Value_IsNativeProperty(inherited)) cell = inherited;
    }
    if (!cell) cell = ScriptObject_SlotCell(obj, id);
    if (!cell) return false;
    Variable_AssignIndexed(cell, value, obj, index);
    return true;
}

// ---- the global struct ------------------------------------------------------------------------------

namespace {
RValue* GlobalCell(int32_t id) {
    if (!g_GlobalObject || g_GlobalObject->m_SlotCount == 0) return nullptr;
    return ScriptObject_SlotCell(g_GlobalObject, id);
}
}  // namespace

bool Variable_SetGlobal(int32_t id, int32_t index, const RValue* value) {
    RValue* cell = GlobalCell(id);
    if (!cell) return false;
    GCContextScope owner(g_GlobalObject);
    // Both are read before the assignment, which may change the cell. A first store gives the
    // global RVF_MEMBER_DEFAULT; a later one puts back the flags it had.
    bool wasUnset = RValue_Kind(cell) == RVK_UNSET;
    uint32_t flags = cell->flags;
    Variable_AssignIndexed(cell, value, g_GlobalObject, index);
    cell->flags = wasUnset ? RVF_MEMBER_DEFAULT : flags;
    return true;
}

bool Variable_GetGlobal(int32_t id, int32_t index, RValue* out, bool forWrite, bool grow) {
    RValue* cell = GlobalCell(id);
    if (!cell) return false;
    // An indexed write discards a value that is not an array: a global holding 5 becomes an empty
    // array before the index is applied.
    if (forWrite && RValue_Kind(cell) != RVK_ARRAY) {
        RValue_Free(cell);
        MakeEmptyArray(cell, g_GlobalObject);
    }
    bool ok = Variable_IndexArray(out, cell, g_GlobalObject, index, forWrite, grow);
    if (RValue_Kind(out) != RVK_UNSET) return ok;
    // An unset global named like a built-in function reads as that function.
    int32_t function = -1;
    const char* name = Variable_GetName(0, id);
    // The bound keeps out lookup results that lie in the user variable range.
    if (Function_Lookup(name, &function) && function >= 0 && function < kFirstUserVariableId) {
        const BuiltinFunction* record = Function_Get(function);
        if (!record) return ok;
        // The method goes only into out; the global's cell stays unset, so the next read builds
        // the method again.
        ScriptObject* method = JS_NewNativeFunction(record->function, record->argCount, false);
        RValue_Free(out);
        out->obj = method;
        out->flags = 0;
        out->kind = RVK_STRUCT;
        return true;
    }
    return ok;
}
