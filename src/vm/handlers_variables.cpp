// Reading and writing variables: Push of a variable, the fast local, global
// and built-in pushes, Pop with its delete and rotate forms, DoPopLocal.
//
// Errors are raised while the instruction's inputs still lie on the stack
// untouched: an error that leaves the handler releases them by the verified
// stack shape of the instruction. An error that returns (reported directly)
// ends the code after this instruction, so the handler then leaves the stack
// as the instruction would have.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "value/gc_barrier.h"
#include "value/instance.h"
#include "value/instance_map.h"
#include "value/language_builtins.h"
#include "value/member_protocol.h"
#include "value/object_container.h"
#include "value/runtime_error.h"
#include "value/script_object.h"
#include "value/shared_array.h"
#include "value/value_semantics.h"
#include "value/var_map.h"
#include "value/variable_names.h"
#include "value/variable_slots.h"
#include "vm/builtin_variables.h"
#include "vm/builtin_variables_services.h"
#include "vm/bytecode_verifier.h"
#include "vm/handler_support.h"
#include "vm/scripts.h"
#include "vm/threaded_bodies.h"
#include "vm/threaded_builtin_forms.h"
#include "vm/variable_access.h"
#include "vm/variable_access_internal.h"
#include "vm/variable_cells.h"
#include "vm/vm_handlers.h"

bool g_VMBadRefsIgnored = false;
int32_t g_VMMaxLocals = 0;

