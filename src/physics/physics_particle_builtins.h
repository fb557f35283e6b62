// The 44 liquid-particle built-ins of the physics family: each sets its
// default result, checks that the current room has a physics world (else
// "<name>() The current room does not have a physics world representation",
// some under their older names: "physics_particles_draw",
// "physics_particle_data", and the parameter reads without "get_"), reads
// its arguments and calls one particle operation of the world.
//
// Registered at the plug-in point "physics.functions" after the world,
// fixture, body and joint built-ins, in the group's order.
#pragma once

#include <cstdint>

#include "value/builtin_registry.h"

const BuiltinFunction* PhysicsParticleBuiltins_Table(int32_t* count);
