// Shared by the sound fuzz targets: a mixer context over a pull device made
// once, standard output silenced (the decoders print their errors there),
// and the input in a block of exactly its size.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "audio/audio_bus.h"
#include "audio/mixer.h"

inline ALCdevice_pull* SoundFuzzDevice() {
    static ALCdevice_pull* device = [] {
        if (!freopen("/dev/null", "w", stdout)) abort();
        Audio_BusGraphOpen();
        auto* d = new ALCdevice_pull;
        d->format = AL_FORMAT_STEREO_FLOAT32;
        d->frequency = 22050;
        Mixer_InitPanning(d);
        alcMakeContextCurrent(alcCreateContext(d));
        return d;
    }();
    return device;
}

inline std::vector<uint8_t> SoundExactCopy(const uint8_t* data, size_t size) {
    std::vector<uint8_t> copy(data, data + size);
    copy.shrink_to_fit();
    return copy;
}
