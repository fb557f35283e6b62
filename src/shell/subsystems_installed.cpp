// Compiled into every program that links the engine (wf_engine): the
// subsystems are plugged into the runner before main runs, so that tests and
// tools that start the runner in-process see the same built-ins and services
// as the runner executable.
#include "shell/subsystems.h"

namespace {
[[maybe_unused]] const bool s_installed = (Shell_InstallSubsystems(), true);
}  // namespace
