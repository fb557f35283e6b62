// The collision built-ins: collision_point, collision_rectangle,
// collision_circle, collision_ellipse and collision_line with their _list
// forms; place_empty, place_free and place_meeting; instance_position(_list),
// instance_place(_list), position_empty, position_meeting, position_destroy
// and position_change. Their object argument may be an object, an instance id,
// a typed reference of either, a tile-map reference or an array of these.
// Single forms answer an instance reference or the plain number -4; list
// forms answer the number of hits added to the ds_list.
#pragma once

#include <cstdint>

#include "value/builtin_registry.h"

// The records, in the instance built-ins' table (instance_builtins.cpp).
const BuiltinFunction* CollisionBuiltins_Table(int32_t* count);