namespace {

constexpr RValue kUnset = {{0}, 0, RVK_UNSET};

// A value the handler owns until it hands it on; released when an error leaves.
class VarValue {
public:
    VarValue() : v(kUnset) {}
    ~VarValue() {
        if (RValue_HoldsRef(&v)) RValue_Free(&v);
    }
    VarValue(const VarValue&) = delete;
    VarValue& operator=(const VarValue&) = delete;
    RValue Take() {
        RValue out = v;
        v = kUnset;
        return out;
    }
    RValue v;
};

int32_t InstanceIdOf(ScriptObject* obj) {
    return obj && obj->m_Kind == OBJKIND_INSTANCE ? static_cast<Instance*>(obj)->m_ID : 0;
}

const char* ObjectName(int32_t objectIndex) {
    const char* name = g_VarRoom.objectName ? g_VarRoom.objectName(objectIndex) : nullptr;
    return name ? name : "(null)";
}

// The decoded reference parts of a Push or Pop of a variable.
struct Reference {
    uint32_t ref;
    int32_t id;
    int32_t index;
    int32_t instance;
    bool forWrite;
    bool grow;
    bool badInstance;  // -9 or -10 popped as a word whose values are not on the stack
    uint8_t* targets;  // the values an instance of -9 / -10 designates (target, then key)
    uint8_t* end;      // just past everything the reference takes
};

Reference DecodeReference(uint32_t word, uint32_t ref, uint8_t* p, int32_t layout, const VMPrepared* prepared,
                          bool isPush) {
    Reference r{};
    r.ref = ref;
    r.id = VMVarRef_Id(ref);
    r.index = kArrayIndexNone;
    r.forWrite = isPush && (ref & VMREF_FOR_WRITE);
    if (VMVarRef_PopsIndex(ref, isPush)) {
        r.index = VM_Load<int32_t>(p);
        r.grow = isPush && (ref & VMREF_NO_INDEX);
        p += 4;
        layout = prepared->shapes[layout].parent;
    }
    int32_t values;
    if (ref & VMREF_INSTANCE_IN_WORD) {
        r.instance = VMVarRef_Instance(ref, word);
        values = r.instance == VM_INSTANCE_STACK_VALUE ? 1 : r.instance == VM_INSTANCE_STACK_KEY ? 2 : 0;
    } else {
        VMClass c = prepared->shapes[layout].cls;
        r.instance = VM_Load<int32_t>(p);
        p += 4;
        values = c == VMC_INSTANCE_VALUE ? 1 : c == VMC_INSTANCE_KEY ? 2 : 0;
        int32_t expected = r.instance == VM_INSTANCE_STACK_VALUE ? 1 : r.instance == VM_INSTANCE_STACK_KEY ? 2 : 0;
        r.badInstance = values != expected;
    }
    r.targets = p;
    r.end = p + 16 * values;
    return r;
}

void ReleaseTargets(const Reference& r) {
    for (uint8_t* t = r.targets; t < r.end; t += 16) VM_FreeStackValue(t);
}

// A member cell of an object: its slot array entry, else its own member.
RValue* ObjectCell(ScriptObject* obj, int32_t id) {
    if (!obj || id < 0) return nullptr;
    if (obj->m_pSlots) return static_cast<uint32_t>(id) < obj->m_SlotCount ? obj->m_pSlots + id : nullptr;
    return obj->m_pMembers ? obj->m_pMembers->Find(id) : nullptr;
}

// The cell of local slot id, made when absent; null without locals, and a
// runtime error for a slot outside the locals. A slot the frame holds is
// made there (as the locals object makes a member: undefined); any other
// slot is the locals object's, made now when it is owed.
RValue* LocalCell(VMExecContext* ctx, int32_t slot, bool* raised) {
    if (static_cast<uint32_t>(slot) < ctx->locals.frameSlots) {
        RValue* cell = VM_FrameSlots(ctx->pFrame) + slot;
        if (VM_SlotAbsent(cell)) *cell = g_undefinedRV;
        return cell;
    }
    ScriptObject* locals = VM_Locals(ctx);
    if (!locals || locals->m_SlotCount == 0) return nullptr;
    if (static_cast<uint32_t>(slot) >= locals->m_SlotCount) {
        VM_FatalError(ctx, "local variable slot %d out of range (%u)", slot, locals->m_SlotCount);
        *raised = true;
        return nullptr;
    }
    return locals->m_pSlots ? locals->m_pSlots + slot : locals->GetOwnVar(slot);
}

// The cell of local slot id as it stands, never made (an absent frame slot
// reads as unset).
RValue* FoundLocalCell(VMExecContext* ctx, int32_t slot) {
    if (static_cast<uint32_t>(slot) < ctx->locals.frameSlots) return VM_FrameSlots(ctx->pFrame) + slot;
    return ObjectCell(VM_Locals(ctx), slot);
}

bool IsInteger(uint32_t kind) {
    return kind == RVK_NUMBER || kind == RVK_INT32 || kind == RVK_INT64 || kind == RVK_BOOL || kind == RVK_REF;
}

// The element index a key value names: converted by its kind.
int32_t KeyIndex(const RValue* key) {
    switch (RValue_Kind(key)) {
        case RVK_INT32: return key->i32;
        case RVK_INT64: return static_cast<int32_t>(key->i64);
        default: return RValue_ToInt32(key);
    }
}

// The member name a key converts to; false when it converts to none.
bool KeyName(const RValue* key, VarValue* name) {
    return JS_ToString(&name->v, key) == 0 && RValue_Kind(&name->v) == RVK_STRING;
}

void DescribeError(VMExecContext* ctx, const char* format, const Reference& r) {
    char text[512];
    snprintf(text, sizeof text, format, Variable_DescribeTarget(ctx->pSelf, ctx->pOther, r.instance),
             Variable_GetName(0, r.id), r.id, r.index);
    JS_Error(text);
}

// The argument a -15 access names (b = the first engine-wide built-in id):
// `argument` takes its number from the index, `argument`k is k with the index.
bool ArgumentOf(const Reference& r, int32_t* number, int32_t* index) {
    int32_t b = g_BuiltinInstanceCount;
    if (r.id <= b) return false;
    if (r.id == b + 1) {
        *number = r.index;
        *index = kArrayIndexNone;
    } else {
        *number = r.id - b - 2;
        *index = r.index;
    }
    return true;
}

// The arguments object of argument scope n (n >= 1) of the locals, or null.
ScriptObject* ArgumentScope(VMExecContext* ctx, int32_t n) {
    ScriptObject* scope = VM_Locals(ctx);
    for (int32_t k = 0; k < n && scope; ++k) scope = scope->m_pPrototype;
    RValue* holder = ObjectCell(scope, 0);
    if (!holder || RValue_Kind(holder) != RVK_STRUCT || !holder->obj) return nullptr;
    RValue* arguments = ObjectCell(holder->obj, 1);
    return arguments && RValue_Kind(arguments) == RVK_STRUCT ? arguments->obj : nullptr;
}

// The cell of argument-scope access: argument i of the call (level 0) or of
// an enclosing scope; null, with the error raised, when it is missing.
RValue* ArgumentScopeCell(VMExecContext* ctx, int32_t id) {
    int32_t i = id & 0xFF, n = (id >> 8) & 0xFF;
    if (n == 0) {
        if (i < ctx->argCount) return ctx->pArgs + i;
    } else if (ScriptObject* arguments = ArgumentScope(ctx, n)) {
        if (RValue* cell = ObjectCell(arguments, i)) return cell;
    }
    VM_FatalError(ctx, "Unable to find any instance for argument scope '%d / %d'", i, n);
    return nullptr;
}

// The object an -9 target value designates for a read, null with *done set
// when the read is finished (an error raised, or undefined given).
ScriptObject* ReadTarget(VMExecContext* ctx, const Reference& r, const RValue* target, RValue* out, bool* done) {
    uint32_t kind = RValue_Kind(target);
    bool object = kind == RVK_STRUCT || (kind == RVK_PTR && !VM_IsElementRef(target));
    if (object && target->ptr) return static_cast<ScriptObject*>(target->ptr);
    *done = true;
    if (kind == RVK_UNDEFINED || kind == RVK_UNSET || object) {
        if (g_VMBadRefsIgnored) {
            *out = g_undefinedRV;
            return nullptr;
        }
        char text[512];
        snprintf(text, sizeof text, "Variable %s.%s(%d, %d) cannot be resolved.",
                 Variable_DescribeTarget(ctx->pSelf, ctx->pOther, r.instance), Variable_GetName(0, r.id), r.id,
                 r.index);
        if (kind == RVK_UNSET) JS_ThrowReferenceError(text);
        else JS_Error(text);
        *out = g_undefinedRV;
        return nullptr;
    }
    int32_t objectIndex = RValue_ToInt32(target);
    ScriptObject* obj;
    if (IsInteger(kind) || kind == RVK_STRING) {
        obj = Variable_FindFirstInstance(objectIndex, ctx->pSelf, ctx->pOther);
        if (!obj) VM_Error("Unable to find instance for object index %d", objectIndex);
    } else {
        obj = Instance_FindFirst(ctx->pSelf, ctx->pOther, objectIndex);
        if (!obj) VM_Error("Unable to get object for index %d\n", objectIndex);
    }
    if (!obj) {
        *out = g_undefinedRV;
        return nullptr;
    }
    *done = false;
    return obj;
}

// Reads element or member `key` of a -10 target.
bool ReadByKey(VMExecContext* ctx, const Reference& r, RValue* target, const RValue* key, RValue* out) {
    switch (RValue_Kind(target)) {
        case RVK_ARRAY: return Variable_IndexArray(out, target, ctx->pSelf, KeyIndex(key), false, false);
        case RVK_PTR:
        case RVK_STRUCT: {
            ScriptObject* obj = VM_IsElementRef(target) ? nullptr : target->obj;
            if (!obj) break;
            if (obj->m_pClassName && strcmp(obj->m_pClassName, "Array") == 0) {
                JS_GetElement(target, key, out);
            } else {
                VarValue name;
                if (!KeyName(key, &name)) return false;
                JS_GetPropertyValue(obj, out, SharedString_Text(name.v.str));
            }
            if (RValue_Kind(out) == RVK_UNSET) *out = g_undefinedRV;
            return true;
        }
        case RVK_UNDEFINED:
        case RVK_UNSET: {
            bool done = false;
            ReadTarget(ctx, r, target, out, &done);
            return true;
        }
        default: break;
    }
    bool done = false;
    ScriptObject* obj = ReadTarget(ctx, r, target, out, &done);
    return done || Variable_GetValue(obj, r.id, r.index, out, r.forWrite, r.grow);
}

// The read of Push by instance operand; false when the read failed.
bool ReadVariable(VMExecContext* ctx, const Reference& r, RValue* out, bool* raised) {
    ScriptObject* self = ctx->pSelf;
    int32_t id = r.id;
    switch (r.instance) {
        case VM_INSTANCE_SELF:
        case VM_INSTANCE_OTHER: {
            ScriptObject* obj = r.instance == VM_INSTANCE_SELF ? self : ctx->pOther;
            return obj && Variable_GetValue(obj, id, r.index, out, r.forWrite, r.grow);
        }
        case VM_INSTANCE_NOONE:
        case VM_INSTANCE_NEVER_SET: return true;
        case VM_INSTANCE_GLOBAL: return Variable_GetGlobal(id, r.index, out, r.forWrite, r.grow);
        case VM_INSTANCE_BUILTIN:
            if (Variable_IsFlagged(id)) return Variable_GetGlobal(id, r.index, out, r.forWrite, r.grow);
            if (id >= g_BuiltinInstanceCount && id < kBuiltinVariableIdLimit) {
                const BuiltinVariable* v = Variable_BuiltIn_Get(id);
                return v && v->getter && v->getter(self, r.index, out);
            }
            return self && Variable_GetValue(self, id, r.index, out, r.forWrite, r.grow);
        case VM_INSTANCE_LOCAL: {
            RValue* cell = LocalCell(ctx, id, raised);
            if (!cell) return false;
            if (r.forWrite && RValue_Kind(cell) != RVK_ARRAY) {
                RValue_Free(cell);
                cell->kind = RVK_ARRAY;
                cell->flags = 0;
                cell->array = Array_Create();
                GC_WriteBarrier(ctx->pLocals, static_cast<ScriptObject*>(cell->array->object));
            }
            // A frame slot has no holder: the frame is a root.
            GCContextScope owner(ctx->pLocals);
            return Variable_IndexArray(out, cell, self, r.index, r.forWrite, r.grow);
        }
        case VM_INSTANCE_LOCAL_OR_SELF:
            // A locals object not made yet holds nothing to find.
            if (id >= kFirstInstanceId && ctx->pLocals) {
                if (RValue* cell = ObjectCell(ctx->pLocals, id)) {
                    if (Variable_IndexArray(out, cell, self, r.index, r.forWrite, r.grow)) return true;
                    RValue_Free(out);
                    *out = kUnset;
                }
            }
            return self && Variable_GetValue(self, id, r.index, out, r.forWrite, r.grow);
        case VM_INSTANCE_ARGUMENT_SCOPE: {
            RValue* cell = ArgumentScopeCell(ctx, id);
            if (!cell) return *raised = true, false;
            *out = *cell;
            RValue_CopyRef(out, cell);
            return true;
        }
        case VM_INSTANCE_ARGUMENTS: {
            int32_t number, index;
            if (!ArgumentOf(r, &number, &index)) return true;  // unset: the not-set error
            if (number < 0 || number >= ctx->argCount) {
                *out = g_undefinedRV;
                return true;
            }
            return Variable_IndexArray(out, ctx->pArgs + number, self, index, r.forWrite, r.grow);
        }
        case VM_INSTANCE_STATICS:
            return ctx->pCode && Variable_GetValue(VM_StaticStruct(ctx->pCode), id, r.index, out, r.forWrite, r.grow);
        case VM_INSTANCE_STACK_VALUE: {
            bool done = false;
            // A 4-byte entry pushed before the target leaves it at any 4-byte boundary: read as a copy.
            const RValue target = VM_Load<RValue>(r.targets);
            ScriptObject* obj = ReadTarget(ctx, r, &target, out, &done);
            return done || Variable_GetValue(obj, id, r.index, out, r.forWrite, r.grow);
        }
        case VM_INSTANCE_STACK_KEY:
            return ReadByKey(ctx, r, reinterpret_cast<RValue*>(r.targets), reinterpret_cast<RValue*>(r.targets + 16), out);
        default: break;
    }
    if (r.instance == VM_INSTANCE_ALL || r.instance == -11 || r.instance == -12 || r.instance >= 0) {
        if (Variable_GetOnTarget(r.instance, id, r.index, out, r.forWrite, r.grow)) return true;
        if (g_VariableNotFound) {
            VM_FatalError(ctx, "Unable to find any instance for object index '%d' name '%s'", r.instance,
                          ObjectName(r.instance));
            *raised = true;
        }
    }
    return false;
}

}  // namespace

