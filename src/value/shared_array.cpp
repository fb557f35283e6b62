#include "value/shared_array.h"

#include <algorithm>
#include <cstring>

#include "core/memory_manager.h"
#include "value/gc_barrier.h"
#include "value/gc_internal.h"

bool g_ArrayCopyOnWrite = true;
int64_t g_CurrentArrayOwner = 0;

namespace {

void ReleaseElements(SharedArray* a, int32_t from) {
    for (int32_t i = from; i < a->length; ++i) {
        RValue_Free(&a->elements[i]);
        a->elements[i] = g_undefinedRV;
    }
}

}  // namespace

ArrayObject::ArrayObject() : ScriptObject(0, kDefaultKindUnset) {
    m_Kind = OBJKIND_ARRAY;
    m_pArray = &m_array;
    m_array.object = this;
    m_array.elements = m_inline;
    m_array.capacity = kInlineElements;
    RegisterWithCollector();
}

ArrayObject::~ArrayObject() {
    ReleaseElements(m_pArray, 0);
    if (!ElementsInline()) MEM_FREE(m_array.elements);
}

bool ArrayObject::Mark(uint32_t* bitmap, int32_t bitCount) {
    if (!ScriptObject::Mark(bitmap, bitCount)) return false;
    for (int32_t i = 0; i < m_pArray->length; ++i) GC_RememberValue(&m_pArray->elements[i]);
    return true;
}

int64_t ArrayObject::TracePositions() { return m_pArray->length; }

void ArrayObject::TracePiece(int64_t from, int64_t to) {
    const int64_t end = std::min<int64_t>(to, m_pArray->length);
    for (int64_t i = std::max<int64_t>(from, 0); i < end; ++i) GC_RememberValue(&m_pArray->elements[i]);
}

void ArrayObject::Free(bool keep) {
    FreeContentsAndDelete(keep, nullptr);
}

void ArrayObject::FreeDeferred(bool keep, GCDecrefList* list) {
    ScriptObject_FreeContents(this, keep, list);
    SharedArray* a = m_pArray;
    for (int32_t i = 0; i < a->length; ++i) ScriptObject_ReleaseDeadValue(&a->elements[i], list);
    a->length = 0;
    // While copy-on-write keeps counts, an object of the same sweep freed
    // after this one may still release a count into the record: it lives
    // until the sweep's last object is freed (the end of its batch).
    // Otherwise the array goes now, while its block is in this thread's
    // cache.
    if (list && g_ArrayCopyOnWrite)
        GCDecrefList_AddArray(list, this);
    else
        DeleteThis();
}

SharedArray* Array_Create() {
    SharedArray* a = (new ArrayObject)->m_pArray;
    if (g_ArrayCopyOnWrite) {
        a->refCount = 1;
        a->owner = 0;
    }
    return a;
}

SharedArray* Array_Clone(SharedArray* source, int64_t owner, int32_t start, int32_t count) {
    if (!source) return nullptr;
    if (start < 0) start = 0;
    if (start > source->length) start = source->length;
    if (count == 0x7FFFFFFF || count > source->length - start) count = source->length - start;
    if (count < 0) count = 0;
    SharedArray* clone = Array_Create();
    clone->owner = owner;
    if (count > 0) {
        if (count > clone->capacity) {
            clone->elements = static_cast<RValue*>(MEM_ALLOC(uint64_t(count) * sizeof(RValue)));
            clone->capacity = count;
        }
        clone->length = count;
        GCContextScope holder(clone->object);
        for (int32_t i = 0; i < count; ++i) {
            ObjectModel_CopyValueRef(&clone->elements[i], &source->elements[start + i]);
        }
    }
    if (g_ArrayCopyOnWrite) --source->refCount;
    return clone;
}

void Array_SetLength(SharedArray* a, int32_t n) {
    if (n < 0) n = 0;
    ReleaseElements(a, n);
    // Growth keeps spare room, so that an array grown one element at a time
    // is reallocated a logarithmic number of times; an array cut to under a
    // quarter of its room gives the rest back.
    // Elements held in the object's own block stay there while they fit.
    ArrayObject* const object = a->object;
    const bool inlined = object->ElementsInline();
    int32_t room = a->capacity;
    if (n > room) {
        int64_t grown = n == a->length + 1 ? int64_t{room} + room / 2 + 4 : 0;
        room = static_cast<int32_t>(grown > n ? std::min<int64_t>(grown, kArrayMaxLength) : n);
    } else if (n < room / 4 && !inlined) {
        room = n;
    }
    if (room != a->capacity) {
        if (inlined) {
            auto* grown = static_cast<RValue*>(MEM_ALLOC(uint64_t(room) * sizeof(RValue)));
            memcpy(static_cast<void*>(grown), a->elements, size_t(a->length) * sizeof(RValue));
            a->elements = grown;
        } else if (room <= ArrayObject::kInlineElements) {
            memcpy(static_cast<void*>(object->m_inline), a->elements, size_t(std::min(n, a->length)) * sizeof(RValue));
            MEM_FREE(a->elements);
            a->elements = object->m_inline;
            room = ArrayObject::kInlineElements;
        } else {
            MemoryManager::ReAllocRef(reinterpret_cast<void**>(&a->elements), uint64_t(room) * sizeof(RValue),
                                      __FILE__, __LINE__);
        }
        a->capacity = room;
    }
    if (n > a->length) memset(static_cast<void*>(a->elements + a->length), 0, size_t(n - a->length) * sizeof(RValue));
    a->length = n;
}

bool Array_GrowFor(SharedArray* a, int32_t i) {
    if (i < 0 || i >= kArrayMaxLength) return false;
    if (i >= a->length) Array_SetLength(a, i + 1);
    return true;
}
