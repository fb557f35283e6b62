// The parts of a sound asset and of a voice that decoding and streaming read
// and write. The sound manager owns both records and fills them in; the
// decoder reads a sound's image or file path and stores what it learns of
// the stream, and a streaming channel clears its voice's playing flag when
// the stream ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "audio/timed_gain.h"

struct SoundAsset {
    std::string name;
    TimedGain gain{1.0f};
    // Played from a file in the bundle (path) rather than from the image.
    bool streamedExternal = false;
    std::string path;
    // The compressed image (game data, a group file or the save area); not owned.
    const uint8_t* data = nullptr;
    int64_t size = 0;
    // What Ogg_ReadStreamInfo learns of the stream.
    float length = 0.0f;
    int32_t sampleRate = 0;
    int32_t channels = 0;
    int64_t totalSamples = 0;
};

class Voice {
public:
    Voice() = default;
    Voice(const Voice& o)
        : startOffset(o.startOffset), listenerMask(o.listenerMask), loopStart(o.loopStart), loopEnd(o.loopEnd),
          playing(o.playing.load()), streamed(o.streamed), loop(o.loop), sourceSlot(o.sourceSlot) {}

    // Seconds into the sound where playing starts; 0 from the beginning.
    double startOffset = 0.0;
    uint32_t listenerMask = 1;
    // Loop points in seconds (0 loop end: the whole sound).
    double loopStart = 0.0;
    double loopEnd = 0.0;
    // Cleared by a streaming worker when its stream ends.
    std::atomic<bool> playing{false};
    bool streamed = false;
    bool loop = false;
    // The voice's place in the sound manager's source table; -1 without one.
    int32_t sourceSlot = -1;

    double GetStartOffset() const { return startOffset; }
    uint32_t GetListenerMask() const { return listenerMask; }
    double GetLoopStart() const { return loopStart; }
    double GetLoopEnd() const { return loopEnd; }
    // Back to a free voice.
    void Reset() {
        playing = false;
        streamed = false;
        loop = false;
        startOffset = 0.0;
        loopStart = loopEnd = 0.0;
    }
};

// The sound manager's step taken when a stream runs to its end (the voice
// leaves its emitter); null does nothing. Called on the worker's thread
// under its mutex.
using OggVoiceEndedFn = void (*)(Voice* voice);
void Ogg_SetVoiceEndedHook(OggVoiceEndedFn hook);
