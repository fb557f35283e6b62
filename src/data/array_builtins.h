// The array_* built-ins: element access, building, editing, sorting,
// shuffling, searching and set operations over script arrays, the built-ins
// that call a script function for elements, and "@@array_set_owner@@".
#pragma once

#include <cstdint>

#include "value/builtin_registry.h"

const BuiltinFunction* ArrayBuiltins_Table(int32_t* count);
