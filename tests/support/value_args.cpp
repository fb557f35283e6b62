/*
 * Builds script values by hand for tests, and releases through RValue_Free those that a ValueArgs
 * holds.
 */
#include "support/value_args.h"

#include "value/shared_array.h"
#include "value/shared_string.h"

ValueArgs::~ValueArgs() {
    for (RValue& v : m_values) RValue_Free(&v);
}

RValue Test_String(const char* text) {
    RValue v{};
    RValue_CreateString(&v, text);
    return v;
}

// The pointer is stored as given, null included, so a test can make a struct value that has no
// object.
RValue Test_Struct(ScriptObject* object) {
    RValue v{};
    v.obj = object;
    v.kind = RVK_STRUCT;
    return v;
}

RValue Test_Array(int32_t length, bool immutable) {
    RValue v{};
    v.array = Array_Create();
    Array_SetLength(v.array, length);
    if (immutable) v.array->flags |= SHARED_ARRAY_IMMUTABLE;
    v.kind = RVK_ARRAY;
    return v;
}

RValue Test_Value(uint32_t kind, int64_t payload) {
    RValue v{};
    v.i64 = payload;
    v.kind = kind;
    return v;
}
