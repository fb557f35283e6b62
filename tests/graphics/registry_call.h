// Calls a registered built-in by name as the interpreter does: the built-in
// gets the count of arguments given, and reads undefined for those missing up
// to its registered count. A name the table lacks is a test failure.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/error_capture.h"
#include "value/arg_readers.h"
#include "value/builtin_registry.h"
#include "value/rvalue.h"

// The result (the caller frees one that holds a reference).
inline RValue Test_CallBuiltin(const char* name, std::vector<RValue> args = {}) {
    int32_t id = -1;
    if (!Function_Lookup(name, &id)) {
        ADD_FAILURE() << "no built-in " << name;
        return RValue_MakeUndefined();
    }
    const BuiltinFunction* f = Function_Get(id);
    const int32_t argc = static_cast<int32_t>(args.size());
    BuiltinArgs padded(args.data(), argc, std::max(argc, f->argCount));
    RValue result = RValue_MakeUndefined();
    f->function(&result, nullptr, nullptr, argc, padded.Get());
    return result;
}

// The runtime error a call raised ("" for none), taken so that the next one reports too.
inline std::string Test_CallError(const char* name, std::vector<RValue> args = {}) {
    std::string message;
    Test_TakeLastError(&message);
    message.clear();
    RValue result = Test_CallBuiltin(name, std::move(args));
    RValue_Free(&result);
    Test_TakeLastError(&message);
    return message;
}

inline RValue RealArg(double value) { return RValue_MakeReal(value); }
