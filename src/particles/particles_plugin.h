// The particle subsystem's plug-in: its built-ins at the "particles.functions"
// point of the Particle group, the reference tests of its tables, the PSEM
// and PSYS chunk handlers, the shape replacements looked up when the game
// starts, and its calls from start-up (the shape textures), teardown
// (RunnerServices.particles), room switching (RoomSwitchServices: the
// effects cleared, room elements built from their assets, room start and
// end, the deferred flush), the Update
// phase (UpdateServices: the systems' step after End Step) and the layer
// pass (LayerDrawHooks: particle-system elements).
#pragma once

#include "runner/runner_plugins.h"

RunnerPlugin Particles_RunnerPlugin();
// Fills this subsystem's members of the runner's and the world's service
// records, and reads the setting WF_PARTICLE_CAP (particle_update.h).
void Particles_Install();
