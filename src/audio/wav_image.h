// WAV images (uncompressed PCM in a RIFF file, from the game data, a group
// file or the save area) as mixer buffers that point into the image, which
// must outlive them. The reader never reads past the image: a "data" chunk
// running past the end is cut to the whole frames present; any other chunk
// running past it gives no buffer, as does a "data" chunk without a frame.
#pragma once

#include <cstdint>

struct WavImageInfo {
    int32_t format = 0;  // AL_FORMAT_MONO8 .. AL_FORMAT_STEREO16
    int32_t sampleRate = 0;
    const uint8_t* data = nullptr;
    int32_t bytes = 0;
};

// True with the buffer's format and data when the image makes a buffer.
bool Wav_ReadImage(const uint8_t* image, int64_t size, WavImageInfo* info);
// A mixer buffer over the image's samples; 0 when there is none.
uint32_t Audio_CreateBufferFromWav(const uint8_t* image, int64_t size);
