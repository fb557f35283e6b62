// Shared by the sound fuzz targets: a mixer context over a pull device made
// once, standard output silenced (the decoders print their errors there),
// the input in a block of exactly its size, and the one leak the system's
// decoder library is known for kept out of the report.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "audio/audio_bus.h"
#include "audio/mixer.h"

// The system's Vorbis file library keeps 8 bytes of a header it failed to
// read on some malformed streams; that leak is the library's, bounded per
// image, and not ours to fix.
extern "C" const char* __lsan_default_suppressions() { return "leak:libvorbisfile.so\n"; }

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
