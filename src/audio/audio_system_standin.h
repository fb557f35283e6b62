// STAND-IN until the audio facade and sound manager exist: brings up the
// output device, the mixer context, the bus graph and the main bus struct
// when the runner starts the game (not with "-noaudio"), and takes them down
// at teardown. The host picks the device: the platform output (default), the
// null device, or a file: "wav:PATH" mixes (rate / game speed) frames after
// every game frame into a 16-bit stereo WAV file and moves the audio clock on
// by one frame, so a run's audio is exact whatever the machine's speed.
#pragma once

// "sdl" (the platform output), "null" or "wav:PATH"; false for anything else.
bool AudioStandin_SelectDevice(const char* spec);
// The runner's start-up and teardown steps.
void AudioStandin_Start();
void AudioStandin_Stop();
// After every game frame at `gameSpeed` frames a second: the file device mixes
// the frame's share of samples; other devices do nothing.
void AudioStandin_AfterFrame(double gameSpeed);
