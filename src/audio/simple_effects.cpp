/*
 * Implements a bitcrusher, a delay, a gain, a tremolo and a compressor that change interleaved
 * float frames in place. The constructors that take values read bypass from entry 0 and clamp the
 * rest, and SetParam applies the same ranges to one entry at a time. Process goes frame by frame
 * and steps each smoothed value outside the channel loop, so all channels of a frame share it.
 * Bypass still lets counters, delay lines, oscillators and the envelope run on, so switching an
 * effect back in does not start from old state. Delay and tremolo also depend on the device rate
 * and are updated through OnDeviceChanged.
 */
#include "audio/simple_effects.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>

namespace {
constexpr auto kRelaxed = std::memory_order_relaxed;

float Param(const double* values, int32_t index) { return static_cast<float>(values[index]); }

// Clamps before converting, so a huge value cannot overflow the integer; the fraction is dropped,
// so 7.9 becomes 7.
int32_t ClampInt(float x, float lo, float hi) { return static_cast<int32_t>(Audio_Clamp(x, lo, hi)); }
}  // namespace

// ---- bitcrusher ---------------------------------------------------------------------

BitcrusherEffect::BitcrusherEffect(const double* values)
    : m_gain(Audio_Clamp(Param(values, 1), 0.0f, FLT_MAX)), m_mix(Audio_Clamp(Param(values, 4), 0.0f, 1.0f)) {
    SetBypass(Param(values, 0));
    m_factor.store(ClampInt(Param(values, 2), 1.0f, 100.0f), kRelaxed);
    m_resolution.store(ClampInt(Param(values, 3), 2.0f, 16.0f), kRelaxed);
}

void BitcrusherEffect::SetParam(int32_t index, float value) {
    switch (index) {
    case 0: SetBypass(value); break;
    case 1: m_gain.SetTarget(Audio_Clamp(value, 0.0f, FLT_MAX)); break;
    case 2: m_factor.store(ClampInt(value, 1.0f, 100.0f), kRelaxed); break;
    case 3: m_resolution.store(ClampInt(value, 2.0f, 16.0f), kRelaxed); break;
    case 4: m_mix.RampTo(Audio_Clamp(value, 0.0f, 1.0f)); break;
    default: break;
    }
}

void BitcrusherEffect::Process(float* samples, int32_t channels, int32_t frames) {
    const int32_t n = std::min(channels, kEffectChannels);
    for (int32_t f = 0; f < frames; ++f) {
        // Both values advance during bypass as well, so a change made meanwhile is not left
        // waiting.
        const float gain = m_gain.Advance();
        const float mix = m_mix.Advance();
        const bool bypassed = IsBypassed();
        // The positive and negative step counts of a signed sample of this
        // many bits: L - 1 and L.
        const int32_t levels = 1 << (m_resolution.load(kRelaxed) - 1);
        for (int32_t c = 0; c < n; ++c) {
            float& sample = samples[static_cast<int64_t>(f) * channels + c];
            if (!bypassed) {
                // A new sample is taken only when the counter is 0; in between, the held one
                // repeats, which lowers the effective sample rate.
                const float v = m_counter == 0 ? Audio_Clamp(gain * sample, -1.0f, 1.0f) : m_held[c];
                // The resolution is at least 2 bits, so levels is at least 2 and q at least 1, and
                // the division below never meets zero.
                const float q = static_cast<float>(v > 0.0f ? levels - 1 : levels);
                // At 4 bits levels is 8, so a positive 0.5 times 7 is 3.5, rounds to 4 and becomes
                // 4/7, about 0.571. Rounding a held value again gives the same step as long as the
                // resolution stays the same.
                m_held[c] = std::round(v * q) / q;
                sample = sample * (1.0f - mix) + m_held[c] * mix;
            } else if (m_counter == 0) {
                // Keeps the held value current, so leaving bypass in the middle of a hold does not
                // bring back an old sample.
                m_held[c] = Audio_Clamp(gain * sample, -1.0f, 1.0f);
            }
        }
        // Counts frames, not samples, so all channels take their new value in the same frame: a
        // factor of 4 takes frames 0, 4, 8. The factor is at least 1, which keeps the modulo
        // valid, and a lowered factor pulls a larger counter back into range.
        m_counter = (m_counter + 1) % m_factor.load(kRelaxed);
    }
}

// ---- delay ----------------------------------------------------------------------------

void DelayLine::EnsurePositions(int32_t channels) {
    // The array only grows, and growing replaces it with zeroed positions, so the old ones are
    // lost; a count that already fits leaves it alone.
    if (channels <= ChannelCapacity()) return;
    m_positions.reset(new int32_t[channels]());
    m_positionCount = channels;
}

