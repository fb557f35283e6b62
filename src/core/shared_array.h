// The script array: the record that array values point to, owned by its
// collector object, with the copy-on-write state of the game.
#pragma once

#include <cstdint>

#include "core/rvalue.h"
#include "core/script_object.h"

class ArrayObject;

struct SharedArray {
    ArrayObject* object;  // the collector object that owns this record
    RValue* elements;     // one value per element; null when empty
    int64_t owner;        // scope that owns the array for copy-on-write; 0 = none
    int32_t refCount;     // values referring to it (kept while copy-on-write is on)
    uint32_t flags;       // SHARED_ARRAY_IMMUTABLE
    int32_t length;
};

constexpr uint32_t SHARED_ARRAY_IMMUTABLE = 0x1;

// The collector's handle on a script array (object kind 5).
class ArrayObject : public ScriptObject {
public:
    ArrayObject();
    ~ArrayObject() override;  // releases every element and the record
    void Free(bool keep) override;

    SharedArray* m_pArray;
};

// The game's copy-on-write option (on until the options are read) and the
// scope id that compiled code sets through "@@array_set_owner@@".
extern bool g_ArrayCopyOnWrite;
extern int64_t g_CurrentArrayOwner;

// A new empty array; reference count 1 and no owner while copy-on-write is on.
SharedArray* Array_Create();
inline int32_t SharedArray_GetLength(const SharedArray* a) { return a->length; }
inline RValue* SharedArray_GetElement(SharedArray* a, int32_t i) { return a->elements + i; }
// Resizes to n elements (n below 0 counts as 0): new elements read as the
// number 0, elements cut off are released.
void Array_SetLength(SharedArray* a, int32_t n);
