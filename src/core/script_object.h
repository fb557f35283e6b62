// The base of every object that scripts hold (structs, instances, methods,
// the collector objects of arrays, weak references and native structs).
//
// Only what script values need is here yet; the object model adds the rest of
// the record (slots, prototype, hooks, member map, collector fields) and the
// virtual operations in their slot order.
#pragma once

#include <cstdint>

struct RValue;

// The object kind field.
enum ScriptObjectKind : int32_t {
    OBJKIND_STRUCT = 0,
    OBJKIND_INSTANCE = 1,
    OBJKIND_ACCESSOR = 2,
    OBJKIND_METHOD = 3,
    OBJKIND_PROPERTY = 4,
    OBJKIND_ARRAY = 5,
    OBJKIND_WEAKREF = 6,
    OBJKIND_CONTAINER = 7,
    OBJKIND_PROTOTYPE = 29,
};

class ScriptObject {
public:
    explicit ScriptObject(int32_t kind);
    virtual ~ScriptObject();
    ScriptObject(const ScriptObject&) = delete;
    ScriptObject& operator=(const ScriptObject&) = delete;

    // Frees the object's contents and deletes it.
    virtual void Free(bool keep);

    int32_t m_TableSlot = -1;  // slot in the collector's object table
    int32_t m_Kind;            // ScriptObjectKind
};

// Calls the struct's "toString" member on it when that member is callable;
// true with the call's result in *result, false (result untouched) otherwise.
bool Struct_CallToString(ScriptObject* obj, RValue* result);
