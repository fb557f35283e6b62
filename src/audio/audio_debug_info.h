// What the debug overlay's audio window reads of the mixer: one record per
// mixer source, and a copy of the last block each mixing pass produced. Both
// are taken under the mixer's locks, so the window never reads memory the
// audio thread is writing.
#pragma once

#include <cstdint>
#include <vector>

struct AudioSourceInfo {
    int32_t source = 0;
    int32_t buffer = -1;      // -1 without a sound
    char name[64] = "none";   // the buffer's name, "none" without a sound
    int32_t processed = 0;
    int32_t queued = 0;
    int32_t gain = 0;         // gain x 65535
    int64_t position = 0;     // play position in samples
    double fraction = 0;      // position as a fraction of the sound
    int32_t state = 0;        // 0 initial, 1 playing, 2 paused, 3 stopped
};
// One record per source in creation order (delete[] by the caller); null and
// a count of 0 without a mixer context.
AudioSourceInfo* Audio_Interface_GetSourceInfo(int32_t* count);

struct MixerBlockCopy {
    std::vector<uint8_t> bytes;
    int32_t sampleCount = 0;    // samples (frames x channels)
    int32_t channels = 0;
    int32_t bytesPerSample = 0; // 2 or 4
};
// The last block of each mixer (one per output device); copies start being
// kept from the first call on.
std::vector<MixerBlockCopy> Mixer_DebugBlocks();