DelayEffect::DelayEffect(const double* values, const AudioDeviceFormat& format)
    : m_time(Audio_Clamp(Param(values, 1), 0.0f, 5.0f)),
      m_feedback(Audio_Clamp(Param(values, 2), 0.0f, 1.0f)),
      m_mix(Audio_Clamp(Param(values, 3), 0.0f, 1.0f)) {
    SetBypass(Param(values, 0));
    OnDeviceChanged(format);
}

void DelayEffect::OnDeviceChanged(const AudioDeviceFormat& format) {
    const int32_t channels = std::max<int32_t>(1, static_cast<int32_t>(std::min<uint32_t>(format.channels, 64)));
    // Five seconds and one frame; rates beyond any device are held to what
    // a line can address.
    const double frames = std::min(static_cast<double>(format.sampleRate) * 5.0 + 1.0, (INT32_MAX / 64) * 1.0);
    m_line.EnsurePositions(channels);
    m_line.Resize(channels, std::max(1, static_cast<int32_t>(frames)));
    // Held so that five seconds at this rate plus one frame still fit the longest line, which
    // keeps the largest delay in Process inside it.
    m_rate = static_cast<int32_t>(std::min<uint32_t>(format.sampleRate, (INT32_MAX / 64 - 1) / 5));
}

void DelayEffect::SetParam(int32_t index, float value) {
    switch (index) {
    case 0: SetBypass(value); break;
    case 1: m_time.RampTo(Audio_Clamp(value, 0.0f, 5.0f)); break;
    case 2: m_feedback.RampTo(Audio_Clamp(value, 0.0f, 1.0f)); break;
    case 3: m_mix.RampTo(Audio_Clamp(value, 0.0f, 1.0f)); break;
    default: break;
    }
}

void DelayEffect::Process(float* samples, int32_t channels, int32_t frames) {
    const int32_t lineFrames = m_line.Frames();
    // Channels beyond the line (more than the device has) have no echo.
    const int32_t lineChannels = std::min(channels, m_line.PositionCount());
    for (int32_t f = 0; f < frames; ++f) {
        const float time = m_time.Advance();
        const float feedback = m_feedback.Advance();
        const float mix = m_mix.Advance();
        const float wet = IsBypassed() ? 0.0f : mix;
        // The delay in frames, split into a whole and a fractional part: 0.0001 s at 48000 Hz is
        // 4.8 frames, so n is 4 and frac 0.8.
        const float d = time * static_cast<float>(m_rate);
        const int32_t n = static_cast<int32_t>(d);
        const float frac = d - static_cast<float>(n);
        for (int32_t j = 0; j < channels; ++j) {
            float& sample = samples[static_cast<int64_t>(f) * channels + j];
            const float s = sample;
            float delayed = 0.0f;
            if (j < lineChannels) {
                // The position is the slot written in the previous frame, so even a delay of 0
                // reads the sample before this one.
                int32_t& pos = m_line.Position(j);
                // Raised by the line's length until not negative.
                int32_t ia = pos - n;
                int32_t ib = ia - 1;
                // The remainder of a negative number is negative or zero in C++, hence the second
                // step: with a 10-frame line, position 2 and n = 5, ia is -3 and becomes 7, and ib
                // is -4 and becomes 6.
                if (ia < 0) ia = ia % lineFrames + (ia % lineFrames < 0 ? lineFrames : 0);
                if (ib < 0) ib = ib % lineFrames + (ib % lineFrames < 0 ? lineFrames : 0);
                const float a = m_line.Get(j, ia);
                const float b = m_line.Get(j, ib);
                // Since b is one frame older than a, a larger frac leans towards the older sample.
                // This lets the delay time glide without jumping by whole frames.
                delayed = a + (b - a) * frac;
                pos = (pos + 1) % lineFrames;
                // Written after the read and during bypass too, so the line stays filled. The
                // stored echo is scaled by feedback, so 0.5 halves each repeat and 1 keeps repeats
                // at full level.
                m_line.Set(j, pos, s + delayed * feedback);
            }
            sample = (1.0f - wet) * s + wet * delayed;
        }
    }
}

// ---- gain -----------------------------------------------------------------------------

GainEffect::GainEffect() : m_gain(1.0f) {}

GainEffect::GainEffect(const double* values) : m_gain(Audio_Clamp(Param(values, 1), 0.0f, FLT_MAX)) {
    SetBypass(Param(values, 0));
}

