// What the native properties of the sequence and curve classes share: the
// optional array index (kArrayIndexNone when absent: getters find it in
// args[0], setters in args[1]), results as numbers, int32 values, strings
// and struct values (-1 for a missing object), the refusal of an index on a
// property that is not an array, array results and their indexed reads, and
// the reading of a whole array of objects of one kind for a setter (every
// entry checked before anything changes). Messages are runtime errors.
#pragma once

#include <cstdint>
#include <vector>

#include "value/rvalue.h"
#include "value/variable_slots.h"

class ScriptObject;

#define SEQUENCE_PROPERTY(name) void name(ScriptObject* self, ScriptObject* other, RValue* result, int32_t argc, RValue** args)

int32_t Prop_GetIndex(int32_t argc, RValue** args);
int32_t Prop_SetIndex(int32_t argc, RValue** args);
// False (after "trying to index a property which is not an array") for an index.
bool Prop_Unindexed(int32_t index);
// False (after "trying to access index %d from an array with %d elements") outside 0 .. count - 1.
bool Prop_InRange(int32_t index, int32_t count);

void Prop_Real(RValue* result, double value);
void Prop_Int32(RValue* result, int32_t value);
void Prop_String(RValue* result, const char* text);  // "" for null
void Prop_Object(RValue* result, ScriptObject* obj);  // the number -1 for null

// The whole array, or (with an index) its element after Prop_InRange. item(i)
// gives element i.
template <typename Fn>
void Prop_List(RValue* result, int32_t index, int32_t count, Fn item);

// The value a setter got (null when none).
const RValue* Prop_Value(int32_t argc, RValue** args);
double Prop_ToReal(const RValue* v);
// A 32-bit word (a colour) from a number of up to 32 bits, signed or not.
uint32_t Prop_ToWord(const RValue* v);
// Text by the argument readers' rules.
const char* Prop_ToText(const RValue* v);

// A setter's array of objects of `kind`: false for a value that is not an
// array (silently), for an array without storage (invalidMessage) and for
// an entry of another kind (entryMessage with its index).
bool Prop_ObjectArray(const RValue* v, int32_t kind, const char* invalidMessage, const char* entryMessage,
                      std::vector<ScriptObject*>* out);

// An array value of the given values.
RValue Prop_ArrayOf(const std::vector<RValue>& values);

template <typename Fn>
void Prop_List(RValue* result, int32_t index, int32_t count, Fn item) {
    if (index != kArrayIndexNone) {
        if (!Prop_InRange(index, count)) return;
        RValue v = item(index);
        RValue_Free(result);
        *result = v;
        return;
    }
    std::vector<RValue> values;
    values.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) values.push_back(item(i));
    RValue_Free(result);
    *result = Prop_ArrayOf(values);
}
