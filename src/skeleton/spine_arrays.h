// The runtime's growable typed arrays: {size, capacity, items}, reused frame
// after frame for vertex, index and clipping buffers (Clear and SetSize keep
// the storage), and the four lists a skin keeps of the bones and constraints
// it requires.
//
// One growth rule serves every kind:
//   - Add on a full array: capacity = size x 1.75 in single precision,
//     truncated, and 8 when that is below 9 (0 -> 8 -> 14 -> 24 -> 42 -> 73);
//   - SetSize(n) past the capacity: capacity = n x 1.75 truncated, at least 8;
//     size becomes n either way and new elements are not cleared;
//   - EnsureCapacity(n) (short arrays): capacity becomes exactly n when it is
//     smaller; size is unchanged.
// Storage is reallocated through Spine_Realloc. Arrays of arrays and the skin
// lists hold pointers they do not own: Dispose frees only the storage and the
// array record. RemoveAt moves the later elements down one place; an index
// outside the array, and Pop on an empty array, change nothing (Pop then
// gives null).
//
// Each kind has only the operations its users need; the names are kind,
// underscore, operation (SpineShortArray_EnsureCapacity).
#pragma once

#include <cstdint>

struct SpineBoneData;
struct SpineIkConstraintData;
struct SpineTransformConstraintData;
struct SpinePathConstraintData;

struct SpineFloatArray {
    int32_t size;
    int32_t capacity;
    float* items;
};
struct SpineIntArray {
    int32_t size;
    int32_t capacity;
    int32_t* items;
};
struct SpineShortArray {
    int32_t size;
    int32_t capacity;
    int16_t* items;
};
struct SpineUnsignedShortArray {
    int32_t size;
    int32_t capacity;
    uint16_t* items;
};
struct SpineFloatArrayArray {
    int32_t size;
    int32_t capacity;
    SpineFloatArray** items;
};
struct SpineShortArrayArray {
    int32_t size;
    int32_t capacity;
    SpineShortArray** items;
};

// The skin's lists (pointers into the skeleton data, not owned).
struct SpineBoneDataArray {
    int32_t size;
    int32_t capacity;
    SpineBoneData** items;
};
struct SpineIkConstraintDataArray {
    int32_t size;
    int32_t capacity;
    SpineIkConstraintData** items;
};
struct SpineTransformConstraintDataArray {
    int32_t size;
    int32_t capacity;
    SpineTransformConstraintData** items;
};
struct SpinePathConstraintDataArray {
    int32_t size;
    int32_t capacity;
    SpinePathConstraintData** items;
};

// The capacity the growth rule gives for n elements (n x 1.75 truncated,
// at least 8).
int32_t SpineArray_GrownCapacity(int32_t n);

SpineFloatArray* SpineFloatArray_Create(int32_t capacity);
void SpineFloatArray_Dispose(SpineFloatArray* array);
void SpineFloatArray_Clear(SpineFloatArray* array);
SpineFloatArray* SpineFloatArray_SetSize(SpineFloatArray* array, int32_t size);
void SpineFloatArray_Add(SpineFloatArray* array, float value);
// Appends values[start .. start + count - 1], one Add at a time.
void SpineFloatArray_AddAllValues(SpineFloatArray* array, const float* values, int32_t start, int32_t count);

SpineIntArray* SpineIntArray_Create(int32_t capacity);
void SpineIntArray_Dispose(SpineIntArray* array);
SpineIntArray* SpineIntArray_SetSize(SpineIntArray* array, int32_t size);
void SpineIntArray_Add(SpineIntArray* array, int32_t value);
void SpineIntArray_RemoveAt(SpineIntArray* array, int32_t index);

SpineShortArray* SpineShortArray_Create(int32_t capacity);
void SpineShortArray_Dispose(SpineShortArray* array);
void SpineShortArray_Clear(SpineShortArray* array);
SpineShortArray* SpineShortArray_SetSize(SpineShortArray* array, int32_t size);
void SpineShortArray_EnsureCapacity(SpineShortArray* array, int32_t capacity);
void SpineShortArray_Add(SpineShortArray* array, int16_t value);
void SpineShortArray_RemoveAt(SpineShortArray* array, int32_t index);

SpineUnsignedShortArray* SpineUnsignedShortArray_Create(int32_t capacity);
void SpineUnsignedShortArray_Dispose(SpineUnsignedShortArray* array);
void SpineUnsignedShortArray_Clear(SpineUnsignedShortArray* array);
SpineUnsignedShortArray* SpineUnsignedShortArray_SetSize(SpineUnsignedShortArray* array, int32_t size);

SpineFloatArrayArray* SpineFloatArrayArray_Create(int32_t capacity);
void SpineFloatArrayArray_Dispose(SpineFloatArrayArray* array);
void SpineFloatArrayArray_Clear(SpineFloatArrayArray* array);
void SpineFloatArrayArray_Add(SpineFloatArrayArray* array, SpineFloatArray* value);
void SpineFloatArrayArray_RemoveAt(SpineFloatArrayArray* array, int32_t index);
SpineFloatArray* SpineFloatArrayArray_Pop(SpineFloatArrayArray* array);

SpineShortArrayArray* SpineShortArrayArray_Create(int32_t capacity);
void SpineShortArrayArray_Dispose(SpineShortArrayArray* array);
void SpineShortArrayArray_Clear(SpineShortArrayArray* array);
void SpineShortArrayArray_Add(SpineShortArrayArray* array, SpineShortArray* value);
void SpineShortArrayArray_RemoveAt(SpineShortArrayArray* array, int32_t index);
SpineShortArray* SpineShortArrayArray_Pop(SpineShortArrayArray* array);

// The skin lists: Add appends; Contains is true when the list holds that very
// record (pointer identity).
SpineBoneDataArray* SpineBoneDataArray_Create(int32_t capacity);
void SpineBoneDataArray_Dispose(SpineBoneDataArray* array);
void SpineBoneDataArray_Add(SpineBoneDataArray* array, SpineBoneData* value);
bool SpineBoneDataArray_Contains(const SpineBoneDataArray* array, const SpineBoneData* value);

SpineIkConstraintDataArray* SpineIkConstraintDataArray_Create(int32_t capacity);
void SpineIkConstraintDataArray_Dispose(SpineIkConstraintDataArray* array);
void SpineIkConstraintDataArray_Add(SpineIkConstraintDataArray* array, SpineIkConstraintData* value);
bool SpineIkConstraintDataArray_Contains(const SpineIkConstraintDataArray* array, const SpineIkConstraintData* value);

SpineTransformConstraintDataArray* SpineTransformConstraintDataArray_Create(int32_t capacity);
void SpineTransformConstraintDataArray_Dispose(SpineTransformConstraintDataArray* array);
void SpineTransformConstraintDataArray_Add(SpineTransformConstraintDataArray* array,
                                           SpineTransformConstraintData* value);
bool SpineTransformConstraintDataArray_Contains(const SpineTransformConstraintDataArray* array,
                                                const SpineTransformConstraintData* value);

SpinePathConstraintDataArray* SpinePathConstraintDataArray_Create(int32_t capacity);
void SpinePathConstraintDataArray_Dispose(SpinePathConstraintDataArray* array);
void SpinePathConstraintDataArray_Add(SpinePathConstraintDataArray* array, SpinePathConstraintData* value);
bool SpinePathConstraintDataArray_Contains(const SpinePathConstraintDataArray* array,
                                           const SpinePathConstraintData* value);