void GainEffect::SetGain(float value) { m_gain.SetBoth(Audio_Clamp(value, 0.0f, FLT_MAX)); }

void GainEffect::SetParam(int32_t index, float value) {
    if (index == 0) SetBypass(value);
    else if (index == 1) SetGain(value);
}

void GainEffect::Process(float* samples, int32_t channels, int32_t frames) {
    for (int32_t f = 0; f < frames; ++f) {
        const float gain = m_gain.Advance();
        // Comes after Advance, so the gain keeps moving towards its target while bypassed.
        if (IsBypassed() || channels < 1) continue;
        float* frame = samples + static_cast<int64_t>(f) * channels;
        for (int32_t c = 0; c < channels; ++c) frame[c] *= gain;
    }
}

// ---- tremolo ---------------------------------------------------------------------------

namespace {
// One cycle of each shape, scaled to 0..1 so that it can serve directly as a volume factor. At x =
// 0.25 the five tables hold 0.75, 0.25, 0.5, 0 and 0.5. The sine is shifted back a quarter turn so
// that it starts at 0 and peaks halfway.
struct Wavetables {
    float table[kTremoloShapes][kWavetableSize];

    Wavetables() {
        for (int32_t i = 0; i < kWavetableSize; ++i) {
            const float x = static_cast<float>(i) / static_cast<float>(kWavetableSize);
            table[0][i] = 1.0f - x;
            table[1][i] = x;
            table[2][i] = (std::sin(6.28318548f * x - 1.57079637f) + 1.0f) * 0.5f;
            table[3][i] = x < 0.5f ? 0.0f : 1.0f;
            table[4][i] = x < 0.5f ? 2.0f * x : 2.0f - 2.0f * x;
        }
    }
};
}  // namespace

const float* TremoloLFO_Wavetable(int32_t shape) {
    static const Wavetables tables;  // built once, by whichever thread comes first
    return shape >= 0 && shape < kTremoloShapes ? tables.table[shape] : nullptr;
}

float TremoloLFO::Next() {
    const float* table = TremoloLFO_Wavetable(m_shape.load(kRelaxed));
    // A factor of 1 leaves the sample as it is when there is no table for the shape.
    if (!table) return 1.0f;
    float phase = m_phase.load(kRelaxed);
    const float t = Audio_Clamp(phase, 0.0f, 1.0f) * static_cast<float>(kWavetableSize);
    const int32_t i = static_cast<int32_t>(t);
    const float f = t - static_cast<float>(i);
    // The clamp lets the phase reach exactly 1, where i equals the table size; i0 then wraps to 0
    // and i1 to 1. From the last entry, i1 wraps to 0, so the end of a cycle blends into its
    // start.
    const int32_t i0 = i > kWavetableSize - 1 ? i - kWavetableSize : i;
    const int32_t i1 = i > kWavetableSize - 2 ? i - (kWavetableSize - 1) : i + 1;
    const float v = table[i0] + (table[i1] - table[i0]) * f;
    phase += m_increment.load(kRelaxed);
    // Subtracting 1 while at or above 1 (exact below 2^24, so the same as
    // dropping the whole part, which also bounds the work).
    if (phase >= 1.0f) phase = phase < 2.0f ? phase - 1.0f : phase - std::floor(phase);
    m_phase.store(phase, kRelaxed);
    return v;
}

void TremoloLFO::SetOffset(float x) {
    x = Audio_Clamp(x, 0.0f, 1.0f);
    // Shifts the running phase by the change in offset instead of setting it, so the oscillator
    // keeps its place: going from 0.25 to 0.75 at phase 0.6 gives 1.1, which wraps to 0.1.
    float phase = m_phase.load(kRelaxed) + (x - m_offset);
    m_offset = x;
    while (phase >= 1.0f) phase -= 1.0f;
    while (phase < 0.0f) phase += 1.0f;
    m_phase.store(phase, kRelaxed);
}

void TremoloLFO::SetPhase(bool addOffset, float x) {
    const float v = addOffset ? m_offset + x : x;
    // trunc rounds towards zero, so a negative sum keeps a negative fraction and needs the step
    // below: -0.25 becomes 0.75.
    float phase = v - std::trunc(v);
    if (phase < 0.0f) phase += 1.0f;
    m_phase.store(phase, kRelaxed);
}

void TremoloLFO::UpdateIncrement() {
    // The share of a cycle per frame: 5 Hz at 48000 Hz takes 9600 frames per cycle. Both the rate
    // and the frequency setter come here, so they can be called in either order. A rate of 0 stops
    // the oscillator.
    m_increment.store(m_rate > 0 ? m_frequency / static_cast<float>(m_rate) : 0.0f, kRelaxed);
}

