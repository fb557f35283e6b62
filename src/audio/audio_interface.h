// The audio facade: the one doorway into the audio engine for the built-ins,
// the runner and the platform. Every operation first tests whether audio is
// disabled (the "-noaudio" switch) and then gives a fixed neutral value
// without touching the engine.
#pragma once

// True for the whole run when the runner was started with "-noaudio".
bool Audio_IsDisabled();

// 20 x log10(x); negative infinity while audio is disabled.
double Audio_Interface_LinToDb(double x);
// 10^(x / 20); 0 while audio is disabled.
double Audio_Interface_DbToLin(double x);
