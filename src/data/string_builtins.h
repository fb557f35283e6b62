// The script built-ins that make, measure, search, cut and convert texts.
// Positions count UTF-8 characters from 1; searches compare bytes at
// character starts.
#pragma once

#include <cstdint>

#include "value/builtin_registry.h"

struct RValue;

// Makes the result a string: the format with each placeholder "{i}" for i in
// 0 .. count - 1 replaced by texts[i]; other braces stay as they are.
void String_FormatPlaceholders(RValue* result, const char* format, const char* const* texts, int32_t count);

// The family's built-ins with their argument counts (-1: any number), to
// be entered with Builtins_RegisterFamily or one by one in the runner's order.
const BuiltinFunction* StringBuiltins_Table(int32_t* count);