VM_HANDLER(VM_PushVariable) {
    const VMPrepared* prepared = ctx->pPrepared;
    Reference r = DecodeReference(word, operands[0], sp, VM_RunningLayout(ctx), prepared, true);
    GCContextScope holder(nullptr);
    VarValue result;
    bool ok = false, raised = false;
    g_ArrayIndexError.raised = 0;
    g_VariableNotFound = false;
    if (r.badInstance) {
        VM_FatalError(ctx, "Push :: Execution Error - instance %d is not on the value stack", r.instance);
        raised = true;
    } else {
        ok = ReadVariable(ctx, r, &result.v, &raised);
    }
    if (!raised && (!ok || RValue_Kind(&result.v) == RVK_UNSET)) {
        int32_t shownInstance = r.instance == VM_INSTANCE_SELF ? InstanceIdOf(ctx->pSelf) : r.instance;
        const char* name = Variable_GetName(0, r.id);
        if (RValue_Kind(&result.v) == RVK_UNSET) {
            VM_FatalError(ctx, "Variable %s.%s(%d, %d) not set before reading it.",
                          Variable_DescribeTarget(ctx->pSelf, ctx->pOther, r.instance), name, r.id, r.index);
        } else if (!ok) {
            if (g_ArrayIndexError.raised)
                VM_FatalError(ctx, "Push :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)",
                              g_ArrayIndexError.index, g_ArrayIndexError.length, shownInstance, name, r.id, r.index);
            else if (g_VariableNotFound)
                VM_FatalError(ctx, "Unable to find any instance for object index '%d' name '%s'", r.instance,
                              ObjectName(r.instance));
            else
                VM_FatalError(ctx, "Push :: Execution Error - Variable Get %d.%s(%d, %d)", shownInstance, name, r.id,
                              r.index);
        }
    }
    ReleaseTargets(r);
    RValue v = result.Take();
    if (RValue_Kind(&v) == RVK_PTR && r.forWrite) v.flags |= VM_ELEMENT_REF_FLAG;
    uint8_t* top = r.end - 16;
    VM_Store(top, v);
    return top;
}

// ---- the fast pushes -----------------------------------------------------------------------

namespace {

uint8_t* PushCellCopy(uint8_t* sp, const RValue* cell, ScriptObject* self) {
    RValue v = kUnset;
    Variable_Read(&v, cell, self, kArrayIndexNone);
    sp -= 16;
    VM_Store(sp, v);
    return sp;
}

uint8_t* PushUndefined(uint8_t* sp) {
    sp -= 16;
    VM_Store(sp, g_undefinedRV);
    return sp;
}

}  // namespace

VM_HANDLER(DoPushLocal) {
    (void)word;
    int32_t slot = VMVarRef_Id(operands[0]);
    RValue* cell = FoundLocalCell(ctx, slot);
    if (!cell || RValue_Kind(cell) == RVK_UNSET) {
        VM_FatalError(ctx, "local variable %s(%d) not set before reading it.", Variable_GetName(VM_INSTANCE_LOCAL, slot),
                      slot);
        return PushUndefined(sp);
    }
    return PushCellCopy(sp, cell, ctx->pSelf);
}

VM_HANDLER(DoPushGlobal) {
    (void)word;
    int32_t id = VMVarRef_Id(operands[0]);
    RValue* cell = ObjectCell(g_GlobalObject, id);
    if (!cell || RValue_Kind(cell) == RVK_UNSET) {
        VM_FatalError(ctx, "global variable name '%s' index (%d) not set before reading it.", Variable_GetName(0, id),
                      id);
        return PushUndefined(sp);
    }
    return PushCellCopy(sp, cell, g_GlobalObject);
}

VM_HANDLER(DoPushBuiltin) {
    (void)word;
    int32_t id = VMVarRef_Id(operands[0]);
    const BuiltinVariable* v = Variable_BuiltIn_Get(id);
    if (!v) {
        VM_FatalError(ctx, "DoPushBuiltin :: variable index is out of range %d max is %d", id, Variable_BuiltIn_Count());
        return PushUndefined(sp);
    }
    VarValue result;
    result.v = g_undefinedRV;
    if (v->getter) v->getter(nullptr, kArrayIndexNone, &result.v);
    sp -= 16;
    VM_Store(sp, result.Take());
    return sp;
}

// ---- stores ----------------------------------------------------------------------------------

