// STAND-IN until native extensions are built: the bridge that the call
// instruction hands extension-function numbers to (500000 + index), over a
// table of native functions that a host or a test installs.
#pragma once

#include <cstdint>

#include "value/builtin_registry.h"

// Installs the table (null and 0 remove it); the functions keep the built-in
// calling convention.
void Extension_SetStandInTable(const BuiltinFn* functions, int32_t count);

// Calls extension function `index` with the arguments, writing the result;
// false (and nothing done) when the index names none.
bool Extension_CallWithBoundArgs(ScriptObject* self, ScriptObject* other, int32_t index, int32_t argc, RValue* args,
                                 RValue* result);
