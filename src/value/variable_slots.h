// Stores into variable slots, array element access by index, accessor values
// (a slot holding a native "Property" runs its getter and setter instead of a
// plain read and write), and the constructors of struct, method and locals
// values.
//
// A raw element pointer handed out here (Array_ElementPtr) is valid for one
// instruction only: any later write may grow, cut or sort the array and move
// its elements. The reference a write takes through Variable_IndexArray is
// an element reference instead: it names the element by its array and
// index, and finds the element again at each use.
#pragma once

#include <cstdint>

#include "value/rvalue.h"
#include "value/script_object.h"
#include "value/shared_array.h"

class ArrayObject;

// The array index that means "no index": the routine works on the variable itself.
constexpr int32_t kArrayIndexNone = INT32_MIN;

// The index-error state, read by the callers right after a call and turned
// into their own messages; the virtual machine clears `raised`.
struct ArrayIndexError {
    uint8_t raised;
    int32_t index;
    int32_t index2;   // 0
    int32_t length;   // the array's length, 0 when the variable held no array
    int32_t length2;  // -1
};
extern ArrayIndexError g_ArrayIndexError;

// The collector object of the array a write indexed last; cleared by a read.
extern ArrayObject* g_LastWrittenArray;

// The slot count of new struct objects, from the game's variable chunk (2
// when it gives none).
extern int32_t g_StandardStructSlots;

// True when v is an accessor value: a struct holding a native Property.
bool Value_IsNativeProperty(const RValue* v);

// Stores a value into a slot (through the setter when the slot holds an accessor).
void Variable_Assign(RValue* slot, const RValue* value, ScriptObject* self, int32_t index);
// Reads a slot into a destination (through the getter when it holds an accessor).
void Variable_Read(RValue* dest, const RValue* slot, ScriptObject* self, int32_t index);
// Reads element [index] of an array variable, or, for a write, makes dest an
// element reference to element [index] (growing the array when grow is set
// and splitting it from another scope's array while copy-on-write is on).
// False, with the index-error state raised and dest the number 0, for a bad
// index.
bool Variable_IndexArray(RValue* dest, RValue* variable, ScriptObject* self, int32_t index, bool forWrite, bool grow);
// Writes element [index] of the array an array value holds.
void Array_SetElement(RValue* arrayValue, const RValue* value, ScriptObject* self, int32_t index);
// Assigns to a variable, or to element [index] of the array it holds (making
// it an array when needed).
void Variable_AssignIndexed(RValue* variable, const RValue* value, ScriptObject* self, int32_t index);
// Address of element [index], or null (not an array, index out of range);
// an unset value raises "ARRAY argument is unset".
RValue* Array_ElementPtr(RValue* arrayValue, int32_t index);

// ---- element references ----------------------------------------------------------
//
// The ptr value a write takes for element [index] of an array (so that a
// second index can follow, `a[i][j] = v`): the array's collector object and
// the index, never the element's address, which the code run between the
// taking and the use (the second index's call) may move by growing, cutting,
// sorting or splitting the array. Flags: RVF_ELEMENT_AT and the index from
// bit 4 on (bits 0-3, the member and ownership bits, stay clear); whoever
// holds one keeps the array alive (the interpreter's stack marks it).
constexpr uint32_t RVF_ELEMENT_AT = 0x40000000;
constexpr uint32_t kElementRefIndexShift = 4;
static_assert((uint64_t{kArrayMaxLength} << kElementRefIndexShift) <= RVF_ELEMENT_AT,
              "every index an array can hold fits below the flag");

RValue ElementRef_Make(SharedArray* array, int32_t index);
inline bool ElementRef_Is(const RValue* v) { return RValue_Kind(v) == RVK_PTR && (v->flags & RVF_ELEMENT_AT) && v->ptr; }
inline ArrayObject* ElementRef_Array(const RValue* ref) { return static_cast<ArrayObject*>(ref->ptr); }
inline int32_t ElementRef_Index(const RValue* ref) {
    return static_cast<int32_t>((ref->flags & (RVF_ELEMENT_AT - 1)) >> kElementRefIndexShift);
}
// The element a reference names, as the array stands now: an array cut below
// it since grows to hold it again, and an element that no longer holds an
// array becomes a new one, as the write that took the reference made them.
// Null when the array cannot grow that far.
RValue* ElementRef_Cell(const RValue* ref);
// The variable a ptr value designates: an element reference's element (as
// above), else the address the ptr holds; null for any other value.
RValue* Value_PointedVariable(const RValue* v);

// An accessor object (kind 4, class name "Property") whose cells 0, 1 and 2
// hold the context (or null), the getter and the setter.
ScriptObject* Property_Create(ScriptObject* context, PropertyFn getter, PropertyFn setter);
// The index a Property function was handed (kArrayIndexNone for none).
inline int32_t Property_Index(const RValue* indexValue) { return static_cast<int32_t>(indexValue->i64); }

// The value (treated as uninitialised) becomes a struct holding a new empty
// plain object / a new method object.
ScriptObject* RValue_NewStruct(RValue* value);
ScriptObject* RValue_NewMethod(RValue* value);
// The local scope of a script or event call.
ScriptObject* VM_CreateLocals(uint32_t slotCount);
