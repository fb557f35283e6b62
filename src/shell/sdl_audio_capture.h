// The platform audio input on SDL2: the audio engine's capture services
// (audio/audio_recording.h) opened as SDL's default recording device of
// signed 16-bit mono samples at the rate the device prefers (SDL may grant
// another; the granted rate is what the recorder converts from). SDL calls
// the engine's input function on its own audio thread. Without an SDL audio
// driver or a recording device, open gives false and recordings deliver
// nothing.
#pragma once

// Installs the services into the audio engine.
void SdlAudioCapture_Install();
