// Calls a built-in of a table by name, as a script calls it; a name the
// table lacks is a test failure and gives undefined.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "value/builtin_registry.h"
#include "value/rvalue.h"

inline RValue Test_CallFromTable(const BuiltinFunction* table, int32_t count, const char* name,
                                 std::vector<RValue> args) {
    for (int32_t i = 0; i < count; ++i) {
        if (std::strcmp(table[i].name, name) != 0) continue;
        RValue result = RValue_MakeUndefined();
        table[i].function(&result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
        return result;
    }
    ADD_FAILURE() << "no built-in " << name;
    return RValue_MakeUndefined();
}

inline bool Test_TableHas(const BuiltinFunction* table, int32_t count, const char* name) {
    for (int32_t i = 0; i < count; ++i)
        if (std::strcmp(table[i].name, name) == 0) return true;
    return false;
}
