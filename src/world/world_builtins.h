// The built-ins of scripts called by index, timelines, object definitions and
// events (event_inherited, event_perform, event_user, event_perform_object),
// as one table that the registration order picks its names from.
#pragma once

#include <cstdint>

#include "value/builtin_registry.h"

const BuiltinFunction* WorldBuiltins_Table(int32_t* count);
