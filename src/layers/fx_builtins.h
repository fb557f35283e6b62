// The FX and layer-effect built-ins (fx_create ... layer_fx_is_enabled, the
// "layers.effects" point of the resource group) and the effects' place in
// the runner: the FEDS chunk handler, the layer draw's effect hook, the
// frame's effects step, the room start and end hooks, the FX objects made at
// game start and released at game end.
#pragma once

#include <cstdint>

#include "runner/runner_plugins.h"

RunnerPlugin Effects_RunnerPlugin();
// Fills the layer draw hook and the world's and runner's effect services.
void Effects_Install();
// The number of built-ins registered at "layers.effects".
int32_t FxBuiltins_Count();
