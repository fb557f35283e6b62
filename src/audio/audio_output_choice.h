// The output device the host chose for the audio engine: the platform
// output (default), the null device, or a file: "wav:PATH" mixes (rate /
// game speed) frames after every game frame into a 16-bit stereo WAV file
// and moves the audio clock on by one frame, so a run's audio is exact
// whatever the machine's speed. The sound manager opens and closes the
// device through AudioOutput_Open and AudioOutput_Close.
#pragma once

class ALCdevice_struct;

// "sdl" (the platform output), "null" or "wav:PATH"; false for anything else.
bool AudioOutput_SelectDevice(const char* spec);
// The chosen device, opened (never null); a file device starts its file.
ALCdevice_struct* AudioOutput_Open();
// Closes the device; a file device completes its file.
void AudioOutput_Close(ALCdevice_struct* device);
// After every game frame at `gameSpeed` frames a second: the file device mixes
// the frame's share of samples; other devices do nothing.
void AudioOutput_AfterFrame(double gameSpeed);
