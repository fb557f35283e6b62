/*
 * Moves values in and out of variable slots and array elements. Variable_AssignIndexed and
 * Variable_IndexArray first decide whether the variable holds an array, a native property or
 * something else, then create, grow or split the array as needed. The final store or load goes
 * through Variable_Assign or Variable_Read, which call a setter or getter when the slot holds a
 * property. Bad indices are not thrown but left in g_ArrayIndexError for the caller to read. Array
 * ownership is a single number per array, compared with g_CurrentArrayOwner while
 * g_ArrayCopyOnWrite is on.
 */
#include "value/variable_slots.h"

#include "value/gc_barrier.h"
#include "value/object_container.h"
#include "value/runtime_error.h"
#include "value/script_method.h"
#include "value/shared_array.h"
#include "value/var_map.h"

ArrayIndexError g_ArrayIndexError = {0, 0, 0, 0, -1};
ArrayObject* g_LastWrittenArray = nullptr;
int32_t g_StandardStructSlots = 2;

namespace {

// An array kind with a null array pointer counts as holding none, so code past this test may use
// the pointer.
bool HoldsArray(const RValue* v) { return RValue_Kind(v) == RVK_ARRAY && v->array; }

// The holder that the write barrier sees for a store into a variable that is
// not an object: the current context, else the global struct.
ScriptObject* CurrentHolder() {
    ScriptObject* top = GC_TopContext();
    return top ? top : g_GlobalObject;
}

// Overwrites the fields without releasing what the value held, so both callers free it first.
void SetArray(RValue* v, SharedArray* a) {
    v->array = a;
    v->flags = 0;
    v->kind = RVK_ARRAY;
}

// The variable becomes a new, empty array.
SharedArray* MakeArray(RValue* variable) {
    RValue_Free(variable);
    SharedArray* a = Array_Create();
    SetArray(variable, a);
    GC_WriteBarrier(CurrentHolder(), a->object);
    return a;
}

// Replaces the variable's array by a private copy for the current scope.
SharedArray* SplitArray(RValue* variable) {
    // The caller must carry on with the returned clone, because its own pointer still names the
    // array shared with the other scope.
    SharedArray* clone = Array_Clone(variable->array, g_CurrentArrayOwner, 0, 0x7FFFFFFF);
    variable->array = clone;
    GC_WriteBarrier(CurrentHolder(), clone->object);
    return clone;
}

// Owner 0 means unclaimed. The first scope to touch the array while copy-on-write is on claims it,
// and a later write from a scope with another owner number can then be recognised as needing a
// copy.
void TakeOwnerIfNone(SharedArray* a) {
    if (g_ArrayCopyOnWrite && a->owner == 0) a->owner = g_CurrentArrayOwner;
}

// An element about to take a second index becomes an array when it is not one.
void MakeElementArray(SharedArray* holder, RValue* element) {
    if (RValue_Kind(element) == RVK_ARRAY && element->array) return;
    RValue_Free(element);
    SharedArray* inner = Array_Create();
    SetArray(element, inner);
    GC_WriteBarrier(holder->object, inner->object);
}

bool RaiseIndexError(RValue* dest, int32_t index, int32_t length) {
    // The return value is false so that Variable_IndexArray can return this call directly, and
    // dest is left a valid number that can be freed or read.
    g_ArrayIndexError = {1, index, 0, length, -1};
    RValue_Free(dest);
    *dest = RValue_MakeReal(0.0);
    return false;
}

// The accessor's cells: 0 context, 1 getter, 2 setter.
void* AccessorCell(ScriptObject* accessor, int32_t i) {
    // A missing cell and one that holds no pointer both read as null, which ResolveAccessor takes
    // as "no function" for cells 1 and 2 and as "use self" for cell 0.
    RValue* cell = ScriptObject_FindOwnVar(accessor, i);
    return cell && RValue_Kind(cell) == RVK_PTR ? cell->ptr : nullptr;
}

// Widens through uint32_t, so a negative index arrives as a large positive number: kArrayIndexNone
// becomes 2147483648. Property_Index cuts it back to 32 bits and gets INT32_MIN again.
RValue IndexValue(int32_t index) { return RValue_MakeInt64(static_cast<int64_t>(static_cast<uint32_t>(index))); }

// The accessor function in cell 1 (getter) or 2 (setter) and the object it
// runs on (cell 0's context, else self); false after raising the error.
bool ResolveAccessor(const RValue* slot, ScriptObject* self, int32_t cell, const char* missing, PropertyFn* fn,
                     ScriptObject** context) {
    ScriptObject* accessor = slot->obj;
    *fn = reinterpret_cast<PropertyFn>(AccessorCell(accessor, cell));
    if (!*fn) {
        VM_Error("%s", missing);
        return false;
    }
    *context = static_cast<ScriptObject*>(AccessorCell(accessor, 0));
    if (!*context) *context = self;
    if (!*context) {
        VM_Error("Dynamically bound property called with NULL self");
        return false;
    }
    return true;
}

// A setter receives the value first and the index second, while a getter receives the index first.
// The value is passed by address without a copy, and whatever the setter returns is dropped with
// scratch.
void CallSetter(const RValue* slot, const RValue* value, ScriptObject* self, int32_t index) {
    PropertyFn setter;
    ScriptObject* context;
    if (!ResolveAccessor(slot, self, 2, "Unable to set property", &setter, &context)) return;
    RValue scratch = RValue_MakeReal(0.0);
    RValue indexValue = IndexValue(index);
    RValue* args[2] = {const_cast<RValue*>(value), &indexValue};
    setter(context, context, &scratch, 2, args);
    RValue_Free(&scratch);
}

void CallGetter(RValue* dest, const RValue* slot, ScriptObject* self, int32_t index) {
    PropertyFn getter;
    ScriptObject* context;
    if (!ResolveAccessor(slot, self, 1, "Unable to get property", &getter, &context)) return;
    // With a prototype as context the getter is not run and dest keeps what it held.
    if (context->m_Kind == OBJKIND_PROTOTYPE) return;
    RValue indexValue = IndexValue(index);
    RValue* args[1] = {&indexValue};
    getter(context, context, dest, 1, args);
    // The getter filled dest on its own, so an array or object it returned is reported to the
    // write barrier here.
    uint32_t kind = RValue_Kind(dest);
    if (kind == RVK_ARRAY && dest->array)
        GC_WriteBarrier(GC_TopContext(), dest->array->object);
    else if ((kind == RVK_STRUCT || kind == RVK_ACCESSOR) && dest->obj)
        GC_WriteBarrier(GC_TopContext(), dest->obj);
}

}  // namespace