namespace {

// The value a Pop stores, read from the stack by type B (the stack entry's
// reference goes with it: releasing the value releases the entry).
RValue StoredValue(uint32_t typeA, uint32_t typeB, const uint8_t* p) {
    switch (typeB) {
        case VMT_DOUBLE: return RValue_MakeReal(VM_Load<double>(p));
        case VMT_INT32: return RValue_MakeReal(VM_Load<int32_t>(p));
        case VMT_INT64: {
            int64_t l = VM_Load<int64_t>(p);
            return typeA == VMT_VAR ? RValue_MakeInt64(l) : RValue_MakeReal(static_cast<double>(l));
        }
        case VMT_BOOL: return RValue_MakeBool(VM_Load<int32_t>(p) != 0);
        case VMT_VAR: return VM_Load<RValue>(p);
        case VMT_STRING: return VM_StringSlotValue(p);
        default: return kUnset;
    }
}

bool StoreByKey(VMExecContext* ctx, const Reference& r, RValue* target, const RValue* key, const RValue* value) {
    switch (RValue_Kind(target)) {
        case RVK_STRUCT: {
            ScriptObject* obj = target->obj;
            if (!obj) break;
            VarValue name;
            if (!KeyName(key, &name)) {
                JS_Error("could not convert array-style access key to a string");
                return true;
            }
            const char* text = SharedString_Text(name.v.str);
            RValue member = kUnset;  // a view of the member's cell, without a reference of its own
            JS_Object_GetOwnProperty(obj, &member, text);
            bool accessor = RValue_Kind(&member) == RVK_STRUCT && member.obj && member.obj->m_Kind == OBJKIND_ACCESSOR;
            if (accessor) JS_CallAccessorSetter(obj, value, &member);
            else JS_Object_Put(obj, value, text, false);
            return true;
        }
        case RVK_ARRAY: {
            Variable_AssignIndexed(target, value, ctx->pSelf, KeyIndex(key));
            return true;
        }
        default: break;
    }
    if (g_VMBadRefsIgnored) return true;
    VarValue keyText;
    JS_ToString(&keyText.v, key);
    char text[512];
    snprintf(text, sizeof text, "Variable %s[%s](%d, %d) cannot be resolved.",
             Variable_DescribeTarget(ctx->pSelf, ctx->pOther, r.instance),
             RValue_Kind(&keyText.v) == RVK_STRING ? SharedString_Text(keyText.v.str) : "?", r.id, r.index);
    JS_Error(text);
    return true;
}

bool StoreToArgument(VMExecContext* ctx, const Reference& r, const RValue* value) {
    int32_t number, index;
    if (!ArgumentOf(r, &number, &index) || number < 0 || number >= ctx->argCount) return false;
    Variable_AssignIndexed(ctx->pArgs + number, value, ctx->pSelf, index);
    return true;
}

bool StoreVariable(VMExecContext* ctx, const Reference& r, const RValue* value, bool* raised) {
    ScriptObject* self = ctx->pSelf;
    int32_t id = r.id;
    switch (r.instance) {
        case VM_INSTANCE_SELF:
        case VM_INSTANCE_OTHER: {
            ScriptObject* obj = r.instance == VM_INSTANCE_SELF ? self : ctx->pOther;
            return obj && Variable_SetValue(obj, id, r.index, value);
        }
        case VM_INSTANCE_GLOBAL: return Variable_SetGlobal(id, r.index, value);
        case VM_INSTANCE_BUILTIN:
            if (Variable_IsFlagged(id)) return Variable_SetGlobal(id, r.index, value);
            if (id >= g_BuiltinInstanceCount && id < kBuiltinVariableIdLimit) {
                const BuiltinVariable* v = Variable_BuiltIn_Get(id);
                if (!v) return false;
                if (!v->setter) {
                    VM_Error("unable to set built in variable %s\n", v->name);
                    return false;
                }
                return v->setter(self, r.index, value);
            }
            return self && Variable_SetValue(self, id, r.index, value);
        case VM_INSTANCE_LOCAL_OR_SELF:
            if (Variable_IsFlagged(id)) return Variable_SetGlobal(id, r.index, value);
            return self && Variable_SetValue(self, id, r.index, value);
        case VM_INSTANCE_LOCAL: {
            if (static_cast<uint32_t>(id) >= ctx->locals.frameSlots && !VM_Locals(ctx)) return true;
            RValue* cell = LocalCell(ctx, id, raised);
            if (!cell) return *raised ? false : true;
            GCContextScope owner(ctx->pLocals);
            Variable_AssignIndexed(cell, value, self, r.index);
            return true;
        }
        case VM_INSTANCE_ARGUMENTS: return StoreToArgument(ctx, r, value);
        case VM_INSTANCE_STATICS: {
            if (!ctx->pCode) return false;
            ScriptObject* statics = VM_StaticStruct(ctx->pCode);
            if (RValue* cell = ObjectCell(statics, id)) {
                GCContextScope owner(statics);
                Variable_AssignIndexed(cell, value, self, r.index);
                return true;
            }
            return Variable_SetValue(statics, id, r.index, value);
        }
        case VM_INSTANCE_ARGUMENT_SCOPE: {
            RValue* cell = ArgumentScopeCell(ctx, id);
            if (!cell) return *raised = true, false;
            // An enclosing scope's arguments object holds the cell.
            ScriptObject* holder = (id >> 8) & 0xFF ? ArgumentScope(ctx, (id >> 8) & 0xFF) : nullptr;
            GCContextScope owner(holder);
            RValue_Assign(cell, value);
            return true;
        }
        case VM_INSTANCE_STACK_VALUE: {
            const RValue copy = VM_Load<RValue>(r.targets), *target = &copy;  // at any 4-byte boundary
            uint32_t kind = RValue_Kind(target);
            if (IsInteger(kind)) return Variable_SetOnTarget(RValue_ToInt32(target), id, r.index, value);
            bool object = kind == RVK_STRUCT || (kind == RVK_PTR && !VM_IsElementRef(target));
            if (object && target->obj) return Variable_SetValue(target->obj, id, r.index, value);
            if (!g_VMBadRefsIgnored) DescribeError(ctx, "Variable %s.%s(%d, %d) cannot be resolved.", r);
            return true;
        }
        case VM_INSTANCE_STACK_KEY:
            return StoreByKey(ctx, r, reinterpret_cast<RValue*>(r.targets), reinterpret_cast<RValue*>(r.targets + 16), value);
        case VM_INSTANCE_ALL:
        case VM_INSTANCE_NOONE:
        case -11:
        case -12:
        case VM_INSTANCE_NEVER_SET:
            VM_FatalError(ctx, "Pop :: Execution Error - Variable references invalid object (%d).%s", r.instance,
                          Variable_GetName(0, id));
            *raised = true;
            return false;
        default: return r.instance >= 0 && Variable_SetOnTarget(r.instance, id, r.index, value);
    }
}

// The delete form: true / false pushed in place of the reference parts.
bool DeleteVariable(VMExecContext* ctx, const Reference& r) {
    if (r.instance == VM_INSTANCE_STACK_VALUE || r.instance == VM_INSTANCE_STACK_KEY) {
        const RValue copy = VM_Load<RValue>(r.targets), *target = &copy;  // at any 4-byte boundary
        if (RValue_Kind(target) == RVK_UNSET) {
            JS_ThrowReferenceError("Cannot find variable to delete");
            return false;
        }
        ObjectDeleteHook hook = nullptr;
        if (r.instance == VM_INSTANCE_STACK_KEY && RValue_Kind(target) == RVK_STRUCT) {
            // The object's hook is its own or the first along its prototypes.
            int32_t depth = 0;
            for (ScriptObject* o = target->obj; o && !hook && depth < 1024; o = o->m_pPrototype, ++depth) hook = o->m_DeleteHook;
            if (target->obj && !hook) hook = JS_Object_DeleteHook;  // the plain member delete
        }
        if (hook) {
            VarValue name, result;
            if (!KeyName(reinterpret_cast<RValue*>(r.targets + 16), &name)) return false;
            hook(target->obj, &result.v, SharedString_Text(name.v.str), false);
            return RValue_Kind(&result.v) == RVK_BOOL ? result.v.real != 0.0 : RValue_Kind(&result.v) != RVK_UNSET;
        }
        return false;
    }
    if (r.instance == VM_INSTANCE_LOCAL) {
        RValue* cell = FoundLocalCell(ctx, r.id);
        return cell && RValue_Kind(cell) == RVK_UNDEFINED;
    }
    return false;
}

}  // namespace

