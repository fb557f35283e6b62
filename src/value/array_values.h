// Building script array values from native code.
#pragma once

#include <cstdint>

struct RValue;
struct SharedArray;

// Makes the (uninitialised) value a new array of count elements, given as
// count pairs of (double, const char*): element i is the constant string when
// its text is not null, else the number.
void RValue_MakeArray(RValue* value, int32_t count, ...);
// Appends a copy of value (taking its references) to the array.
void Array_Push(SharedArray* array, const RValue* value);
// Array_Push when arrayValue holds an array; nothing otherwise.
void RValue_ArrayPush(RValue* arrayValue, const RValue* value);
