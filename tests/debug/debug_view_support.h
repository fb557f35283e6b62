// Calling the dbg built-ins from tests as a script would, with the values
// they take: strings, numbers and structs.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "value/builtin_registry.h"
#include "value/rvalue.h"
#include "value/script_object.h"
#include "value/shared_string.h"
#include "value/variable_slots.h"

namespace dbgtest {

// Calls a built-in by name as the running one; the arguments are released
// afterwards, the result is the caller's.
inline RValue ValueCall(const char* name, std::vector<RValue> args) {
    int32_t id = -1;
    EXPECT_TRUE(Function_Lookup(name, &id)) << name;
    const BuiltinFunction* f = Function_Get(id);
    RValue result = g_undefinedRV;
    if (!f) return result;
    struct Running {
        const BuiltinFunction* saved = g_CurrentBuiltin;
        std::vector<RValue>& args;
        ~Running() {
            g_CurrentBuiltin = saved;
            for (RValue& v : args) RValue_Free(&v);
        }
    } running{g_CurrentBuiltin, args};
    g_CurrentBuiltin = f;
    f->function(&result, nullptr, nullptr, int32_t(args.size()), args.data());
    return result;
}

inline RValue StringValue(const char* text) {
    RValue v = g_undefinedRV;
    RValue_CreateString(&v, text);
    return v;
}
inline RValue RealValue(double d) { return RValue_MakeReal(d); }
inline RValue StructValue(ScriptObject* obj) {
    RValue v = g_undefinedRV;
    v.kind = RVK_STRUCT;
    v.obj = obj;
    return v;
}
// A new plain struct (the caller keeps it alive).
inline ScriptObject* PlainStruct() {
    RValue v;
    ScriptObject* obj = RValue_NewStruct(&v);
    ObjectModel_InitPlainStruct(obj);
    return obj;
}

}  // namespace dbgtest
