// The platform audio output on SDL2: the audio engine's output services
// (audio/output_device.h) opened as an SDL playback device of 32-bit floats,
// asking for the audio session's rate and accepting the rate SDL grants.
// When SDL reports that the playback device it opened was removed (a headset
// unplugged), the audio device that plays through it asks for a reset, and
// the sound manager's next tick moves the sound to the device there now.
#pragma once

union SDL_Event;

// Installs the services into the audio engine.
void SdlAudioOutput_Install();
// Hands one SDL event to the output (the shell's event pump calls it for
// every event): only the removal of the open playback device does anything.
void SdlAudioOutput_HandleEvent(const SDL_Event& event);
// SDL's id of the open playback device, 0 when none is open (for tests).
unsigned SdlAudioOutput_DeviceId();
