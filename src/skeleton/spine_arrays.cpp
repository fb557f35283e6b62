/*
 * Implements the growable arrays as one set of templates over size, capacity and items, with thin
 * named functions that pick the element type. Add and SetSize ask SpineArray_GrownCapacity for a
 * larger capacity and hand it to Reserve, where all resizing of storage happens;
 * SpineShortArray_EnsureCapacity hands Reserve its own number instead. Removing and clearing
 * change only the elements and size, so the storage stays as large as it has grown until Dispose.
 * A call that grows the array may move the storage, so a pointer taken from items has to be
 * fetched again afterwards.
 */
#include "skeleton/spine_arrays.h"

#include <cstring>
#include <type_traits>

#include "skeleton/spine_alloc.h"

// Every kind shares one layout, so one set of templates serves them all; the
// named functions below are the kinds' entry points.
namespace {

// The element type, taken from the items pointer. The expression is never evaluated, so the null
// items of the empty Array{} is not dereferenced; for SpineShortArray it has type int16_t&, which
// is stripped to int16_t.
template <typename Array>
using Item = std::remove_reference_t<decltype(*Array{}.items)>;

template <typename Array>
Array* Create(int32_t capacity) {
    // A negative capacity would turn into a huge count in the cast to size_t below.
    if (capacity < 0) capacity = 0;
    // size is not set here, so an array starts empty only because SPINE_NEW gives a zeroed record.
    Array* array = SPINE_NEW(Array);
    array->capacity = capacity;
    array->items = SPINE_CALLOC(Item<Array>, static_cast<size_t>(capacity));
    return array;
}

template <typename Array>
void Dispose(Array* array) {
    // Null is accepted. The items go first because their pointer is read from the record.
    if (!array) return;
    Spine_Free(array->items);
    Spine_Free(array);
}

// Resizes the storage to exactly capacity elements and keeps the present ones. It does not compare
// with the old capacity or with size, so callers must pass a number that is large enough.
template <typename Array>
void Reserve(Array* array, int32_t capacity) {
    array->capacity = capacity;
    array->items = SPINE_REALLOC(Item<Array>, array->items, static_cast<size_t>(capacity));
}

// Appends one element. The value is passed by copy, so adding an element of the same array stays
// correct even when Reserve moves the storage.
template <typename Array>
void Add(Array* array, Item<Array> value) {
    // Growth is computed from size, which equals capacity here, and the result is always larger: a
    // full array of 8 goes to 14, an empty one without storage to 8.
    if (array->size == array->capacity) Reserve(array, SpineArray_GrownCapacity(array->size));
    array->items[array->size++] = value;
}

template <typename Array>
Array* SetSize(Array* array, int32_t size) {
    if (size < 0) size = 0;
    array->size = size;
    // Reallocates only when size no longer fits: SetSize(10) on a capacity of 8 gives 17, while
    // SetSize(6) leaves the storage alone. Elements past the old size hold whatever was there, so
    // the caller must write them before reading.
    if (array->capacity < size) Reserve(array, SpineArray_GrownCapacity(size));
    return array;
}

template <typename Array>
void RemoveAt(Array* array, int32_t index) {
    if (index < 0 || index >= array->size) return;
    // Source and destination overlap, which memmove allows and memcpy does not. With size 5 and
    // index 1, three elements move down; removing the last element moves zero bytes. Order is
    // kept.
    memmove(static_cast<void*>(array->items + index), static_cast<const void*>(array->items + index + 1),
            sizeof(Item<Array>) * static_cast<size_t>(array->size - index - 1));
    --array->size;
}

// Works only for arrays of pointers, since the empty case returns nullptr. The slot keeps its old
// pointer, but it now lies past size and the next Add overwrites it.
template <typename Array>
Item<Array> Pop(Array* array) {
    if (array->size == 0) return nullptr;
    return array->items[--array->size];
}

// Scans from the front and compares addresses, so two records with equal contents still count as
// different.
template <typename Array>
bool Contains(const Array* array, const void* value) {
    for (int32_t i = 0; i < array->size; ++i)
        if (array->items[i] == value) return true;
    return false;
}

}  // namespace