VM_HANDLER(Pop) {
    uint32_t a = VMInsn_TypeA(word), b = VMInsn_TypeB(word);
    if (VM_IsPopLocalWord(word)) return DoPopLocal(word, sp, operands, ctx);
    if (a == VMT_EXTENDED) return VM_RotateStack(word, sp, ctx);
    if (a != VMT_INT32 && a != VMT_VAR) {
        VM_FatalError(ctx, "Pop :: Execution Error - Instruction malformed");
        return sp;
    }
    const VMPrepared* prepared = ctx->pPrepared;
    int32_t layout = VM_RunningLayout(ctx);
    uint8_t* p = sp;
    uint8_t* valueAt = nullptr;
    int32_t width = b == VMT_UNSET || b == VMT_DELETE ? 0 : VM_StackWidth(b);
    if (a == VMT_INT32) {
        valueAt = p;
        p += width;
        layout = prepared->shapes[layout].parent;
    }
    Reference r = DecodeReference(word, operands[0], p, layout, prepared, false);
    uint8_t* end = r.end;
    if (a == VMT_VAR) {
        valueAt = end;
        end += width;
    }
    if (r.badInstance) {
        VM_FatalError(ctx, "Pop :: Execution Error - instance %d is not on the value stack", r.instance);
    } else if (b == VMT_DELETE) {
        bool deleted = DeleteVariable(ctx, r);
        ReleaseTargets(r);
        end -= 16;
        VM_Store(end, RValue_MakeBool(deleted));
        return end;
    } else {
        RValue value = StoredValue(a, b, valueAt);
        VM_NoElementRef(&value);
        if (r.ref & VMREF_FOR_WRITE) value.flags &= ~RVF_CONFIGURABLE;
        g_ArrayIndexError.raised = 0;
        bool raised = false;
        bool ok = StoreVariable(ctx, r, &value, &raised);
        if (!raised && (!ok || g_ArrayIndexError.raised)) {
            const char* name = Variable_GetName(0, r.id);
            // While the rollback code guards its managed objects, its reason says why.
            const char* reason = nullptr;
            const bool guarded = g_VarRunner.rollbackGuard && g_VarRunner.rollbackGuard(&reason) > 0;
            if (g_ArrayIndexError.raised)
                VM_FatalError(ctx, "Pop :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)",
                              g_ArrayIndexError.index, g_ArrayIndexError.length, r.instance, name, r.id, r.index);
            else if (guarded)
                VM_FatalError(ctx, "Pop :: Execution Error - Variable set failed %s. %s", name, reason ? reason : "");
            else
                VM_FatalError(ctx, "Pop :: Execution Error - Variable set failed %s - read only variable?", name);
        }
    }
    ReleaseTargets(r);
    if (width > 0) {
        if (b == VMT_STRING) VM_ReleaseString(VM_Load<SharedString*>(valueAt));
        else if (b == VMT_VAR) VM_FreeStackValue(valueAt);
    }
    return end;
}

VM_HANDLER(DoPopLocal) {
    const VMPrepared* prepared = ctx->pPrepared;
    Reference r = DecodeReference(word, operands[0], sp, VM_RunningLayout(ctx), prepared, false);
    uint8_t* valueAt = r.end;
    bool inFrame = static_cast<uint32_t>(r.id) < ctx->locals.frameSlots;
    ScriptObject* locals = inFrame ? nullptr : VM_Locals(ctx);
    if (inFrame || (locals && locals->m_SlotCount > 0)) {
        bool raised = false;
        if (RValue* cell = LocalCell(ctx, r.id, &raised)) {
            RValue value = VM_Load<RValue>(valueAt);
            VM_NoElementRef(&value);
            GCContextScope owner(locals);
            Variable_AssignIndexed(cell, &value, ctx->pSelf, r.index);
        }
    }
    ReleaseTargets(r);
    VM_FreeStackValue(valueAt);
    return valueAt + 16;
}

uint8_t* VM_RotateStack(uint32_t word, uint8_t* sp, VMExecContext* ctx) {
    int32_t width = VM_RotateWidth(word), drop = VM_RotateDrop(word);
    if (width > 0) std::rotate(sp, sp + width, sp + 2 * width);
    // The dropped entries go with their references, by the verified shape
    // after the rotation.
    const VMPrepared* p = ctx->pPrepared;
    int32_t layout = VM_RunningLayout(ctx);
    if (drop > 0 && layout >= 0) {
        std::vector<VMClass> classes;
        for (int32_t l = layout; l > 0; l = p->shapes[l].parent) classes.push_back(p->shapes[l].cls);
        // Entries above the dropped ones: the top entry and those worth its width.
        int32_t skip = 0, bytes = 0;
        if (width > 0) {
            size_t k = 0;
            int32_t moved = 0;
            for (k = 1; k < classes.size() && moved < width; ++k) moved += kVMClassWidth[classes[k]];
            skip = static_cast<int32_t>(k);
            bytes = 2 * width;
        }
        uint8_t* at = sp + bytes;
        for (size_t k = static_cast<size_t>(skip); k < classes.size() && at < sp + bytes + drop; ++k) {
            if (classes[k] == VMC_STRING) VM_ReleaseString(VM_Load<SharedString*>(at));
            else if (classes[k] == VMC_VAR) VM_FreeStackValue(at);
            else if (classes[k] == VMC_WITH) VM_FreeWithRecord(at);
            at += kVMClassWidth[classes[k]];
        }
    }
    return sp + drop;
}

Instance* Instance_FindById(int32_t id) { return id < 0 ? nullptr : InstanceMap_Find(id); }

ScriptObject* VM_StaticStruct(CodeEntry* entry) {
    if (entry->staticStruct) return entry->staticStruct;
    // A script's record and its code entry share one static struct.
    CScript* script = Script_FindByCodeIndex(entry->codeIndex);
    if (script && script->staticStruct) return entry->staticStruct = script->staticStruct;
    ScriptObject* statics = CodeEntry_MethodPrototype(entry);
    if (entry->name) statics->m_pClassName = entry->name;
    if (script) script->staticStruct = statics;
    return statics;
}

// ---- direct slot access ------------------------------------------------------------------------
//
// Reads and writes of a local slot or an argument whose reference carries
// its instance and no index. The common cases (a plain value in a cell at
// hand) are the handlers of vm/threaded_bodies.h; the general forms here
// take anything else - an array, an accessor, an unset cell, a slot outside
// the locals - the full way, or hand it to the general handler, which holds
// the meaning of the instruction.

namespace {

// Variable_DirectCell with the common case inline: an object other than an
// instance (no built-in variables, no rollback guard) keeping its members in
// its member map.
inline RValue* MemberCell(ScriptObject* obj, int32_t id, bool forStore) {
    if (obj && obj->m_Kind != OBJKIND_INSTANCE && !obj->m_pSlots)
        return obj->m_pMembers ? obj->m_pMembers->Find(id) : nullptr;
    return Variable_DirectCell(obj, id, forStore);
}

}  // namespace

