// variable_clone: deep copies of arrays and plain structs down to a depth.
// Every array or struct is cloned at most once per call, so a structure whose
// parts are shared keeps its sharing in the copy, a cycle is copied as a
// cycle, and the work grows with the number of objects, not of paths.
// Methods bound to a cloned struct end up bound to its clone.
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/console.h"
#include "value/gc_barrier.h"
#include "value/language_builtins.h"
#include "value/runtime_error.h"
#include "value/script_method.h"
#include "value/shared_array.h"
#include "value/var_map.h"
#include "value/variable_slots.h"
#include "vm/builtin_variables.h"
#include "vm/variable_builtins.h"

namespace {

ScriptObject* StructObject(const RValue* v) { return RValue_Kind(v) == RVK_STRUCT ? v->obj : nullptr; }

bool IsMethodValue(const RValue* v) {
    ScriptObject* obj = StructObject(v);
    return obj && obj->m_Kind == OBJKIND_METHOD;
}

// A method bound to a struct (not an instance).
ScriptObject* BoundStruct(const ScriptMethod* method) {
    ScriptObject* bound = StructObject(&method->m_BoundSelf);
    return bound && bound->m_Kind != OBJKIND_INSTANCE ? bound : nullptr;
}

void MakeStructValue(RValue* v, ScriptObject* obj) {
    v->obj = obj;
    v->flags = 0;
    v->kind = RVK_STRUCT;
}

// A scratch value released when it goes, also by an exception.
struct Scratch {
    RValue v = g_undefinedRV;
    ~Scratch() { RValue_Free(&v); }
};

class Cloner {
public:
    // Writes the clone of src into dst (a value that holds nothing).
    void Clone(const RValue* src, RValue* dst, int32_t depth) {
        switch (RValue_Kind(src)) {
            case RVK_NUMBER: case RVK_STRING: case RVK_PTR: case RVK_UNDEFINED: case RVK_INT32: case RVK_INT64:
            case RVK_BOOL: case RVK_REF:
                return ObjectModel_CopyValueRef(dst, src);
            case RVK_UNSET:
                VM_Error("STRING argument is unset");
                return;
            case RVK_ARRAY:
                if (depth <= 0 || !src->array) return ObjectModel_CopyValueRef(dst, src);
                return CloneArray(src, dst, depth);
            case RVK_STRUCT:
                return CloneStruct(src, dst, depth);
            default:
                return;  // the vector kinds, accessors, null and iterators are not copied
        }
    }

    // Rebinds the methods inside the result that are bound to a cloned struct.
    void Fixup(RValue* v, int32_t depth) {
        if (depth < 1) return;
        if (RValue_Kind(v) == RVK_ARRAY) {
            if (!v->array) {
                VM_Error("Fixup_Scriptrefs: NULL array pointer");
                return;
            }
            SharedArray* a = v->array;
            if (!m_visited.insert(a->object).second) return;
            for (int32_t i = a->length - 1; i >= 0; --i) FixupMember(&a->elements[i], depth);
        } else if (RValue_Kind(v) == RVK_STRUCT) {
            ScriptObject* obj = v->obj;
            if (!obj) {
                VM_Error("Fixup_Scriptrefs: NULL object pointer");
                return;
            }
            if (obj->m_Kind == OBJKIND_METHOD) return RebindMethod(static_cast<ScriptMethod*>(obj));
            if (!m_visited.insert(obj).second || !obj->m_pMembers) return;
            std::vector<RValue*> cells;
            obj->m_pMembers->ForEach([&](int32_t, RValue* cell) { cells.push_back(cell); });
            for (RValue* cell : cells) FixupMember(cell, depth);
        }
    }

private:
    void FixupMember(RValue* member, int32_t depth) {
        if (IsMethodValue(member)) {
            m_visited.insert(member->obj);
            RebindMethod(static_cast<ScriptMethod*>(member->obj));
        } else {
            Fixup(member, depth - 1);
        }
    }

    void RebindMethod(ScriptMethod* method) {
        ScriptObject* bound = BoundStruct(method);
        auto it = bound ? m_cloned.find(bound) : m_cloned.end();
        if (it == m_cloned.end() || it->second == bound) return;
        MakeStructValue(&method->m_BoundSelf, it->second);
        GC_WriteBarrier(method, it->second);
    }

    // A clone made already for this object: dst refers to it.
    bool Reuse(ScriptObject* source, RValue* dst, uint32_t kind) {
        auto it = m_cloned.find(source);
        if (it == m_cloned.end()) return false;
        RValue made;
        made.flags = 0;
        made.kind = kind;
        if (kind == RVK_ARRAY)
            made.array = static_cast<ArrayObject*>(it->second)->m_pArray;
        else
            made.obj = it->second;
        ObjectModel_CopyValueRef(dst, &made);
        return true;
    }

