/*
 * Filters interleaved float samples in place with a five-coefficient recurrence. A change of
 * frequency, q, gain or device rate ends in Recompute, which stores the normalised coefficients in
 * relaxed atomics; Process picks a kernel by channel count, and the kernel reads those atomics
 * once a frame. The equaliser copies each run before its bands work on it in index order, and puts
 * the copy back when it is bypassed.
 */
#include "audio/biquad_effects.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace {
constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr float kTwoPi = 6.28318548f;

float Param(const double* values, int32_t index) { return static_cast<float>(values[index]); }

// High-pass and low-pass take three parameters: for them values[3] is not read and SetParam
// ignores index 3.
bool HasGain(BiquadKind kind) { return kind != BiquadKind::HighPass && kind != BiquadKind::LowPass; }
}  // namespace

// The rate is capped at INT32_MAX because a larger unsigned value would turn negative in the cast.
// It has to be set before SetFrequency runs, which clamps against it.
BiquadEffect::BiquadEffect(BiquadKind kind, const double* values, const AudioDeviceFormat& format)
    : m_kind(kind), m_rate(static_cast<int32_t>(std::min<uint32_t>(format.sampleRate, INT32_MAX))) {
    SetBypass(Param(values, 0));
    SetFrequency(Param(values, 1));
    m_q.store(Audio_Clamp(Param(values, 2), 1.0f, 100.0f), kRelaxed);
    if (HasGain(kind)) m_gain.store(Audio_Clamp(Param(values, 3), 0.000001f, FLT_MAX), kRelaxed);
    Recompute();
}

void BiquadEffect::SetFrequency(float x) {
    // Half the rate is the highest frequency the samples can hold: 22050 Hz gives a limit of
    // 11025, 48000 Hz gives 20000. The floor of 10 is applied last, so it wins when the rate is 0
    // and the limit is 0 as well.
    const float limit = std::min(static_cast<float>(m_rate) * 0.5f, 20000.0f);
    m_freq.store(std::max(std::min(limit, x), 10.0f), kRelaxed);
}

void BiquadEffect::SetParam(int32_t index, float value) {
    switch (index) {
    // Bypass has no part in the coefficients, so this case returns before Recompute.
    case 0: SetBypass(value); return;
    case 1: SetFrequency(value); break;
    case 2: m_q.store(Audio_Clamp(value, 1.0f, 100.0f), kRelaxed); break;
    case 3:
        if (!HasGain(m_kind)) return;
        m_gain.store(Audio_Clamp(value, 0.000001f, FLT_MAX), kRelaxed);
        break;
    default: return;
    }
    Recompute();
}

void BiquadEffect::OnDeviceChanged(const AudioDeviceFormat& format) {
    m_rate = static_cast<int32_t>(std::min<uint32_t>(format.sampleRate, INT32_MAX));
    Recompute();
}

void BiquadEffect::Recompute() {
    const Coefficients k = Compute(m_kind, m_rate, Frequency(), Q(), Gain());
    m_b0.store(k.b0, kRelaxed);
    m_b1.store(k.b1, kRelaxed);
    m_b2.store(k.b2, kRelaxed);
    m_a1.store(k.a1, kRelaxed);
    m_a2.store(k.a2, kRelaxed);
}

