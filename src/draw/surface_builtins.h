// The surface built-ins: creating, resizing, freeing and querying surfaces,
// setting and resetting render targets, drawing surfaces, copying between
// them, saving them as PNG files (names confined to the save area, as every
// script path) and reading single pixels.
#pragma once

#include <cstdint>

#include "value/builtin_registry.h"

const BuiltinFunction* SurfaceBuiltins_Table(int32_t* count);
void SurfaceBuiltins_Register();
