// Point and rectangle tests against rectangles, triangles and circles, all in
// single precision.
#pragma once

#include <cstdint>

#include "value/builtin_registry.h"

const BuiltinFunction* GeometryBuiltins_Table(int32_t* count);