int32_t SpineArray_GrownCapacity(int32_t n) {
    // The limit tested below is 2^31 because INT32_MAX itself has no exact float value. For n = 14
    // the product 24.5 truncates to 24.
    float grown = static_cast<float>(n) * 1.75f;
    // Beyond the int32 range no allocation would succeed anyway; asking for
    // the most the field holds keeps the conversion defined.
    int32_t capacity = grown >= 2147483648.0f ? INT32_MAX : static_cast<int32_t>(grown);
    // Small arrays start at 8: n = 5 gives 8.75, truncated to 8, and n = 0 or a negative n also
    // ends here, while n = 6 gives 10.
    return capacity < 9 ? 8 : capacity;
}

// ---- float ----------------------------------------------------------------------------
SpineFloatArray* SpineFloatArray_Create(int32_t capacity) { return Create<SpineFloatArray>(capacity); }
void SpineFloatArray_Dispose(SpineFloatArray* array) { Dispose(array); }
void SpineFloatArray_Clear(SpineFloatArray* array) { array->size = 0; }
SpineFloatArray* SpineFloatArray_SetSize(SpineFloatArray* array, int32_t size) { return SetSize(array, size); }
void SpineFloatArray_Add(SpineFloatArray* array, float value) { Add(array, value); }
// start is an offset into values, not into the array. A count of zero or less adds nothing. values
// must not point into this array's own items, because an Add that grows the array may move them
// midway.
void SpineFloatArray_AddAllValues(SpineFloatArray* array, const float* values, int32_t start, int32_t count) {
    for (int32_t i = start; i < start + count; ++i) Add(array, values[i]);
}

// ---- int ------------------------------------------------------------------------------
SpineIntArray* SpineIntArray_Create(int32_t capacity) { return Create<SpineIntArray>(capacity); }
void SpineIntArray_Dispose(SpineIntArray* array) { Dispose(array); }
SpineIntArray* SpineIntArray_SetSize(SpineIntArray* array, int32_t size) { return SetSize(array, size); }
void SpineIntArray_Add(SpineIntArray* array, int32_t value) { Add(array, value); }
void SpineIntArray_RemoveAt(SpineIntArray* array, int32_t index) { RemoveAt(array, index); }

// ---- short ----------------------------------------------------------------------------
SpineShortArray* SpineShortArray_Create(int32_t capacity) { return Create<SpineShortArray>(capacity); }
void SpineShortArray_Dispose(SpineShortArray* array) { Dispose(array); }
void SpineShortArray_Clear(SpineShortArray* array) { array->size = 0; }
SpineShortArray* SpineShortArray_SetSize(SpineShortArray* array, int32_t size) { return SetSize(array, size); }
// Skips the 1.75 factor, for callers that know their final count: no Add reallocates until size
// reaches that capacity.
void SpineShortArray_EnsureCapacity(SpineShortArray* array, int32_t capacity) {
    if (array->capacity < capacity) Reserve(array, capacity);
}
void SpineShortArray_Add(SpineShortArray* array, int16_t value) { Add(array, value); }
void SpineShortArray_RemoveAt(SpineShortArray* array, int32_t index) { RemoveAt(array, index); }

// ---- unsigned short -------------------------------------------------------------------
SpineUnsignedShortArray* SpineUnsignedShortArray_Create(int32_t capacity) {
    return Create<SpineUnsignedShortArray>(capacity);
}
void SpineUnsignedShortArray_Dispose(SpineUnsignedShortArray* array) { Dispose(array); }
void SpineUnsignedShortArray_Clear(SpineUnsignedShortArray* array) { array->size = 0; }
// This kind has no Add, so elements are written through items after this call, using the pointer
// as it stands once the call returns.
SpineUnsignedShortArray* SpineUnsignedShortArray_SetSize(SpineUnsignedShortArray* array, int32_t size) {
    return SetSize(array, size);
}

