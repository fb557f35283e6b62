// The particle subsystem's plug-in: its built-ins at the "particles.functions"
// point of the Particle group, the reference tests of its tables, and its
// calls from start-up, teardown (RunnerServices.particles) and room
// switching (RoomSwitchServices: room start and end, the deferred flush).
#pragma once

#include "runner/runner_plugins.h"

RunnerPlugin Particles_RunnerPlugin();
// Fills this subsystem's members of the runner's and the world's service records.
void Particles_Install();