bool Value_IsNativeProperty(const RValue* v) {
    return v->kind == RVK_STRUCT && v->obj && v->obj->m_Kind == OBJKIND_PROPERTY;
}

// The index matters only to a setter; a plain slot is overwritten whole.
void Variable_Assign(RValue* slot, const RValue* value, ScriptObject* self, int32_t index) {
    if (Value_IsNativeProperty(slot)) {
        CallSetter(slot, value, self, index);
        return;
    }
    RValue_Assign(slot, value);
}

void Variable_Read(RValue* dest, const RValue* slot, ScriptObject* self, int32_t index) {
    if (Value_IsNativeProperty(slot)) {
        CallGetter(dest, slot, self, index);
        return;
    }
    RValue_Assign(dest, slot);
}

// A read copies the element into dest. A write turns the element itself into an array and leaves a
// reference to it in dest, ready for the second index. For example, reading index 5 of a 3-element
// array returns false with index 5 and length 3 in the error state.
bool Variable_IndexArray(RValue* dest, RValue* variable, ScriptObject* self, int32_t index, bool forWrite, bool grow) {
    if (index == kArrayIndexNone) {
        if (Value_IsNativeProperty(variable)) {
            Variable_Read(dest, variable, self, kArrayIndexNone);
            return true;
        }
        if (HoldsArray(variable)) TakeOwnerIfNone(variable->array);
        RValue_Assign(dest, variable);
        return true;
    }
    if (!HoldsArray(variable)) {
        // The write case is tested first: a variable holding, say, a number loses it and becomes
        // an empty array, which the code below then grows if grow is set.
        if (forWrite) {
            MakeArray(variable);
        } else if (Value_IsNativeProperty(variable)) {
            Variable_Read(dest, variable, self, index);
            return true;
        } else if (RValue_Kind(variable) == RVK_ARRAY) {
            return RaiseIndexError(dest, index, 0);  // an array value without an array
        } else {
            // If VM_Error returns, the read yields the whole variable and counts as successful.
            VM_Error("trying to index a variable which is not an array");
            RValue_Assign(dest, variable);
            return true;
        }
    }
    SharedArray* a = variable->array;
    TakeOwnerIfNone(a);
    if (index >= 0 && forWrite && grow) {
        // Without grow, a write past the end is not extended and fails the range check below, as a
        // read does.
        if (!Array_GrowFor(a, index)) return RaiseIndexError(dest, index, a->length);
        // An unclaimed array was claimed just above, so only one owned by another scope is cloned
        // here. The local pointer must follow the clone, since the range check and the element
        // reference below use it.
        if (g_ArrayCopyOnWrite && a->owner != g_CurrentArrayOwner) a = SplitArray(variable);
    }
    if (index < 0 || index >= a->length) return RaiseIndexError(dest, index, a->length);
    RValue* element = &a->elements[index];
    if (!forWrite) {
        // The index has been used up by now, so a property stored in the element is read with no
        // index.
        Variable_Read(dest, element, self, kArrayIndexNone);
        g_LastWrittenArray = nullptr;
        return true;
    }
    MakeElementArray(a, element);
    RValue_Free(dest);
    *dest = ElementRef_Make(a, index);
    g_LastWrittenArray = a->object;
    return true;
}

