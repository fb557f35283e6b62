/*
 * Shared plumbing for native property getters and setters. A getter reads its optional index,
 * refuses or bounds-checks it, then stores through one of the result writers; a setter converts
 * its value here or collects a whole object array before changing anything. The checks raise the
 * runtime error themselves, so a caller only has to return on false. Result writers release the
 * old result before they store the new one.
 */
#include "sequence/property_support.h"

#include "value/arg_readers.h"
#include "value/runtime_error.h"
#include "value/script_object.h"
#include "value/shared_array.h"
#include "value/shared_string.h"
#include "value/value_semantics.h"

int32_t Prop_GetIndex(int32_t argc, RValue** args) {
    return argc > 0 && args[0] ? Property_Index(args[0]) : kArrayIndexNone;
}

int32_t Prop_SetIndex(int32_t argc, RValue** args) {
    return argc > 1 && args[1] ? Property_Index(args[1]) : kArrayIndexNone;
}

bool Prop_Unindexed(int32_t index) {
    if (index == kArrayIndexNone) return true;
    VM_ErrorText("trying to index a property which is not an array");
    return false;
}

bool Prop_InRange(int32_t index, int32_t count) {
    if (index >= 0 && index < count) return true;
    VM_Error("trying to access index %d from an array with %d elements", index, count);
    return false;
}

void Prop_Real(RValue* result, double value) {
    RValue_Free(result);
    *result = RValue_MakeReal(value);
}

void Prop_Int32(RValue* result, int32_t value) {
    RValue_Free(result);
    *result = RValue_MakeInt32(value);
}

// The old result is released before the text is read, so text must not point into the string that
// result holds.
void Prop_String(RValue* result, const char* text) {
    RValue_Free(result);
    RValue_SetString(result, text ? text : "");
}

void Prop_Object(RValue* result, ScriptObject* obj) {
    RValue_Free(result);
    *result = obj ? JS_StructValue(obj) : RValue_MakeReal(-1);
}

const RValue* Prop_Value(int32_t argc, RValue** args) { return argc > 0 ? args[0] : nullptr; }

double Prop_ToReal(const RValue* v) { return RValue_Kind(v) == RVK_NUMBER ? v->real : RValue_ToReal(v); }

// Going through 64 bits lets both spellings of a word through: 4294967295 and -1 each give
// 0xFFFFFFFF.
uint32_t Prop_ToWord(const RValue* v) { return static_cast<uint32_t>(RValue_ToInt64(v)); }

const char* Prop_ToText(const RValue* v) { return Arg_ReadString(v, 0); }

// An empty array succeeds with an empty list. The pointers in out are borrowed from the array's
// entries, and a bad entry empties out again, so no partial list reaches the caller.
bool Prop_ObjectArray(const RValue* v, int32_t kind, const char* invalidMessage, const char* entryMessage,
                      std::vector<ScriptObject*>* out) {
    out->clear();
    if (!v || RValue_Kind(v) != RVK_ARRAY) return false;
    SharedArray* array = v->array;
    const int32_t n = array ? SharedArray_GetLength(array) : 0;
    if (n > 0 && !array->elements) {
        VM_ErrorText(invalidMessage);
        return false;
    }
    for (int32_t i = 0; i < n; ++i) {
        const RValue* e = SharedArray_GetElement(array, i);
        if (RValue_Kind(e) != RVK_STRUCT || !e->obj || e->obj->m_Kind != kind) {
            VM_Error(entryMessage, i);
            out->clear();
            return false;
        }
        out->push_back(e->obj);
    }
    return true;
}

RValue Prop_ArrayOf(const std::vector<RValue>& values) {
    SharedArray* array = Array_Create();
    // The length is set first so that each index has an element to assign to.
    Array_SetLength(array, static_cast<int32_t>(values.size()));
    for (size_t i = 0; i < values.size(); ++i) *SharedArray_GetElement(array, static_cast<int32_t>(i)) = values[i];
    RValue value{};
    value.array = array;
    value.flags = 0;
    value.kind = RVK_ARRAY;
    return value;
}
