// Script arrays: the element record owned by its collector object.
#include "core/shared_array.h"

#include <cstring>

#include "core/memory_manager.h"

bool g_ArrayCopyOnWrite = true;
int64_t g_CurrentArrayOwner = 0;

ArrayObject::ArrayObject() : ScriptObject(OBJKIND_ARRAY) {
    m_pArray = static_cast<SharedArray*>(MEM_ALLOC(sizeof(SharedArray)));
    m_pArray->object = this;
}

ArrayObject::~ArrayObject() {
    // The elements go first, because Array_SetLength reaches them through the record freed next.
    Array_SetLength(m_pArray, 0);
    MEM_FREE(m_pArray);
}

void ArrayObject::Free(bool) { delete this; }

SharedArray* Array_Create() {
    SharedArray* a = (new ArrayObject)->m_pArray;
    if (g_ArrayCopyOnWrite) {
        a->refCount = 1;
        a->owner = 0;
    }
    return a;
}

void Array_SetLength(SharedArray* a, int32_t n) {
    if (n < 0) n = 0;
    // Runs only when shrinking, and before the reallocation gives up the tail: going from 5 to 2
    // releases elements 2, 3 and 4.
    for (int32_t i = n; i < a->length; ++i) {
        RValue_Free(&a->elements[i]);
        a->elements[i] = g_undefinedRV;
    }
    a->elements = static_cast<RValue*>(MEM_REALLOC(a->elements, static_cast<uint64_t>(n) * sizeof(RValue)));
    // The length field still holds the old count here, so it is updated last: growing from 2 to 5
    // zeroes elements 2, 3 and 4.
    if (n > a->length) memset(static_cast<void*>(a->elements + a->length), 0, (n - a->length) * sizeof(RValue));
    a->length = n;
}