// The value must hold a non-null array, which is not checked here; both calls in
// Variable_AssignIndexed make sure of it.
void Array_SetElement(RValue* arrayValue, const RValue* value, ScriptObject* self, int32_t index) {
    SharedArray* a = arrayValue->array;
    if (a->flags & SHARED_ARRAY_IMMUTABLE) VM_Error("Unable to write to immutable array");
    if (index >= a->length) {
        const RValue* old = a->elements;
        // The value may itself be an element of this array, as in a[5] = a[1], and growing may
        // move the elements. Its position is kept instead (here 1) and the pointer is rebuilt from
        // the new storage after growth.
        bool inside = old && value >= old && value < old + a->length;
        ptrdiff_t at = inside ? value - old : 0;
        if (!Array_GrowFor(a, index)) {
            g_ArrayIndexError = {1, index, 0, a->length, -1};
            return;
        }
        if (inside) value = a->elements + at;
    }
    // A negative index is never at or above the length, so it skips the growth above and is
    // refused here, before any element is addressed.
    if (index < 0) {
        g_ArrayIndexError = {1, index, 0, a->length, -1};
        return;
    }
    // The store goes into an element, so the array's object is made the current context while it
    // runs, in place of whatever context the caller had.
    GCContextScope holder(a->object);
    Variable_Assign(&a->elements[index], value, self, kArrayIndexNone);
}

// Without an index the variable itself is replaced. With one, a property gets the index through
// its setter, a non-array becomes a new array, and an existing array is split first when it is
// shared with another owner.
void Variable_AssignIndexed(RValue* variable, const RValue* value, ScriptObject* self, int32_t index) {
    bool isArray = HoldsArray(variable);
    if (index == kArrayIndexNone && !isArray) {
        Variable_Assign(variable, value, self, kArrayIndexNone);
        return;
    }
    if (Value_IsNativeProperty(variable)) {
        Variable_Assign(variable, value, self, index);
        return;
    }
    if (!isArray) {
        SharedArray* a = MakeArray(variable);
        // The new array belongs to this scope at once, so its next indexed write here does not
        // clone it.
        if (g_ArrayCopyOnWrite) a->owner = g_CurrentArrayOwner;
        Array_SetElement(variable, value, self, index);
        return;
    }
    if (index == kArrayIndexNone) {
        // Claims the incoming array before it is shared, so that an indexed write under another
        // owner can tell that it needs a copy.
        if (HoldsArray(value)) TakeOwnerIfNone(value->array);
        RValue_Assign(variable, value);
        return;
    }
    SharedArray* a = variable->array;
    // An array with a single reference is written in place even when another scope owns it, since
    // nobody else would see the change. With owner 7, current owner 9 and two references it is
    // cloned. SplitArray also updates the variable, which Array_SetElement reads again.
    if (g_ArrayCopyOnWrite && a->owner != 0 && a->owner != g_CurrentArrayOwner && SharedArray_RefCount(a) != 1)
        a = SplitArray(variable);
    TakeOwnerIfNone(a);
    Array_SetElement(variable, value, self, index);
}