namespace {

// The id's cell in a member map found by its search, its position kept in
// `*at`; null when the map has none.
RValue* SearchedCell(const VarMap* map, int32_t* at, int32_t id) {
    int32_t i = map->IndexOf(id);
    if (i < 0) return nullptr;
    *at = i;
    return map->entries[i].cell;
}

// The id's cell in a member map, tried first at the position `*at`, which
// follows the id when it is found elsewhere; null when the map has none.
RValue* CellInMap(const VarMap* map, int32_t* at, int32_t id) {
    if (RValue* cell = map->CellAt(*at, id)) return cell;
    if (map->HomeIsEmpty(id)) return nullptr;
    return SearchedCell(map, at, id);
}

}  // namespace

RValue* VM_SearchedOwnCell(VMMemberCache* cache, const VarMap* map, int32_t id) {
    RValue* cell = SearchedCell(map, &cache->own, id);
    if (cell) {
        cache->stamp = map->stamp;
        cache->cell = cell;
    }
    return cell;
}

RValue* VM_CachedInheritedCell(VMMemberCache* cache, ScriptObject* proto, int32_t id) {
    constexpr int32_t kLinks = 8;
    for (int32_t links = 0; proto && links < kLinks; proto = proto->m_pPrototype, ++links) {
        if (proto->m_pSlots || !VM_MapMember(proto, id)) return nullptr;
        if (proto->m_pMembers)
            if (RValue* cell = CellInMap(proto->m_pMembers, &cache->inherited, id)) {
                if (links == 0) {
                    cache->stamp = proto->m_pMembers->stamp;
                    cache->cell = cell;
                }
                return cell;
            }
    }
    return nullptr;
}

namespace {

template <int32_t instance>
uint8_t* PushScopeMemberGeneral(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExecContext* ctx) {
    const RValue* cell = MemberCell(VM_ScopeObject<instance>(ctx), VMVarRef_Id(operands[0]), false);
    if (cell && VM_PlainCell(cell)) return VM_PushPlain(sp, cell);
    return VM_PushVariable(word, sp, operands, ctx);
}

template <int32_t instance>
uint8_t* PopScopeMemberGeneral(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExecContext* ctx) {
    if (VM_StoreScalar(MemberCell(VM_ScopeObject<instance>(ctx), VMVarRef_Id(operands[0]), true), sp,
                       operands[0]))
        return sp + 16;
    return Pop(word, sp, operands, ctx);
}

}  // namespace

[[gnu::noinline]] VM_HANDLER(DoPushSelfMemberGeneral) {
    return PushScopeMemberGeneral<VM_INSTANCE_SELF>(word, sp, operands, ctx);
}
[[gnu::noinline]] VM_HANDLER(DoPushOtherMemberGeneral) {
    return PushScopeMemberGeneral<VM_INSTANCE_OTHER>(word, sp, operands, ctx);
}

namespace {

// Member `id` of the struct value at `target` (null: none) found by a full
// look-up: the copy takes the value's place (a struct value holds no count)
// and the new top is returned; else null.
uint8_t* PushTargetMemberLookedUp(uint8_t* target, int32_t id) {
    ScriptObject* obj = target ? VM_StructTarget(target) : nullptr;
    const RValue* cell = obj ? MemberCell(obj, id, false) : nullptr;
    return cell && VM_PlainCell(cell) ? VM_PushPlain(target + 16, cell) : nullptr;
}
// The store of the value below the struct value at `target` into its
// member `id` through a full look-up; false for the general store.
bool PopTargetMemberLookedUp(const uint8_t* target, int32_t id, uint32_t ref) {
    ScriptObject* obj = target ? VM_StructTarget(target) : nullptr;
    return obj && VM_StoreScalar(MemberCell(obj, id, true), target + 16, ref);
}

}  // namespace

// A member of the struct below the -9 word: the copy takes the struct's place.
[[gnu::noinline]] VM_HANDLER(DoPushStackMemberGeneral) {
    uint8_t* target = VM_Load<int32_t>(sp) == VM_INSTANCE_STACK_VALUE ? sp + 4 : nullptr;
    if (uint8_t* top = PushTargetMemberLookedUp(target, VMVarRef_Id(operands[0]))) return top;
    return VM_PushVariable(word, sp, operands, ctx);
}

// A member of the struct on top, the -9 in the instruction's word.
[[gnu::noinline]] VM_HANDLER(DoPushValueMemberGeneral) {
    if (uint8_t* top = PushTargetMemberLookedUp(sp, VMVarRef_Id(operands[0]))) return top;
    return VM_PushVariable(word, sp, operands, ctx);
}

[[gnu::noinline]] VM_HANDLER(DoPopSelfMemberGeneral) {
    return PopScopeMemberGeneral<VM_INSTANCE_SELF>(word, sp, operands, ctx);
}
[[gnu::noinline]] VM_HANDLER(DoPopOtherMemberGeneral) {
    return PopScopeMemberGeneral<VM_INSTANCE_OTHER>(word, sp, operands, ctx);
}

// The value, then the struct, then the -9 word.
[[gnu::noinline]] VM_HANDLER(DoPopStackMemberGeneral) {
    const uint8_t* target = VM_Load<int32_t>(sp) == VM_INSTANCE_STACK_VALUE ? sp + 4 : nullptr;
    if (PopTargetMemberLookedUp(target, VMVarRef_Id(operands[0]), operands[0])) return sp + 36;
    return Pop(word, sp, operands, ctx);
}

// The value, then the struct on top, the -9 in the instruction's word.
[[gnu::noinline]] VM_HANDLER(DoPopValueMemberGeneral) {
    if (PopTargetMemberLookedUp(sp, VMVarRef_Id(operands[0]), operands[0])) return sp + 32;
    return Pop(word, sp, operands, ctx);
}

template <VMMemberOf of, uint32_t type>
[[gnu::noinline]] VM_HANDLER(DoPopMemberNumberGeneral) {
    constexpr int32_t skip = kVMMemberTargetBytes<of>;
    ScriptObject* obj = VM_MemberStoreObject<of>(ctx, sp);
    if (obj && VM_StoreNumber<type>(MemberCell(obj, VMVarRef_Id(operands[0]), true), sp + skip, operands[0]))
        return sp + skip + kVMNumberBytes<type>;
    return Pop(word, sp, operands, ctx);
}
#define VM_MEMBER_NUMBER_FORM(of, type)                                                                      \
    template uint8_t* DoPopMemberNumberGeneral<VMMemberOf::of, type>(uint32_t, uint8_t*, const uint32_t*, \
                                                                     VMExecContext*);
#define VM_MEMBER_NUMBER_FORMS(of) VM_MEMBER_NUMBER_FORM(of, VMT_INT32) VM_MEMBER_NUMBER_FORM(of, VMT_DOUBLE)
VM_MEMBER_NUMBER_FORMS(kSelf)
VM_MEMBER_NUMBER_FORMS(kOther)
VM_MEMBER_NUMBER_FORMS(kBelowScope)
VM_MEMBER_NUMBER_FORMS(kOnTop)
#undef VM_MEMBER_NUMBER_FORMS
#undef VM_MEMBER_NUMBER_FORM