// ---- arrays of arrays -----------------------------------------------------------------
SpineFloatArrayArray* SpineFloatArrayArray_Create(int32_t capacity) { return Create<SpineFloatArrayArray>(capacity); }
void SpineFloatArrayArray_Dispose(SpineFloatArrayArray* array) { Dispose(array); }
// Forgets the inner arrays without freeing them, so their owner must still reach them some other
// way.
void SpineFloatArrayArray_Clear(SpineFloatArrayArray* array) { array->size = 0; }
void SpineFloatArrayArray_Add(SpineFloatArrayArray* array, SpineFloatArray* value) { Add(array, value); }
void SpineFloatArrayArray_RemoveAt(SpineFloatArrayArray* array, int32_t index) { RemoveAt(array, index); }
// Hands back the last inner array, which stays allocated and usable by the caller.
SpineFloatArray* SpineFloatArrayArray_Pop(SpineFloatArrayArray* array) { return Pop(array); }

SpineShortArrayArray* SpineShortArrayArray_Create(int32_t capacity) { return Create<SpineShortArrayArray>(capacity); }
void SpineShortArrayArray_Dispose(SpineShortArrayArray* array) { Dispose(array); }
void SpineShortArrayArray_Clear(SpineShortArrayArray* array) { array->size = 0; }
void SpineShortArrayArray_Add(SpineShortArrayArray* array, SpineShortArray* value) { Add(array, value); }
void SpineShortArrayArray_RemoveAt(SpineShortArrayArray* array, int32_t index) { RemoveAt(array, index); }
SpineShortArray* SpineShortArrayArray_Pop(SpineShortArrayArray* array) { return Pop(array); }

// ---- skin lists -----------------------------------------------------------------------
SpineBoneDataArray* SpineBoneDataArray_Create(int32_t capacity) { return Create<SpineBoneDataArray>(capacity); }
void SpineBoneDataArray_Dispose(SpineBoneDataArray* array) { Dispose(array); }
// Duplicates are not checked here or in the other three lists; a caller that wants each record
// once must ask Contains first.
void SpineBoneDataArray_Add(SpineBoneDataArray* array, SpineBoneData* value) { Add(array, value); }
bool SpineBoneDataArray_Contains(const SpineBoneDataArray* array, const SpineBoneData* value) {
    return Contains(array, value);
}

SpineIkConstraintDataArray* SpineIkConstraintDataArray_Create(int32_t capacity) {
    return Create<SpineIkConstraintDataArray>(capacity);
}
void SpineIkConstraintDataArray_Dispose(SpineIkConstraintDataArray* array) { Dispose(array); }
void SpineIkConstraintDataArray_Add(SpineIkConstraintDataArray* array, SpineIkConstraintData* value) {
    Add(array, value);
}
bool SpineIkConstraintDataArray_Contains(const SpineIkConstraintDataArray* array, const SpineIkConstraintData* value) {
    return Contains(array, value);
}

SpineTransformConstraintDataArray* SpineTransformConstraintDataArray_Create(int32_t capacity) {
    return Create<SpineTransformConstraintDataArray>(capacity);
}
void SpineTransformConstraintDataArray_Dispose(SpineTransformConstraintDataArray* array) { Dispose(array); }
void SpineTransformConstraintDataArray_Add(SpineTransformConstraintDataArray* array,
                                           SpineTransformConstraintData* value) {
    Add(array, value);
}
bool SpineTransformConstraintDataArray_Contains(const SpineTransformConstraintDataArray* array,
                                                const SpineTransformConstraintData* value) {
    return Contains(array, value);
}

SpinePathConstraintDataArray* SpinePathConstraintDataArray_Create(int32_t capacity) {
    return Create<SpinePathConstraintDataArray>(capacity);
}
void SpinePathConstraintDataArray_Dispose(SpinePathConstraintDataArray* array) { Dispose(array); }
void SpinePathConstraintDataArray_Add(SpinePathConstraintDataArray* array, SpinePathConstraintData* value) {
    Add(array, value);
}
bool SpinePathConstraintDataArray_Contains(const SpinePathConstraintDataArray* array,
                                           const SpinePathConstraintData* value) {
    return Contains(array, value);
}
