// The platform audio output on SDL2: the audio engine's output services
// (audio/output_device.h) opened as an SDL playback device of 32-bit floats,
// asking for the audio session's rate and accepting the rate SDL grants.
#pragma once

// Installs the services into the audio engine.
void SdlAudioOutput_Install();
