// The instance built-ins: creation, copying, destruction and change, the
// queries that need no collision test (find, exists, number, nearest,
// furthest, instance_id_get) and activation by object, all or region, as
// one table that the registration order picks its names from.
#pragma once

#include <cstdint>

#include "value/builtin_registry.h"

const BuiltinFunction* InstanceBuiltins_Table(int32_t* count);
