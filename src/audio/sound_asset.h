// The sound record and the voice. The sound manager (sound_manager.h) owns
// both and fills them in; the decoder reads a sound's image or file path and
// stores what it learns of the stream, and a streaming channel clears its
// voice's playing flag when the stream ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "audio/timed_gain.h"

class Voice;

class AudioEmitter;

struct SoundAsset {
    std::string name;  // the file name as the data file gives it (with its extension)
    TimedGain gain{1.0f};
    float pitch = 1.0f;
    // Loop points in seconds (0 loop end: the end of the sound).
    double loopStart = 0.0;
    double loopEnd = 0.0;
    // The audio image: a u32 byte count, then the bytes (inside the game data
    // or a group file; not owned). Null until attached.
    const uint8_t* image = nullptr;
    int32_t scriptBuffer = -1;  // buffer sounds: the script buffer they came from
    int32_t bytesPerSample = 2;  // buffer sounds and play queues
    int32_t channelLayout = 0;   // play queues: 0 mono, 1 stereo, 2 3-D
    int32_t imageIndex = -1;
    int32_t groupId = 0;
    int32_t mixerBuffer = -1;  // -1: none
    bool compressed = false;    // kept compressed and streamed from memory
    bool decodeAtLoad = false;  // decoded whole into a mixer buffer when prepared
    bool removed = false;       // streams: destroyed
    bool playQueue = false;
    bool queueEvents = false;
    Voice* queueVoice = nullptr;
    float trackPosition = 0.0f;  // the start of plays whose offset is -1
    // Played from a file in the bundle (path) rather than from the image.
    bool streamedExternal = false;
    std::string path;
    // Streams made by scripts: `path` is already a full path, confined to the
    // save area or the bundle when it was resolved.
    bool resolvedPath = false;
    // The compressed image (game data, a group file or the save area); not owned.
    const uint8_t* data = nullptr;
    int64_t size = 0;
    // What Ogg_ReadStreamInfo learns of the stream (-1 length: not known yet).
    float length = -1.0f;
    int32_t sampleRate = 0;
    int32_t channels = 0;
    int64_t totalSamples = 0;
};

class Voice {
public:
    Voice() = default;
    // A copy starts with a gain of its own at the copied value.
    Voice(const Voice& o)
        : startOffset(o.startOffset), listenerMask(o.listenerMask), loopStart(o.loopStart), loopEnd(o.loopEnd),
          playing(o.playing.load()), streamed(o.streamed), loop(o.loop), sourceSlot(o.sourceSlot),
          stopping(o.stopping), finishing(o.finishing), voiceId(o.voiceId), soundId(o.soundId),
          priority(o.priority), pitch(o.pitch), emitter(o.emitter), gain(o.gain.Get()) {}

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
    // 0, or the ticks since a faded stop began (the tick stops it for good at 2).
    int32_t stopping = 0;
    bool finishing = false;  // an immediate stop of a stream has begun
    int32_t voiceId = 0;
    int32_t soundId = 0;
    float priority = 1.0f;
    float pitch = 1.0f;
    AudioEmitter* emitter = nullptr;
    TimedGain gain{1.0f};

    double GetStartOffset() const { return startOffset; }
    uint32_t GetListenerMask() const { return listenerMask; }
    double GetLoopStart() const { return loopStart; }
    double GetLoopEnd() const { return loopEnd; }
    // Back to a free voice.
    void Reset() {
        playing = false;
        stopping = 0;
        finishing = false;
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
