// How rollback sessions plug into the runner: the built-ins at the point
// "rollback.functions" (the first step of the "Multiplayer.." group), the six
// built-in variables after the platform's, the managed-object guard and the
// rollback mode that variable writes and instance changes consult, and the
// end of every session when the game ends.
#pragma once

#include "runner/runner_plugins.h"

RunnerPlugin Rollback_RunnerPlugin();
// Fills the variable services (guard, mode, variable registrar); run once at
// process entry.
void Rollback_InstallServices();