void TremoloLFO::SetSampleRate(int32_t rate) {
    m_rate = rate;
    UpdateIncrement();
}

void TremoloLFO::SetFrequency(float x) {
    m_frequency = Audio_Clamp(x, 0.0f, 20.0f);
    UpdateIncrement();
}

void TremoloLFO::SetShape(int32_t shape) { m_shape.store(std::clamp(shape, 0, kTremoloShapes - 1), kRelaxed); }

TremoloEffect::TremoloEffect(const double* values, const AudioDeviceFormat& format)
    : m_intensity(Audio_Clamp(Param(values, 2), 0.0f, 1.0f)) {
    OnDeviceChanged(format);
    SetBypass(Param(values, 0));
    for (TremoloLFO& lfo : m_lfo) lfo.SetFrequency(Param(values, 1));
    // Only odd channels get the offset, which sets them apart from the even ones: in stereo, the
    // second channel sweeps ahead of the first.
    for (int32_t c = 1; c < kEffectChannels; c += 2) m_lfo[c].SetOffset(Param(values, 3));
    for (TremoloLFO& lfo : m_lfo) lfo.SetShape(ClampInt(Param(values, 4), 0.0f, 4.0f));
}

void TremoloEffect::OnDeviceChanged(const AudioDeviceFormat& format) {
    const int32_t rate = static_cast<int32_t>(std::min<uint32_t>(format.sampleRate, INT32_MAX));
    for (TremoloLFO& lfo : m_lfo) lfo.SetSampleRate(rate);
    // Lines all oscillators up on the first one again, each with its own offset added: phase 0.3
    // and offset 0.5 give 0.8. The phase is read before the loop because the loop rewrites that
    // oscillator too.
    const float phase = m_lfo[0].Phase();
    for (TremoloLFO& lfo : m_lfo) lfo.SetPhase(true, phase);
}

void TremoloEffect::SetParam(int32_t index, float value) {
    switch (index) {
    case 0: SetBypass(value); break;
    case 1:
        for (TremoloLFO& lfo : m_lfo) lfo.SetFrequency(value);
        break;
    case 2: m_intensity.SetTarget(Audio_Clamp(value, 0.0f, 1.0f)); break;
    case 3:
        for (int32_t c = 1; c < kEffectChannels; c += 2) m_lfo[c].SetOffset(value);
        break;
    case 4:
        for (TremoloLFO& lfo : m_lfo) lfo.SetShape(ClampInt(value, 0.0f, 4.0f));
        break;
    default: break;
    }
}

void TremoloEffect::Process(float* samples, int32_t channels, int32_t frames) {
    const int32_t n = std::min(channels, kEffectChannels);
    for (int32_t f = 0; f < frames; ++f) {
        const float intensity = m_intensity.Advance();
        const bool bypassed = IsBypassed();
        for (int32_t c = 0; c < n; ++c) {
            // Stepped before the bypass test, so the oscillators keep time while the effect is
            // off.
            const float l = m_lfo[c].Next();
            if (bypassed) continue;
            float& sample = samples[static_cast<int64_t>(f) * channels + c];
            // Intensity sets how deep the dip goes: sample 0.8, l 0.25 and intensity 0.5 give 0.4
            // + 0.1 = 0.5.
            sample = (1.0f - intensity) * sample + intensity * (l * sample);
        }
    }
}

// ---- compressor -----------------------------------------------------------------------

EnvelopeFollower::EnvelopeFollower(int32_t rate)
    : m_attackCoefficient(Coefficient(rate, 0.05f)),
      m_attackRate(rate),
      m_releaseCoefficient(Coefficient(rate, 0.25f)),
      m_releaseRate(rate) {}

float EnvelopeFollower::Coefficient(int32_t rate, float seconds) {
    // The time constant in frames: 0.05 s at 48000 Hz is 2400 frames, after which about 37% of the
    // distance to a steady target is left.
    const float frames = static_cast<float>(rate) * seconds;
    // exp(-1 / 0) = exp(-inf) = 0, without dividing by zero.
    return frames > 0.0f ? std::exp(-1.0f / frames) : 0.0f;
}

void EnvelopeFollower::SetAttack(float seconds) {
    // The compressor calls this every frame; comparing first saves the exponential unless the time
    // has changed.
    if (seconds == m_attackTime) return;
    m_attackTime = seconds;
    m_attackCoefficient = Coefficient(m_attackRate, seconds);
}

