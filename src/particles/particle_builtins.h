// The 78 particle built-ins of types, systems, emitters, particle-system
// assets and effects: each reads its arguments with the argument readers
// (which raise the runtime errors) and calls one operation of
// particle_types.h, particle_systems.h, particle_update.h,
// particle_assets.h or particle_effects.h. Types, systems and emitters come
// as typed references ("particle type", "particle system instance",
// "particle emitter") bounded by their tables, empty slots refused; assets
// as "particle system resource" references that must name an asset; a layer
// argument is a name or an id in the layer functions' target room.
#pragma once

#include <cstdint>

#include "value/builtin_registry.h"

// The built-ins in their registration order.
const BuiltinFunction* ParticleBuiltins_Table(int32_t* count);
// The reference tests of "particle type" and "particle system instance"
// (an index below the slot count) and "particle system resource" (an asset).
void ParticleBuiltins_InstallValidators();
