// Engine audio effects: the objects that change the samples of a bus. A bus
// runs the effects of its slots, in slot order, over its block on the audio
// output thread; the game thread makes effects from effect structs and
// forwards their parameter changes.
//
// A block is `frames` frames of `channels` interleaved floats, processed in
// place. Parameter 0 is bypass for every effect; an index an effect does not
// know is ignored. A bypassed effect leaves the samples untouched while its
// state (held samples, delay lines, oscillators, envelopes, filter memory)
// keeps running, so clearing bypass continues without a reset.
//
// Threads: Process runs on the audio output thread; SetParam runs on the game
// thread at the same time and takes no lock. Everything SetParam writes and
// Process reads is a relaxed atomic (the compressor's detector settings use
// release and acquire), so a block may see a change part-way through, frame
// by frame, and never a torn value. Construction and OnDeviceChanged run on
// the game thread while the bus graph is locked against processing. Process
// never allocates.
#pragma once

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>

#include "audio/audio_buffer.h"

// The hot loops of the effects are also built for processors with fused
// multiply-add instructions, chosen when the program loads; a fused
// multiply-add rounds once either way, so both copies give the same bits.
// The thread sanitizer's runtime is not up yet when the choice is made at
// load time, so its builds keep the one plain copy.
#if defined(__SANITIZE_THREAD__)
#define WF_AUDIO_PLAIN_ONLY 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define WF_AUDIO_PLAIN_ONLY 1
#endif
#endif
#if defined(__x86_64__) && defined(__GNUC__) && !defined(WF_AUDIO_PLAIN_ONLY)
#define WF_AUDIO_HOT __attribute__((target_clones("fma", "default")))
#else
#define WF_AUDIO_HOT
#endif

// Something that follows the output device's format.
class DeviceDependent {
public:
    virtual void OnDeviceChanged(const AudioDeviceFormat& format) = 0;
    virtual ~DeviceDependent() = default;
};

// The effect type numbers that scripts pass and the factory switches on.
enum AudioEffectType : int32_t {
    kEffectBitcrusher = 0,
    kEffectDelay = 1,
    kEffectGain = 2,
    kEffectHPF2 = 3,
    kEffectLPF2 = 4,
    kEffectReverb1 = 5,
    kEffectTremolo = 6,
    kEffectPeakEQ = 7,
    kEffectHiShelf = 8,
    kEffectLoShelf = 9,
    kEffectEQ = 10,
    kEffectCompressor = 11,
    kEffectTypeCount = 12,
};

class AudioEffect : public DeviceDependent {
public:
    // Takes the next id of the process-wide counter (from 0, never reused).
    AudioEffect();
    ~AudioEffect() override = default;
    AudioEffect(const AudioEffect&) = delete;
    AudioEffect& operator=(const AudioEffect&) = delete;

    virtual void Process(float* samples, int32_t channels, int32_t frames) = 0;
    virtual void SetParam(int32_t index, float value) = 0;

    int32_t GetId() const { return m_id; }
    // Bypassed when clamp(value, 0, 1) is not 0.
    void SetBypass(float value);
    bool IsBypassed() const { return m_bypass.load(std::memory_order_relaxed); }

private:
    const int32_t m_id;
    std::atomic<bool> m_bypass{false};
};

// A new effect of the type from its parameter values (in the type's index
// order; null: the type's defaults) and the device format (null: no device).
// Empty for a type outside 0..11.
std::shared_ptr<AudioEffect> AudioEffect_Create(int32_t type, const double* values, const AudioDeviceFormat* format);

// ---- shared parameter arithmetic --------------------------------------------------

// max(min(x, hi), lo), with NaN going to the lower bound.
inline float Audio_Clamp(float x, float lo, float hi) {
    if (!(x >= lo)) return lo;
    return x > hi ? hi : x;
}

// min(x, hi), then raised to lo unless above it (NaN also ends at lo): the
// compressor's detector settings.
inline float Audio_ClampAbove(float x, float lo, float hi) {
    const float m = hi < x ? hi : x;
    return m > lo ? m : lo;
}

// One-pole smoothing once per frame: current = target x a + current x b, with
// target x a fused into the sum. The pair does not depend on the sample rate.
struct SmoothedValue {
    static constexpr float kA = std::bit_cast<float>(0x3CD3AEE0u);
    static constexpr float kB = std::bit_cast<float>(0x3F796289u);

    std::atomic<float> target;
    std::atomic<float> current;

    explicit SmoothedValue(float value) : target(value), current(value) {}
    float Advance() {
        const float c = current.load(std::memory_order_relaxed);
        const float next = std::fma(target.load(std::memory_order_relaxed), kA, c * kB);
        current.store(next, std::memory_order_relaxed);
        return next;
    }
    float Current() const { return current.load(std::memory_order_relaxed); }
    void SetTarget(float value) { target.store(value, std::memory_order_relaxed); }
    void SetBoth(float value) {
        target.store(value, std::memory_order_relaxed);
        current.store(value, std::memory_order_relaxed);
    }
};

// A linear ramp over 720 frames toward the last value set.
struct RampedValue {
    static constexpr int32_t kLength = 720;

    std::atomic<float> target;
    std::atomic<float> current;
    std::atomic<float> step{0.0f};
    std::atomic<int32_t> remaining{0};

    explicit RampedValue(float value) : target(value), current(value) {}
    void RampTo(float value);
    float Advance() {
        const int32_t left = remaining.load(std::memory_order_relaxed);
        float value;
        if (left > 0) {
            value = current.load(std::memory_order_relaxed) + step.load(std::memory_order_relaxed);
            remaining.store(left - 1, std::memory_order_relaxed);
        } else {
            value = target.load(std::memory_order_relaxed);
            step.store(0.0f, std::memory_order_relaxed);
            remaining.store(0, std::memory_order_relaxed);
        }
        current.store(value, std::memory_order_relaxed);
        return value;
    }
    float Current() const { return current.load(std::memory_order_relaxed); }
};
