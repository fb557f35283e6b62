// The path built-ins (path_exists .. path_shift) over the path table, as one
// table the resource module's registration picks its names from. A path
// argument is a path reference or a number checked against the table size;
// getters answer -1 (0 for path_get_closed) for a missing path and setters
// and editors do nothing.
#pragma once

#include <cstdint>

#include "value/builtin_registry.h"

const BuiltinFunction* PathBuiltins_Table(int32_t* count);
