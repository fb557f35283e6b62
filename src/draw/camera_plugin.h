// Plugs cameras and surfaces into the runner: the camera built-ins (at the
// point "draw.cameras" of the global initialisation), the surface built-ins
// (at "draw.surfaces" of the graphics group), the rooms' view cameras made,
// cloned and swept by the camera manager, surfaces freed with every
// texture, and everything released at game end.
#pragma once

#include "runner/runner_plugins.h"

RunnerPlugin Cameras_RunnerPlugin();
// The rooms' camera services and the texture table's free-all hook.
void Cameras_Install();