[[gnu::noinline]] VM_HANDLER(DoPushLocalSlotGeneral) {
    if (const RValue* cell = VM_DirectLocalCell(ctx, static_cast<uint32_t>(VMVarRef_Id(operands[0]))); cell && VM_PlainCell(cell))
        return VM_PushPlain(sp, cell);
    return VM_PushVariable(word, sp, operands, ctx);
}

[[gnu::noinline]] VM_HANDLER(DoPopLocalSlotGeneral) {
    auto slot = static_cast<uint32_t>(VMVarRef_Id(operands[0]));
    if (VM_StoreLocalCell(ctx, VM_DirectLocalCell(ctx, slot), slot, sp)) return sp + 16;
    return DoPopLocal(word, sp, operands, ctx);
}

namespace {

// Whether built-in variable `id` is `argument`, whose getter reads the
// running call's argument [index].
bool IsIndexedArgumentVariable(int32_t id) { return strcmp(Variable_BuiltIn_GetName(id), "argument") == 0; }

// Whether built-in variable `id` is one of argument0 .. argument15, whose
// getters read the running call's argument id - g_BuiltinInstanceCount - 2.
bool IsArgumentVariable(int32_t id) {
    int32_t k = id - g_BuiltinInstanceCount - 2;
    if (k < 0 || k > 15) return false;
    const char* name = Variable_BuiltIn_GetName(id);
    char expected[16];
    snprintf(expected, sizeof expected, "argument%d", k);
    return strcmp(name, expected) == 0;
}

// The store of a whole number (pop.v.i) or a real (pop.v.d) into a member.
template <VMMemberOf of>
VMHandler MemberNumberHandler(bool real) {
    return real ? VM_PopMemberNumber<of, VMT_DOUBLE> : VM_PopMemberNumber<of, VMT_INT32>;
}

// The instance of a push or pop that pops no index: the one in the word,
// -9 for a struct value under a verified -9 word, 0 for any other.
int32_t DirectInstance(uint32_t word, uint32_t ref, bool isPush, bool stackValue) {
    if ((ref & VMREF_INSTANCE_ID) || VMVarRef_PopsIndex(ref, isPush)) return 0;
    if (isPush && (ref & VMREF_FOR_WRITE)) return 0;
    if (!(ref & VMREF_INSTANCE_IN_WORD)) return stackValue ? VM_INSTANCE_STACK_VALUE : 0;
    return VMInsn_Low16(word);
}

}  // namespace

bool VM_ReadsFrameSlot(VMHandler handler) { return handler == DoPushLocalSlot || handler == DoPopLocalSlot; }

VM_HANDLER(VM_PushLocalSlot) { return DoPushLocalSlot(word, sp, operands, ctx); }
VM_HANDLER(VM_PushArgumentSlot) { return DoPushArgumentSlot(word, sp, operands, ctx); }

VMHandler VM_SelectCellRunHandler(const VMResolved* in, int32_t remaining) {
    // A number form over two values with the store into a local after it.
    if (remaining >= 2 && in[1].handler == DoPopLocalSlot && VMInsn_TypeB(in[1].word) == VMT_VAR) {
        using namespace vm_number;
        if (in[0].handler == NumberVarArith<OP_ADD, VMT_VAR, VMT_VAR>) return VM_NumberArithStore<OP_ADD>;
        if (in[0].handler == NumberVarArith<OP_SUB, VMT_VAR, VMT_VAR>) return VM_NumberArithStore<OP_SUB>;
        if (in[0].handler == NumberVarArith<OP_MUL, VMT_VAR, VMT_VAR>) return VM_NumberArithStore<OP_MUL>;
    }
    auto source = [](VMHandler h) {
        return h == DoPushLocalSlot ? int32_t{VM_CELL_LOCAL} : h == DoPushArgumentSlot ? int32_t{VM_CELL_ARGUMENT} : -1;
    };
    int32_t x = remaining >= 3 ? source(in[0].handler) : -1;
    if (x < 0) return nullptr;
    // y: the second input's source, or the constant its push gives.
    uint32_t w1 = in[1].word;
    uint32_t slot1 = VMInsn_IsExtended(w1) ? ~0u : VMInsn_Slot(w1);
    int32_t y;
    if (slot1 == VMS_PUSH && VMInsn_TypeA(w1) == VMT_DOUBLE) y = VM_CONST_REAL;
    else if (slot1 == VMS_PUSH && VMInsn_TypeA(w1) == VMT_INT32) y = VM_CONST_INT32;
    else if (slot1 == VMS_PUSH_I) y = VM_CONST_IMMEDIATE;
    else if ((y = source(in[1].handler)) < 0) return nullptr;
    // A map look-up's call over the two pushes.
    if (VMHandler h = VM_SelectBuiltinFormRun(in[2].handler, x, y)) return h;
    if (remaining >= 4) {
        // The store form: a pop of x's own local slot that the direct handler takes.
        const VMResolved& pop = in[3];
        if (y < 0 && x == VM_CELL_LOCAL && pop.handler == DoPopLocalSlot && VMInsn_TypeB(pop.word) == VMT_VAR &&
            VMVarRef_Id(pop.operands[0]) == VMVarRef_Id(in[0].operands[0]))
            if (VMHandler h = VM_SelectCellArithRun(in[2].handler, x, y, true)) return h;
        if (VMHandler h = VM_SelectCellCmpBranchRun(in[2].handler, x, y)) return h;
    }
    return VM_SelectCellArithRun(in[2].handler, x, y, false);
}

