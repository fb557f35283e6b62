// The audio facade: the one doorway into the audio engine for the built-ins,
// the runner and the platform. Every operation first tests whether audio is
// disabled (the "-noaudio" switch) and then gives a fixed neutral value
// without touching the engine.
#pragma once

#include <cstdint>

// True for the whole run when the runner was started with "-noaudio".
bool Audio_IsDisabled();

// Start-up: the sound manager on the host's chosen output, then the main bus
// struct. Teardown: the reverse.
void Audio_Interface_Init();
void Audio_Interface_Shutdown();
// Once a frame: the sound manager's tick, then the finished voices (event
// 80), loaded groups (event 72) and freed group data.
void Audio_Interface_Update();
// Loads the group's file; false when no load will follow (nothing will be posted).
bool Audio_Interface_GroupLoad(int32_t id);

// 20 x log10(x); negative infinity while audio is disabled.
double Audio_Interface_LinToDb(double x);
// 10^(x / 20); 0 while audio is disabled.
double Audio_Interface_DbToLin(double x);

// A bus parameter (0 bypass, 1 gain); 0 while audio is disabled or when no
// bus has the id.
double Audio_Interface_BusGetParam(int32_t busId, int32_t param);
void Audio_Interface_BusSetParam(int32_t busId, int32_t param, double value);
// The engine bus of a freed bus struct goes; the main bus stays.
void Audio_Interface_BusFree(int32_t busId);