void EnvelopeFollower::SetRelease(float seconds) {
    if (seconds == m_releaseTime) return;
    m_releaseTime = seconds;
    m_releaseCoefficient = Coefficient(m_releaseRate, seconds);
}

float EnvelopeFollower::Process(float over, float envelope) const {
    const float k = over > envelope ? m_attackCoefficient : m_releaseCoefficient;
    // Moves from the old envelope towards over, keeping k of the distance: envelope 0, over 10 and
    // k = 0.9 give 1. A k of 0 jumps there at once.
    return over + k * (envelope - over);
}

CompressorEffect::CompressorEffect(const double* values, const AudioDeviceFormat& format)
    : m_inGain(Audio_Clamp(Param(values, 1), 0.0f, FLT_MAX)),
      m_threshold(Audio_ClampAbove(Param(values, 2), 0.001f, 1.0f)),
      m_ratio(Audio_ClampAbove(Param(values, 3), 1.0f, FLT_MAX)),
      m_attack(Audio_ClampAbove(Param(values, 4), 0.001f, 0.1f)),
      m_release(Audio_ClampAbove(Param(values, 5), 0.01f, 1.0f)),
      m_outGain(Audio_Clamp(Param(values, 6), 0.0f, FLT_MAX)),
      m_follower(static_cast<int32_t>(std::min<uint32_t>(format.sampleRate, INT32_MAX))) {
    SetBypass(Param(values, 0));
}

void CompressorEffect::SetParam(int32_t index, float value) {
    // Pairs with the acquire loads in Process.
    constexpr auto kRelease = std::memory_order_release;
    switch (index) {
    case 0: SetBypass(value); break;
    case 1: m_inGain.SetTarget(Audio_Clamp(value, 0.0f, FLT_MAX)); break;
    case 2: m_threshold.store(Audio_ClampAbove(value, 0.001f, 1.0f), kRelease); break;
    case 3: m_ratio.store(Audio_ClampAbove(value, 1.0f, FLT_MAX), kRelease); break;
    case 4: m_attack.store(Audio_ClampAbove(value, 0.001f, 0.1f), kRelease); break;
    case 5: m_release.store(Audio_ClampAbove(value, 0.01f, 1.0f), kRelease); break;
    case 6: m_outGain.SetTarget(Audio_Clamp(value, 0.0f, FLT_MAX)); break;
    default: break;
    }
}

void CompressorEffect::Process(float* samples, int32_t channels, int32_t frames) {
    constexpr auto kAcquire = std::memory_order_acquire;
    const int32_t n = std::min(channels, kEffectChannels);
    float x[kEffectChannels];
    for (int32_t f = 0; f < frames; ++f) {
        const float inGain = m_inGain.Advance();
        float* frame = samples + static_cast<int64_t>(f) * std::max(channels, 0);
        float peak = 0.0f;
        for (int32_t c = 0; c < n; ++c) {
            x[c] = inGain * frame[c];
            // The loudest channel decides for the whole frame, so all channels are turned down
            // equally and their balance stays the same.
            peak = std::max(peak, std::fabs(x[c]));
        }
        const float threshold = m_threshold.load(kAcquire);
        // The logarithm is taken again only when the threshold has changed, not for every frame.
        if (threshold != m_thresholdSeen) {
            m_thresholdSeen = threshold;
            m_thresholdDb = static_cast<float>(Audio_LinToDb(threshold));
        }
        const float level = static_cast<float>(Audio_LinToDb(peak));
        const float over = level - m_thresholdDb;
        m_follower.SetAttack(m_attack.load(kAcquire));
        m_follower.SetRelease(m_release.load(kAcquire));
        // The envelope counts decibels above the threshold and is followed even while bypassed, so
        // compression resumes at the right depth.
        m_envelope = m_follower.Process(over > 0.0f ? over : 0.0f, m_envelope);
        if (IsBypassed()) continue;
        const float ratio = m_ratio.load(kAcquire);
        // A settled envelope of 12 dB at ratio 4 gives 3 - 12 = -9 dB, which leaves the signal 3
        // dB above the threshold. A ratio of 1 gives 0.
        const float reductionDb = m_envelope / ratio - m_envelope;
        // 10^0 is 1 exactly: below the threshold there is nothing to compute.
        const float reduction = reductionDb == 0.0f ? 1.0f : static_cast<float>(Audio_DbToLin(reductionDb));
        const float outGain = m_outGain.Advance();
        // Uses the copy in x, which already carries the input gain; channels past n keep their
        // input.
        for (int32_t c = 0; c < n; ++c) frame[c] = outGain * (x[c] * reduction);
    }
}