    // A method element: kept as it is, or, when bound to a struct, a fresh
    // copy of the method object (rebound by the fix-up).
    void CopyMethod(const RValue* src, RValue* dst) {
        auto* method = static_cast<ScriptMethod*>(src->obj);
        if (!BoundStruct(method)) return ObjectModel_CopyValueRef(dst, src);
        if (Reuse(method, dst, RVK_STRUCT)) return;
        auto* copy = static_cast<ScriptMethod*>(RValue_NewMethod(dst));
        copy->m_pClassName = method->m_pClassName;
        copy->m_pScript = method->m_pScript;
        copy->m_pNativeFunction = method->m_pNativeFunction;
        copy->m_pCompiledEntry = method->m_pCompiledEntry;
        copy->m_Captured = method->m_Captured;
        copy->m_BoundSelf = method->m_BoundSelf;
        copy->m_pStaticStruct = method->m_pStaticStruct;
        copy->m_HasInstance = method->m_HasInstance;
        copy->m_Construct = method->m_Construct;
        copy->m_pName = method->m_pName;
        GC_RememberValue(&copy->m_Captured);
        GC_WriteBarrier(copy, StructObject(&copy->m_BoundSelf));
        GC_WriteBarrier(copy, copy->m_pStaticStruct);
        m_cloned[method] = copy;
    }

    void CloneArray(const RValue* src, RValue* dst, int32_t depth) {
        SharedArray* source = src->array;
        if (Reuse(source->object, dst, RVK_ARRAY)) return;
        SharedArray* made = Array_Create();
        if (g_ArrayCopyOnWrite && !made->owner) made->owner = g_CurrentArrayOwner;
        dst->array = made;
        dst->flags = 0;
        dst->kind = RVK_ARRAY;
        m_cloned[source->object] = made->object;
        Array_SetLength(made, source->length);
        for (int32_t i = source->length - 1; i >= 0; --i) {
            Scratch element;
            const RValue* from = &source->elements[i];
            if (IsMethodValue(from))
                CopyMethod(from, &element.v);
            else
                Clone(from, &element.v, depth - 1);
            Array_SetElement(dst, &element.v, nullptr, i);
        }
    }

    void CloneStruct(const RValue* src, RValue* dst, int32_t depth) {
        ScriptObject* source = src->obj;
        if (!source) {
            VM_Error("variable_clone(): Trying to clone variable of object type but object pointer is null");
            return;
        }
        if (source->m_Kind == OBJKIND_METHOD) return CopyMethod(src, dst);
        if (source->m_Kind != OBJKIND_STRUCT) {
            if (source->m_Kind == OBJKIND_PROTOTYPE) VM_Error("variable_clone(): Unable to clone a static structure");
            g_DebugConsole->Output(
                "variable_clone(): Trying to clone unsupported object type - object will only be shallow copied\n");
            return ObjectModel_CopyValueRef(dst, src);
        }
        if (depth <= 0) return ObjectModel_CopyValueRef(dst, src);
        if (Reuse(source, dst, RVK_STRUCT)) return;

        ScriptObject* made = ScriptObject_Alloc(uint32_t(g_StandardStructSlots), kDefaultKindUnset, OBJKIND_STRUCT, false);
        Struct_InitPlain(made);
        made->m_pClassName = source->m_pClassName;
        made->m_pPrototype = source->m_pPrototype;
        GC_WriteBarrier(made, made->m_pPrototype);
        MakeStructValue(dst, made);
        m_cloned[source] = made;
        if (!source->m_pMembers) return;
        std::vector<std::pair<int32_t, RValue*>> members;
        source->m_pMembers->ForEach([&](int32_t id, RValue* cell) { members.push_back({id, cell}); });
        for (const auto& [id, cell] : members) {
            Scratch member;
            if (IsMethodValue(cell))
                CopyMethod(cell, &member.v);
            else
                Clone(cell, &member.v, depth - 1);
            Variable_SetValue(made, id, kArrayIndexNone, &member.v);
        }
    }

    std::unordered_map<ScriptObject*, ScriptObject*> m_cloned;  // source object -> its clone
    std::unordered_set<ScriptObject*> m_visited;                 // fix-up
};

}  // namespace

void Variable_Clone(const RValue* value, int32_t depth, RValue* out) {
    // Each level of depth is a level of native recursion: deeper parts are
    // shared with the source, as they are below any depth limit.
    if (depth > kCloneMaxDepth) depth = kCloneMaxDepth;
    RValue_Free(out);
    *out = g_undefinedRV;
    Cloner cloner;
    cloner.Clone(value, out, depth);
    cloner.Fixup(out, depth);
}
