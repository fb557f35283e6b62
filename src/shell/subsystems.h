// The top layer's one place that plugs every subsystem above the runner into
// it (runner/runner_plugins.h): their plug-ins in layer order and the
// runner's services. The host calls it at process entry; every program
// linked with the engine (tests, tools, benchmarks) gets it run before main
// by shell/subsystems_installed.cpp.
#pragma once

void Shell_InstallSubsystems();
