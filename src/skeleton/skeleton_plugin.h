// The skeleton subsystem's plug-in: before the game file's chunks are read it
// fills the sprites' skeleton services (payload loads, validity, disposal,
// page queries), installs the runtime's page-texture and allocation hooks,
// turns the y-down switch on, and hands the runner the count of skeleton
// sprites that could not be built (reported once after start-up); fills the
// skeleton members of the instance services (states made, matched, measured,
// posed for bounding boxes and released) and the frame counts that layer
// elements and particles read of skeleton sprites.
#pragma once

#include "runner/runner_plugins.h"

RunnerPlugin Skeleton_RunnerPlugin();
