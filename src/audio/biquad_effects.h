// Second-order (biquad) filters and the eight-band equaliser.
//
// The five filters (high-pass, low-pass, peaking band, high shelf, low shelf)
// share one direct-form-I kernel over at most eight channels and differ only
// in their coefficients, which follow the EQ cookbook formulas in float with
// A = sqrt(gain) for the peak and shelves. A parameter change recomputes the
// coefficients at once (no glide); a frame may see old and new coefficients
// mixed while the game thread rewrites them. The filter state starts at zero
// and is never cleared, not by bypass and not by a device change. While no
// device rate is known (rate 0) the coefficients pass the signal through.
//
// The equaliser owns none of its bands: it holds weak references to eight
// filters that live in the bus graph, set before it is placed on a bus, and
// locks each for the length of a call.
#pragma once

#include <atomic>
#include <memory>

#include "audio/audio_effect.h"

enum class BiquadKind { HighPass, LowPass, Peak, HighShelf, LowShelf };

class BiquadEffect : public AudioEffect {
public:
    // Parameters: bypass, frequency (10 .. min(rate / 2, 20000)), q (1..100)
    // and, for the peak and shelves, gain (0.000001 .. FLT_MAX, linear).
    BiquadEffect(BiquadKind kind, const double* values, const AudioDeviceFormat& format);
    // Takes the new rate and recomputes the coefficients from the stored
    // frequency (not clamped again), q and gain; the state stays.
    void OnDeviceChanged(const AudioDeviceFormat& format) override;
    void Process(float* samples, int32_t channels, int32_t frames) override;
    void SetParam(int32_t index, float value) override;

    BiquadKind Kind() const { return m_kind; }
    float Frequency() const { return m_freq.load(std::memory_order_relaxed); }
    float Q() const { return m_q.load(std::memory_order_relaxed); }
    float Gain() const { return m_gain.load(std::memory_order_relaxed); }
    struct Coefficients {
        float b0, b1, b2, a1, a2;
    };
    Coefficients GetCoefficients() const {
        constexpr auto r = std::memory_order_relaxed;
        return {m_b0.load(r), m_b1.load(r), m_b2.load(r), m_a1.load(r), m_a2.load(r)};
    }
    // The last two inputs and outputs of each channel.
    struct History {
        float x1[8], x2[8], y1[8], y2[8];
    };

    // The coefficients of a filter in float arithmetic, divided by a0; a rate
    // of 0 gives pass-through.
    static Coefficients Compute(BiquadKind kind, int32_t rate, float freq, float q, float gain);

private:
    void SetFrequency(float x);
    void Recompute();

    static constexpr int32_t kChannels = 8;
    const BiquadKind m_kind;
    int32_t m_rate = 0;
    std::atomic<float> m_freq{0.0f};
    std::atomic<float> m_q{1.0f};
    std::atomic<float> m_gain{1.0f};
    std::atomic<float> m_b0{1.0f}, m_b1{0.0f}, m_b2{0.0f}, m_a1{0.0f}, m_a2{0.0f};
    History m_history = {};
};

class HPF2Effect final : public BiquadEffect {
public:
    HPF2Effect(const double* values, const AudioDeviceFormat& format)
        : BiquadEffect(BiquadKind::HighPass, values, format) {}
};
class LPF2Effect final : public BiquadEffect {
public:
    LPF2Effect(const double* values, const AudioDeviceFormat& format)
        : BiquadEffect(BiquadKind::LowPass, values, format) {}
};
class PeakEQEffect final : public BiquadEffect {
public:
    PeakEQEffect(const double* values, const AudioDeviceFormat& format)
        : BiquadEffect(BiquadKind::Peak, values, format) {}
};
class HiShelfEffect final : public BiquadEffect {
public:
    HiShelfEffect(const double* values, const AudioDeviceFormat& format)
        : BiquadEffect(BiquadKind::HighShelf, values, format) {}
};
class LoShelfEffect final : public BiquadEffect {
public:
    LoShelfEffect(const double* values, const AudioDeviceFormat& format)
        : BiquadEffect(BiquadKind::LowShelf, values, format) {}
};

// Bands 0..7: locut, loshelf, eq1..eq4, hishelf, hicut, run in series. A
// missing or expired band is skipped. Bypassed, the block leaves unchanged
// while every band's state still advances. Only parameter 0 (bypass).
class EQEffect final : public AudioEffect {
public:
    static constexpr int32_t kBands = 8;

    explicit EQEffect(const double* values);
    void OnDeviceChanged(const AudioDeviceFormat&) override {}
    void Process(float* samples, int32_t channels, int32_t frames) override;
    void SetParam(int32_t index, float value) override;
    // Game thread, before the equaliser is placed on a bus.
    void SetBand(int32_t band, std::weak_ptr<AudioEffect> effect);

private:
    // Blocks are filtered in runs of at most this many frames, so the dry
    // copy's store, made at construction, never grows while processing.
    static constexpr int32_t kRunFrames = 1024;

    std::weak_ptr<AudioEffect> m_bands[kBands];
    AudioBuffer m_dry;
};