VMHandler VM_SelectVariableHandler(uint32_t word, const uint32_t* operands, bool stackValue, VMHandler current) {
    // Only forms with their reference word: the rotate form of Pop has none.
    if (VMInsn_IsExtended(word) || !VMInsn_HasOperand(word) || VMInsn_TypeA(word) == VMT_EXTENDED) return current;
    uint32_t slot = VMInsn_Slot(word);
    if (slot == VMS_PUSH && VMInsn_TypeA(word) == VMT_VAR && current == Push) {
        uint32_t ref = operands[0];
        if ((ref & VMREF_INSTANCE_IN_WORD) && !(ref & (VMREF_NO_INDEX | VMREF_FOR_WRITE | VMREF_INSTANCE_ID))) {
            switch (VMInsn_Low16(word)) {
                case VM_INSTANCE_LOCAL: return DoPushLocalElement;
                case VM_INSTANCE_SELF: return DoPushSelfElement;
                case VM_INSTANCE_OTHER: return DoPushOtherElement;
                case VM_INSTANCE_GLOBAL: return DoPushGlobalElement;
                case VM_INSTANCE_BUILTIN:
                    if (IsIndexedArgumentVariable(VMVarRef_Id(ref))) return DoPushBuiltinArgumentIndexed;
                    break;
                default: break;
            }
        }
        switch (DirectInstance(word, ref, true, stackValue)) {
            case VM_INSTANCE_LOCAL: return DoPushLocalSlot;
            case VM_INSTANCE_ARGUMENTS: return DoPushArgumentSlot;
            case VM_INSTANCE_BUILTIN: return IsArgumentVariable(VMVarRef_Id(ref)) ? DoPushBuiltinArgument : current;
            case VM_INSTANCE_SELF: return DoPushSelfMember;
            case VM_INSTANCE_OTHER: return DoPushOtherMember;
            // The struct value on top, under the popped -9 word or with the -9 in the word.
            case VM_INSTANCE_STACK_VALUE: return (ref & VMREF_INSTANCE_IN_WORD) ? DoPushValueMember : DoPushStackMember;
            default: return current;
        }
    }
    if (slot != VMS_POP || (current != DoPopLocal && current != Pop)) return current;
    int32_t instance = DirectInstance(word, operands[0], false, stackValue);
    if (current == DoPopLocal && instance == VM_INSTANCE_LOCAL) return DoPopLocalSlot;
    uint32_t ref = operands[0];
    if (current == DoPopLocal && (ref & VMREF_INSTANCE_IN_WORD) && !(ref & (VMREF_NO_INDEX | VMREF_INSTANCE_ID)))
        return DoPopLocalElement;
    if (current == Pop && VMInsn_TypeA(word) == VMT_VAR && VMInsn_Low16(word) == VM_INSTANCE_LOCAL &&
        (ref & VMREF_INSTANCE_IN_WORD) && !(ref & (VMREF_NO_INDEX | VMREF_INSTANCE_ID))) {
        // A number stored into an element of a local's array.
        if (VMInsn_TypeB(word) == VMT_INT32) return VM_PopLocalElementNumber<VMT_INT32>;
        if (VMInsn_TypeB(word) == VMT_DOUBLE) return VM_PopLocalElementNumber<VMT_DOUBLE>;
    }
    if (current == Pop && VMInsn_TypeA(word) == VMT_VAR && VMInsn_TypeB(word) == VMT_VAR) {
        if (instance == VM_INSTANCE_SELF) return DoPopSelfMember;
        if (instance == VM_INSTANCE_OTHER) return DoPopOtherMember;
        if (instance == VM_INSTANCE_STACK_VALUE) return (ref & VMREF_INSTANCE_IN_WORD) ? DoPopValueMember : DoPopStackMember;
        // An element of self's or other's array member.
        if ((ref & VMREF_INSTANCE_IN_WORD) && !(ref & (VMREF_NO_INDEX | VMREF_INSTANCE_ID))) {
            if (VMInsn_Low16(word) == VM_INSTANCE_SELF) return DoPopSelfElement;
            if (VMInsn_Low16(word) == VM_INSTANCE_OTHER) return DoPopOtherElement;
            if (VMInsn_Low16(word) == VM_INSTANCE_GLOBAL) return DoPopGlobalElement;
        }
    }
    // A whole number or a real stored into a member.
    if (current == Pop && VMInsn_TypeA(word) == VMT_VAR) {
        const bool real = VMInsn_TypeB(word) == VMT_DOUBLE;
        if (!real && VMInsn_TypeB(word) != VMT_INT32) return current;
        switch (instance) {
            case VM_INSTANCE_SELF: return MemberNumberHandler<VMMemberOf::kSelf>(real);
            case VM_INSTANCE_OTHER: return MemberNumberHandler<VMMemberOf::kOther>(real);
            case VM_INSTANCE_STACK_VALUE:
                return (ref & VMREF_INSTANCE_IN_WORD) ? MemberNumberHandler<VMMemberOf::kOnTop>(real)
                                                      : MemberNumberHandler<VMMemberOf::kBelowScope>(real);
            default: break;
        }
    }
    return current;
}

bool VM_KeepsMemberCache(VMHandler handler) {
    for (VMHandler h : {DoPushSelfMember, DoPushOtherMember, DoPushStackMember, DoPushValueMember, DoPopSelfMember,
                        DoPopOtherMember, DoPopStackMember, DoPopValueMember, DoPushSelfElement, DoPushOtherElement, DoPopSelfElement, DoPopOtherElement,
                        DoPushGlobalElement, DoPopGlobalElement})
        if (handler == h) return true;
    for (VMHandler h : {MemberNumberHandler<VMMemberOf::kSelf>(false), MemberNumberHandler<VMMemberOf::kSelf>(true),
                        MemberNumberHandler<VMMemberOf::kOther>(false), MemberNumberHandler<VMMemberOf::kOther>(true),
                        MemberNumberHandler<VMMemberOf::kBelowScope>(false), MemberNumberHandler<VMMemberOf::kBelowScope>(true),
                        MemberNumberHandler<VMMemberOf::kOnTop>(false), MemberNumberHandler<VMMemberOf::kOnTop>(true)})
        if (handler == h) return true;
    return false;
}

namespace {

// The -9 word pushed before a member access, alone or fused with it.
bool IsStackValueWord(const VMResolved& in) {
    return (in.handler == DoPushI || in.handler == DoPushStructMember || in.handler == DoPopStructMember) &&
           VMInsn_Low16(in.word) == VM_INSTANCE_STACK_VALUE;
}

}  // namespace

VMHandler VM_SelectStructMemberHandler(const VMResolved* in, int32_t remaining) {
    if (remaining < 2 || !IsStackValueWord(in[0])) return nullptr;
    if (in[1].handler == DoPushStackMember) return DoPushStructMember;
    if (in[1].handler == DoPopStackMember) return DoPopStructMember;
    return nullptr;
}

VMHandler VM_SelectMemberUpdateHandler(const VMResolved* in, int32_t remaining) {
    // The read: the local's push, its copy, the member read (with the -9 in
    // its word, or after a -9 word fused with it).
    if (remaining >= 3 && in[0].handler == DoPushLocalSlot && in[1].handler == VM_DupVars<1>) {
        if (in[2].handler == DoPushValueMember) return DoPushLocalKeptValueMember;
        if (remaining >= 4 && in[2].handler == DoPushStructMember && in[3].handler == DoPushStackMember)
            return DoPushLocalKeptMember;
    }
    // The store: the swap of the result under the struct, the member store.
    if (remaining >= 2 && in[0].handler == VM_SwapEntries<16, 1, 1>) {
        if (in[1].handler == DoPopValueMember) return DoSwapPopValueMember;
        if (remaining >= 3 && in[1].handler == DoPopStructMember && in[2].handler == DoPopStackMember)
            return DoSwapPopStructMember;
    }
    return nullptr;
}

VMHandler VM_SelectLocalIndexHandler(const VMResolved* in, int32_t remaining) {
    if (remaining < 2 || in[0].handler != DoPushLocalSlot || in[1].handler != DoConv_VarToInt) return nullptr;
    return DoPushLocalIndex;
}

VMHandler VM_SelectArgumentAtHandler(const VMResolved* in, int32_t remaining) {
    if (remaining < 2 || in[0].handler != DoPushI || in[1].handler != DoPushBuiltinArgumentIndexed) return nullptr;
    return DoPushArgumentAt;
}

VMHandler VM_SelectLocalMemberHandler(const VMResolved* in, int32_t remaining) {
    if (remaining < 2 || in[0].handler != DoPushLocalSlot) return nullptr;
    // The -9 in the member access's word.
    if (in[1].handler == DoPushValueMember) return DoPushLocalValueMember;
    if (in[1].handler == DoPopValueMember) return DoPopLocalValueMember;
    if (remaining < 3 || !IsStackValueWord(in[1])) return nullptr;
    if (in[2].handler == DoPushStackMember) return DoPushLocalMember;
    if (in[2].handler == DoPopStackMember) return DoPopLocalMember;
    return nullptr;
}
