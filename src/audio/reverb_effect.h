// Reverb1Effect: per channel, eight damped feedback comb filters in parallel
// followed by four all-pass filters in series, with a wet/dry mix that glides
// over 720 frames. Even channels use one set of delay lengths and odd
// channels lengths 23 frames longer, which decorrelates left and right. The
// lengths are counted in frames whatever the device rate, so the effect
// ignores the device format. Channel c uses combs 8c..8c+7 and all-passes
// 4c..4c+3; channels never mix. All buffers for eight channels (about 400 KB)
// are made and cleared at construction and never cleared again: bypass and
// mix changes leave the tails in place.
//
// Room size and damp rewrite every comb's coefficients from the game thread;
// a frame may see some combs updated and others not.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "audio/audio_effect.h"

struct ReverbComb {
    std::atomic<float> damp1{0.0f};
    std::atomic<float> damp2{0.0f};
    std::atomic<float> feedback{0.0f};
    float filterStore = 0.0f;
    std::unique_ptr<float[]> buffer;
    int32_t index = 0;
    int32_t size = 0;
};

struct ReverbAllpass {
    float feedback = 0.5f;
    std::unique_ptr<float[]> buffer;
    int32_t index = 0;
    int32_t size = 0;
};

class Reverb1Effect final : public AudioEffect {
public:
    static constexpr int32_t kCombsPerChannel = 8;
    static constexpr int32_t kAllpassesPerChannel = 4;
    static constexpr int32_t kChannels = 8;

    // Parameters: bypass, size (0..1), damp (0..1), mix (0..1, the wet share).
    explicit Reverb1Effect(const double* values);
    void OnDeviceChanged(const AudioDeviceFormat&) override {}
    void Process(float* samples, int32_t channels, int32_t frames) override;
    void SetParam(int32_t index, float value) override;

    // Room size = clamp(x, 0, 1) x 0.28 + 0.7; every comb's feedback follows.
    void SetRoomSize(float x);
    // Damp = clamp(x, 0, 1) x 0.4; every comb's damp1 = damp, damp2 = 1 - damp.
    void SetDamp(float x);

    float RoomSize() const { return m_roomSize.load(std::memory_order_relaxed); }
    float Damp() const { return m_damp.load(std::memory_order_relaxed); }
    float Mix() const { return m_mix.Current(); }
    const ReverbComb& Comb(int32_t i) const { return m_combs[i]; }
    const ReverbAllpass& Allpass(int32_t i) const { return m_allpasses[i]; }
    static constexpr int32_t kCombCount = kChannels * kCombsPerChannel;
    static constexpr int32_t kAllpassCount = kChannels * kAllpassesPerChannel;

private:
    std::atomic<float> m_roomSize{0.0f};
    std::atomic<float> m_damp{0.0f};
    RampedValue m_mix;
    std::array<ReverbComb, kCombCount> m_combs;
    std::array<ReverbAllpass, kAllpassCount> m_allpasses;
};
