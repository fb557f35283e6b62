// The simple engine effects: bitcrusher, delay (with its delay line), gain
// (also every bus's own gain stage), tremolo (with its oscillators and their
// shared wavetables) and compressor (with its envelope follower). Each is
// built from its parameter values in index order (audio_param_tables.h) and
// the device format; see audio_effect.h for the conventions they share.
//
// Bitcrusher, tremolo and compressor keep state for eight channels and
// process min(channels, 8) of them; delay and gain process every channel. A
// block with no channels changes no sample but still moves every smoothing
// and ramp on by its frame count.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "audio/audio_effect.h"

constexpr int32_t kEffectChannels = 8;

// Samples a new input every `factor` frames and holds it in between,
// quantised to 2^(resolution-1) - 1 positive and 2^(resolution-1) negative
// steps, mixed with the dry input by a ramped mix.
class BitcrusherEffect final : public AudioEffect {
public:
    explicit BitcrusherEffect(const double* values);
    void OnDeviceChanged(const AudioDeviceFormat&) override {}
    void Process(float* samples, int32_t channels, int32_t frames) override;
    void SetParam(int32_t index, float value) override;

    float HeldSample(int32_t channel) const { return m_held[channel]; }
    float Mix() const { return m_mix.Current(); }

private:
    SmoothedValue m_gain;
    std::atomic<int32_t> m_factor{1};
    std::atomic<int32_t> m_resolution{2};
    RampedValue m_mix;
    float m_held[kEffectChannels] = {};
    int32_t m_counter = 0;
};

// Per-channel circular store of up to five seconds of samples.
class DelayLine : public AudioBuffer {
public:
    int32_t PositionCount() const { return m_positionCount; }
    int32_t& Position(int32_t channel) { return m_positions[channel]; }
    // Reallocates the positions (all 0) when `channels` exceeds the store's
    // channel capacity.
    void EnsurePositions(int32_t channels);

private:
    std::unique_ptr<int32_t[]> m_positions;
    int32_t m_positionCount = 0;
};

// An echo: each channel reads its line `time` seconds back (linear
// interpolation between frames), feeds it back with `feedback` and mixes it in
// by `mix`; time, feedback and mix glide over 720 frames.
class DelayEffect final : public AudioEffect {
public:
    DelayEffect(const double* values, const AudioDeviceFormat& format);
    // Resizes the line to the format's channels x (rate x 5 + 1) frames and
    // clears it.
    void OnDeviceChanged(const AudioDeviceFormat& format) override;
    void Process(float* samples, int32_t channels, int32_t frames) override;
    void SetParam(int32_t index, float value) override;

    const DelayLine& Line() const { return m_line; }
    float Mix() const { return m_mix.Current(); }

private:
    RampedValue m_time;
    RampedValue m_feedback;
    RampedValue m_mix;
    DelayLine m_line;
    int32_t m_rate = 0;
};

class GainEffect final : public AudioEffect {
public:
    // The unit gain stage of a bus.
    GainEffect();
    explicit GainEffect(const double* values);
    void OnDeviceChanged(const AudioDeviceFormat&) override {}
    void Process(float* samples, int32_t channels, int32_t frames) override;
    void SetParam(int32_t index, float value) override;

    // Target and current become clamp(value, 0, FLT_MAX): no glide.
    void SetGain(float value);
    float GetGain() const { return m_gain.target.load(std::memory_order_relaxed); }

private:
    SmoothedValue m_gain;
};

// The five oscillator shapes, 512 entries each (falling saw, rising saw,
// raised sine, square, triangle), built once, safely from any thread, when
// the first oscillator is made; they last until the process ends.
constexpr int32_t kTremoloShapes = 5;
constexpr int32_t kWavetableSize = 512;
const float* TremoloLFO_Wavetable(int32_t shape);

// A low-frequency oscillator reading a wavetable with linear interpolation;
// its value is 0..1 and its phase is in [0, 1).
class TremoloLFO {
public:
    // The first oscillator made builds the wavetables (on the game thread,
    // so the output thread never does).
    TremoloLFO() { TremoloLFO_Wavetable(0); }
    float Next();
    void SetOffset(float x);
    void SetPhase(bool addOffset, float x);
    // A zero rate gives increment 0 until a real rate arrives.
    void SetSampleRate(int32_t rate);
    void SetFrequency(float x);
    void SetShape(int32_t shape);

    float Phase() const { return m_phase.load(std::memory_order_relaxed); }
    float Increment() const { return m_increment.load(std::memory_order_relaxed); }
    float Offset() const { return m_offset; }

private:
    void UpdateIncrement();

    int32_t m_rate = 48000;
    std::atomic<int32_t> m_shape{0};
    float m_frequency = 1.0f;
    std::atomic<float> m_phase{0.0f};
    std::atomic<float> m_increment{0.0f};
    float m_offset = 0.0f;
};

// Amplitude modulation by one oscillator per channel; odd channels run ahead
// of even ones by `offset` of a cycle.
class TremoloEffect final : public AudioEffect {
public:
    TremoloEffect(const double* values, const AudioDeviceFormat& format);
    // New rate for every oscillator, all realigned on oscillator 0's phase.
    void OnDeviceChanged(const AudioDeviceFormat& format) override;
    void Process(float* samples, int32_t channels, int32_t frames) override;
    void SetParam(int32_t index, float value) override;

    const TremoloLFO& Oscillator(int32_t channel) const { return m_lfo[channel]; }

private:
    SmoothedValue m_intensity;
    std::array<TremoloLFO, kEffectChannels> m_lfo;
};

// exp(-1 / (rate x time)) coefficients for rising and falling levels,
// recomputed only when a time changes; a zero rate gives 0.
class EnvelopeFollower {
public:
    explicit EnvelopeFollower(int32_t rate);
    void SetAttack(float seconds);
    void SetRelease(float seconds);
    // The envelope moved toward `over`.
    float Process(float over, float envelope) const;

private:
    static float Coefficient(int32_t rate, float seconds);

    float m_attackCoefficient;
    int32_t m_attackRate;
    float m_releaseCoefficient;
    int32_t m_releaseRate;
    float m_attackTime = 0.05f;
    float m_releaseTime = 0.25f;
};

// A peak compressor: the level above the threshold, in decibels, is followed
// by an envelope and reduced by the ratio. The follower keeps the rate of the
// device the compressor was built with.
class CompressorEffect final : public AudioEffect {
public:
    CompressorEffect(const double* values, const AudioDeviceFormat& format);
    void OnDeviceChanged(const AudioDeviceFormat&) override {}
    void Process(float* samples, int32_t channels, int32_t frames) override;
    void SetParam(int32_t index, float value) override;

    float Envelope() const { return m_envelope; }
    float Threshold() const { return m_threshold.load(std::memory_order_acquire); }
    float Ratio() const { return m_ratio.load(std::memory_order_acquire); }
    float Attack() const { return m_attack.load(std::memory_order_acquire); }
    float Release() const { return m_release.load(std::memory_order_acquire); }

private:
    SmoothedValue m_inGain;
    std::atomic<float> m_threshold;
    std::atomic<float> m_ratio;
    std::atomic<float> m_attack;
    std::atomic<float> m_release;
    SmoothedValue m_outGain;
    float m_envelope = 0.0f;
    EnvelopeFollower m_follower;
    // The threshold in decibels, kept from the last threshold seen.
    float m_thresholdSeen = -1.0f;
    float m_thresholdDb = 0.0f;
};
