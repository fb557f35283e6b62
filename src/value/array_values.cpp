/*
 * Fills script arrays from native code, either whole from a variadic list or one element at a
 * time, each time setting the length before writing the slots it adds.
 */
#include "value/array_values.h"

#include <cstdarg>

#include "value/gc_barrier.h"
#include "value/rvalue.h"
#include "value/shared_array.h"
#include "value/shared_string.h"

void RValue_MakeArray(RValue* value, int32_t count, ...) {
    SharedArray* array = Array_Create();
    Array_SetLength(array, count);
    va_list args;
    va_start(args, count);
    for (int32_t i = 0; i < count; ++i) {
        // Both values are read for every element, even though one goes unused, to keep the list in
        // step. The number must be passed as a double: write 0.0, not 0.
        double number = va_arg(args, double);
        const char* text = va_arg(args, const char*);
        RValue* element = SharedArray_GetElement(array, i);
        if (text) {
            element->flags = 0;
            RefString_CreateConst(element, text);
        } else {
            *element = RValue_MakeReal(number);
        }
    }
    va_end(args);
    value->array = array;
    value->flags = 0;
    value->kind = RVK_ARRAY;
}

void Array_Push(SharedArray* array, const RValue* value) {
    int32_t n = SharedArray_GetLength(array);
    Array_SetLength(array, n + 1);
    RValue* element = SharedArray_GetElement(array, n);
    *element = g_undefinedRV;
    // The array's object is the current holder while the value is stored, and the pop must match
    // this push.
    GC_PushContext(array->object);
    RValue_Assign(element, value);
    GC_PopContext(1);
}

void RValue_ArrayPush(RValue* arrayValue, const RValue* value) {
    if (RValue_Kind(arrayValue) == RVK_ARRAY && arrayValue->array) Array_Push(arrayValue->array, value);
}
