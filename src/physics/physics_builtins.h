// The physics built-ins of worlds, fixtures, bodies and joints: each reads
// its arguments, runs its checks in a fixed order (room, world, fixture,
// body, joint; the first that fails raises its runtime error and the
// built-in returns its default result), converts pixels into metres with
// the current room's world's scale and calls one operation of the world,
// fixture, body or joint code.
//
// Instance arguments of the joint creations: -1 self, -2 other, below
// 100000 the first instance of that object (descendants' included), else an
// instance id ("Unable to find instance: %d" when none).
//
// Registered at the plug-in point "physics.functions" of the Physics group,
// in the group's order.
#pragma once

#include <cstdint>

#include "value/builtin_registry.h"

// The 54 records in registration order.
const BuiltinFunction* PhysicsBuiltins_Table(int32_t* count);
