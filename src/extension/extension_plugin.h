// Plugs native extensions into the runner: the EXTN chunk of the header pass,
// initialisation at the game's start and finalisation at its end, the call
// and name-lookup services of the virtual machine, and the built-ins'
// registration points.
#pragma once

#include "runner/runner_plugins.h"

RunnerPlugin Extension_RunnerPlugin();
// Fills RunnerServices::extension and the virtual machine's extension calls.
void Extension_Install();
