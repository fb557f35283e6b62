// How the sequence subsystem plugs into the runner: its built-ins at the
// plug-in point "sequence.resources" of the Resource group (after the asset
// lookup's, before the asset tags'), the ACRV and SEQN chunk handlers, and
// the sequences' preparation at start-up. The tables
// are emptied before each game's data is read; when a game ends, the last
// collection frees the curves (the object container no longer holds them)
// and each leaves its table as it goes.
#pragma once

#include "runner/runner_plugins.h"

RunnerPlugin Sequence_RunnerPlugin();
// Sets the runner's sequence services (the preparation at start-up).
void Sequence_Install();
