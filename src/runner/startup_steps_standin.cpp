// STAND-IN: see startup_steps_standin.h.
#include "runner/startup_steps_standin.h"

void Runner_StandInStep(const char*) {}