// Index 5 gives 5 << 4 = 0x50, so the flags become 0x40000050, and ElementRef_Index gets 5 back by
// masking and shifting. The index must not be negative, which Variable_IndexArray has checked by
// then.
RValue ElementRef_Make(SharedArray* array, int32_t index) {
    RValue ref = RValue_MakePtr(array->object);
    ref.flags = RVF_ELEMENT_AT | (static_cast<uint32_t>(index) << kElementRefIndexShift);
    return ref;
}

// Looking up a reference can change the array, by growing it or by replacing the element, so it is
// not a plain read.
RValue* ElementRef_Cell(const RValue* ref) {
    SharedArray* a = ElementRef_Array(ref)->m_pArray;
    const int32_t index = ElementRef_Index(ref);
    if (!Array_GrowFor(a, index)) return nullptr;
    RValue* element = &a->elements[index];
    MakeElementArray(a, element);
    return element;
}

RValue* Value_PointedVariable(const RValue* v) {
    if (RValue_Kind(v) != RVK_PTR || !v->ptr) return nullptr;
    return ElementRef_Is(v) ? ElementRef_Cell(v) : static_cast<RValue*>(v->ptr);
}

RValue* Array_ElementPtr(RValue* arrayValue, int32_t index) {
    if (RValue_Kind(arrayValue) == RVK_UNSET) {
        VM_Error("ARRAY argument is unset");
        return nullptr;
    }
    if (!HoldsArray(arrayValue)) return nullptr;
    SharedArray* a = arrayValue->array;
    return index >= 0 && index < a->length ? &a->elements[index] : nullptr;
}

// A null getter or setter is allowed: its cell then holds a null pointer, and using it raises
// "Unable to get property" or "Unable to set property" in ResolveAccessor.
ScriptObject* Property_Create(ScriptObject* context, PropertyFn getter, PropertyFn setter) {
    ScriptObject* p = ScriptObject_Alloc(3, kDefaultKindUnset, OBJKIND_PROPERTY, false);
    const ObjectModelServices& hooks = ObjectModel_GetServices();
    p->m_pClassName = "Property";
    p->m_Flags |= OBJFLAG_EXTENSIBLE;
    p->m_pPrototype = nullptr;
    p->m_GetHook = hooks.getOwnProperty;
    p->m_DeleteHook = hooks.deleteHook;
    p->m_DefineHook = hooks.defineOwnProperty;
    void* cells[3] = {context, reinterpret_cast<void*>(getter), reinterpret_cast<void*>(setter)};
    for (int32_t i = 0; i < 3; ++i) *ScriptObject_FindOrAllocVar(p, i) = RValue_MakePtr(cells[i]);
    return p;
}

ScriptObject* RValue_NewStruct(RValue* value) {
    ScriptObject* obj = ScriptObject_Alloc(static_cast<uint32_t>(g_StandardStructSlots), kDefaultKindUnset,
                                           OBJKIND_STRUCT, false);
    value->obj = obj;
    value->flags = 0;
    value->kind = RVK_STRUCT;
    return obj;
}

// A method travels as a struct value, so the value's kind does not tell it from a plain struct;
// the object behind it does.
ScriptObject* RValue_NewMethod(RValue* value) {
    auto* method = new ScriptMethod(static_cast<uint32_t>(g_StandardStructSlots), kDefaultKindUnset);
    value->obj = method;
    value->flags = 0;
    value->kind = RVK_STRUCT;
    return method;
}

// Locals are created with the undefined default kind, unlike the structs above, which use the
// unset one.
ScriptObject* VM_CreateLocals(uint32_t slotCount) {
    ScriptObject* locals = ScriptObject_Alloc(slotCount, kDefaultKindUndefined, OBJKIND_STRUCT, false);
    locals->m_pClassName = "Locals";
    return locals;
}
