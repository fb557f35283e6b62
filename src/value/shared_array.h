// The script array: the record that array values point to, owned by its
// collector object (ArrayObject, kind 5), with the copy-on-write state of the
// game.
//
// Copy-on-write: while g_ArrayCopyOnWrite is on, each array has an owner
// scope (0 = none) and a count of the values that refer to it; an element
// write through a variable from a scope other than the owner first gives the
// variable a private copy. The count never frees an array: only the collector
// does.
//
// The count is kept in two words: refCount, which only the game thread
// changes (copies raise it, its own releases drop it), and
// collectorReleases, the releases made as the collector frees the dead
// objects that held the array, which any thread adds to with an atomic
// increment. The count is their difference (SharedArray_RefCount): the
// collector thread never touches refCount, so a dead holder's array value
// is released where the holder is freed, with no deferred release for the
// game thread to make and no read of the array's collector state. Both
// words are unsigned and wrap: only their difference means anything.
#pragma once

#include <cstdint>

#include "value/rvalue.h"
#include "value/script_object.h"

class ArrayObject;

struct SharedArray {
    ArrayObject* object;  // the collector object that owns this record
    RValue* elements;     // one value per element; null when empty
    int64_t owner;        // scope that owns the array for copy-on-write; 0 = none
    uint32_t refCount;    // the game thread's count of values referring to it (kept while copy-on-write is on)
    uint32_t flags;       // SHARED_ARRAY_IMMUTABLE
    int32_t length;
    int32_t capacity;     // elements allocated; those past the length are spare
    // The collector's releases of the count (see above): read and changed
    // only atomically, never folded into refCount.
    uint32_t collectorReleases;
};

// The values referring to the array while copy-on-write keeps counts (game
// thread). A collector release still on its way reads as a holder yet: the
// count is never below the true one, so a write that sees 1 is the only
// holder's.
inline int32_t SharedArray_RefCount(const SharedArray* a) {
    return static_cast<int32_t>(a->refCount - __atomic_load_n(&a->collectorReleases, __ATOMIC_RELAXED));
}
// Drops the count a dead object held, as the collector frees the object
// (any thread; the array must still be allocated: it is live, or freed by
// the same sweep, whose arrays are deleted only once every object of the
// sweep is freed).
inline void SharedArray_ReleaseFromCollector(SharedArray* a) {
    __atomic_fetch_add(&a->collectorReleases, 1u, __ATOMIC_RELAXED);
}

constexpr uint32_t SHARED_ARRAY_IMMUTABLE = 0x1;

// Growth on write stops here: a write at a larger index fails like a
// negative one instead of asking for gigabytes.
constexpr int32_t kArrayMaxLength = 1 << 26;

// The collector's handle on a script array (object kind 5).
class ArrayObject : public ScriptObject {
public:
    ArrayObject();
    ~ArrayObject() override;  // releases every element and the record
    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void Free(bool keep) override;
    void FreeDeferred(bool keep, GCDecrefList* list) override;
    // A long array is traced by position: its elements. A move of elements
    // that bypasses the write barrier (a shift, a sort, a reverse) is
    // announced first (GC_BeforeMove).
    int64_t TracePositions() override;
    void TracePiece(int64_t from, int64_t to) override;

    SharedArray* m_pArray;  // m_array: the record lives and dies with its object

    // Elements a new array holds in its own block before it takes one of its
    // own: a short literal ([x, y], a colour, a pair) costs the array one
    // block instead of three, and the collector one free instead of three.
    // The object with the record and these fills a 256-byte pooled block.
    static constexpr int32_t kInlineElements = 5;
    bool ElementsInline() const { return m_array.elements == m_inline; }

private:
    friend void Array_SetLength(SharedArray* a, int32_t n);
    friend SharedArray* Array_Clone(SharedArray* source, int64_t owner, int32_t start, int32_t count);
    SharedArray m_array{};
    RValue m_inline[kInlineElements];
};
static_assert(sizeof(ArrayObject) <= 256, "an array and its inline elements fill one 256-byte pooled block");

// The game's copy-on-write option (on until the options are read) and the
// scope id that compiled code sets through "@@array_set_owner@@".
extern bool g_ArrayCopyOnWrite;
extern int64_t g_CurrentArrayOwner;

// A new empty array; reference count 1 and no owner while copy-on-write is on.
SharedArray* Array_Create();
// A new array owned by `owner` holding copies (with references) of count
// elements of the source from start (count 0x7FFFFFFF: to the end; the range
// is clamped to the source). Null for a null source. While copy-on-write is
// on the source loses one reference.
SharedArray* Array_Clone(SharedArray* source, int64_t owner, int32_t start, int32_t count);
inline int32_t SharedArray_GetLength(const SharedArray* a) { return a->length; }
inline RValue* SharedArray_GetElement(SharedArray* a, int32_t i) { return a->elements + i; }
// Resizes to n elements (n below 0 counts as 0): new elements read as the
// number 0, elements cut off are released.
void Array_SetLength(SharedArray* a, int32_t n);
// Makes index i writable by growing the array to i + 1 elements when needed;
// false (nothing changed) for a negative index or one at kArrayMaxLength or
// beyond.
bool Array_GrowFor(SharedArray* a, int32_t i);