BiquadEffect::Coefficients BiquadEffect::Compute(BiquadKind kind, int32_t rate, float freq, float q, float gain) {
    // Guards the division by the rate below.
    if (rate <= 0) return {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    const float w0 = freq * kTwoPi / static_cast<float>(rate);
    const float sn = std::sin(w0);
    const float cs = std::cos(w0);
    const float alpha = sn / (2.0f * q);
    Coefficients k{};
    switch (kind) {
    case BiquadKind::HighPass: {
        // Every coefficient is divided by a0, so the kernel needs no sixth one. Here b0 + b1 + b2
        // is 0, which removes a constant input.
        const float a0 = 1.0f + alpha;
        k.b0 = ((cs + 1.0f) * 0.5f) / a0;
        k.b1 = (-1.0f - cs) / a0;
        k.b2 = k.b0;
        k.a1 = (cs * -2.0f) / a0;
        k.a2 = (1.0f - alpha) / a0;
        break;
    }
    case BiquadKind::LowPass: {
        // b0 + b1 + b2 equals 1 + a1 + a2, so a constant input keeps its level.
        const float a0 = 1.0f + alpha;
        k.b0 = ((1.0f - cs) * 0.5f) / a0;
        k.b1 = (1.0f - cs) / a0;
        k.b2 = k.b0;
        k.a1 = (cs * -2.0f) / a0;
        k.a2 = (1.0f - alpha) / a0;
        break;
    }
    case BiquadKind::Peak: {
        // The root is used because A enters both numerator and denominator: at the centre
        // frequency the two together give A * A = gain. A gain of 1 makes both sides equal and the
        // signal passes unchanged.
        const float A = std::sqrt(gain);
        const float a0 = 1.0f + alpha / A;
        k.b0 = (1.0f + alpha * A) / a0;
        k.a1 = (cs * -2.0f) / a0;
        k.b1 = k.a1;
        k.b2 = (1.0f - alpha * A) / a0;
        k.a2 = (1.0f - alpha / A) / a0;
        break;
    }
    case BiquadKind::LowShelf: {
        // At frequency zero the terms reduce to A * A, the full gain; towards half the rate they
        // reduce to 1. The high shelf below mirrors this.
        const float A = std::sqrt(gain);
        const float s = 2.0f * std::sqrt(A) * alpha;
        const float a0 = (A + 1.0f) + (A - 1.0f) * cs + s;
        k.b0 = A * ((A + 1.0f) - (A - 1.0f) * cs + s) / a0;
        k.b1 = 2.0f * A * ((A - 1.0f) - (A + 1.0f) * cs) / a0;
        k.b2 = A * ((A + 1.0f) - (A - 1.0f) * cs - s) / a0;
        k.a1 = -2.0f * ((A - 1.0f) + (A + 1.0f) * cs) / a0;
        k.a2 = ((A + 1.0f) + (A - 1.0f) * cs - s) / a0;
        break;
    }
    case BiquadKind::HighShelf: {
        const float A = std::sqrt(gain);
        const float s = 2.0f * std::sqrt(A) * alpha;
        const float a0 = (A + 1.0f) - (A - 1.0f) * cs + s;
        k.b0 = A * ((A + 1.0f) + (A - 1.0f) * cs + s) / a0;
        k.b1 = -2.0f * A * ((A - 1.0f) + (A + 1.0f) * cs) / a0;
        k.b2 = A * ((A + 1.0f) + (A - 1.0f) * cs - s) / a0;
        k.a1 = 2.0f * ((A - 1.0f) - (A + 1.0f) * cs) / a0;
        k.a2 = ((A + 1.0f) - (A - 1.0f) * cs - s) / a0;
        break;
    }
    }
    return k;
}

namespace {
// Direct form I over N channels; the history is held in locals for the block
// so that writing the samples cannot be taken to touch it.
template <int32_t N>
[[gnu::always_inline]] inline void Filter(const BiquadEffect& effect, BiquadEffect::History& history, float* samples,
                                          int32_t channels, int32_t frames) {
    float x1[N], x2[N], y1[N], y2[N];
    for (int32_t c = 0; c < N; ++c) {
        x1[c] = history.x1[c];
        x2[c] = history.x2[c];
        y1[c] = history.y1[c];
        y2[c] = history.y2[c];
    }
    for (int32_t f = 0; f < frames; ++f) {
        // Read once a frame, so every channel of a frame is filtered with the same set and a
        // change takes effect inside a block.
        const BiquadEffect::Coefficients k = effect.GetCoefficients();
        const bool bypassed = effect.IsBypassed();
        // The stride is the full channel count while N is at most 8, so channels past the eighth
        // stay as they were. The 64-bit product keeps long blocks from overflowing the index.
        float* frame = samples + static_cast<int64_t>(f) * channels;
        for (int32_t c = 0; c < N; ++c) {
            const float x = frame[c];
            // The order of the terms and the fused steps fix the rounding; reordering them changes
            // the last bits of the output.
            float y = k.b1 * x1[c];
            y = std::fma(k.b0, x, y);
            y = std::fma(k.b2, x2[c], y);
            y = std::fma(-k.a1, y1[c], y);
            y = std::fma(-k.a2, y2[c], y);
            // The history moves on with the filtered value even when bypassed, so switching bypass
            // off continues from a current state.
            x2[c] = x1[c];
            x1[c] = x;
            y2[c] = y1[c];
            y1[c] = y;
            if (!bypassed) frame[c] = y;
        }
    }
    for (int32_t c = 0; c < N; ++c) {
        history.x1[c] = x1[c];
        history.x2[c] = x2[c];
        history.y1[c] = y1[c];
        history.y2[c] = y2[c];
    }
}

WF_AUDIO_HOT void FilterBlock(const BiquadEffect& effect, BiquadEffect::History& history, float* samples,
                              int32_t channels, int32_t frames) {
    // Turns the run-time channel count into a compile-time one, so the kernel's inner loop has a
    // fixed length.
    switch (std::min(channels, 8)) {
    case 1: return Filter<1>(effect, history, samples, channels, frames);
    case 2: return Filter<2>(effect, history, samples, channels, frames);
    case 3: return Filter<3>(effect, history, samples, channels, frames);
    case 4: return Filter<4>(effect, history, samples, channels, frames);
    case 5: return Filter<5>(effect, history, samples, channels, frames);
    case 6: return Filter<6>(effect, history, samples, channels, frames);
    case 7: return Filter<7>(effect, history, samples, channels, frames);
    default: return Filter<8>(effect, history, samples, channels, frames);
    }
}
}  // namespace

void BiquadEffect::Process(float* samples, int32_t channels, int32_t frames) {
    if (channels < 1 || frames < 1) return;
    FilterBlock(*this, m_history, samples, channels, frames);
}

// ---- equaliser ------------------------------------------------------------------------

EQEffect::EQEffect(const double* values) {
    SetBypass(Param(values, 0));
    m_dry.Resize(8, kRunFrames);
}

void EQEffect::SetParam(int32_t index, float value) {
    if (index == 0) SetBypass(value);
}

void EQEffect::SetBand(int32_t band, std::weak_ptr<AudioEffect> effect) {
    if (band < 0 || band >= kBands) return;
    m_bands[band] = std::move(effect);
}

void EQEffect::Process(float* samples, int32_t channels, int32_t frames) {
    const int32_t n = std::clamp(channels, 0, 8);
    // A block of 2500 frames is worked in runs of 1024, 1024 and 452.
    for (int32_t done = 0; done < frames; done += kRunFrames) {
        const int32_t run = std::min(kRunFrames, frames - done);
        float* block = samples + static_cast<int64_t>(done) * n;
        m_dry.Resize(n, run);
        memcpy(m_dry.GetData(), block, sizeof(float) * static_cast<size_t>(n) * static_cast<size_t>(run));
        for (const std::weak_ptr<AudioEffect>& band : m_bands) {
            if (std::shared_ptr<AudioEffect> effect = band.lock()) effect->Process(block, n, run);
        }
        if (IsBypassed()) {
            for (int32_t f = 0; f < run; ++f)
                for (int32_t c = 0; c < n; ++c) block[static_cast<int64_t>(f) * n + c] = m_dry.Get(c, f);
        }
    }
}
