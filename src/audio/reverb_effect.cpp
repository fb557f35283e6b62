/*
 * Runs a reverb in place over interleaved float frames. The constructor allocates the delay lines
 * and then sets the coefficients through the same setters that SetParam uses later. Process works
 * out the wet share for a run of frames and hands it to ReverbChannel once per channel, which
 * copies the filter positions into locals and writes them back at the end, so the tail carries
 * over from run to run and call to call. Coefficients cross between threads as separate relaxed
 * atomics, with no lock.
 */
#include "audio/reverb_effect.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace {
constexpr auto kRelaxed = std::memory_order_relaxed;

// Delay lengths in frames; the odd-channel set is 23 frames longer throughout.
constexpr int32_t kEvenCombs[] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
// At 48000 Hz the 1139-frame line repeats after about 23.7 ms, at 44100 Hz after about 25.8 ms.
constexpr int32_t kOddCombs[] = {1139, 1211, 1300, 1379, 1445, 1514, 1580, 1640};
constexpr int32_t kEvenAllpasses[] = {556, 441, 341, 225};
constexpr int32_t kOddAllpasses[] = {579, 464, 364, 248};

// Makes room for the build-up in the combs. At feedback 0.84 a constant input grows by 1 / (1 -
// 0.84) = 6.25 in each, so eight combs sum to 50 times the input, and this scale brings that to
// 0.75.
const float kInputScale = std::bit_cast<float>(0x3C75C28Fu);  // 0.015

template <typename Filter>
void Build(Filter& filter, int32_t size) {
    // The trailing () zeroes the line; without it the first pass would play whatever the memory
    // held.
    filter.buffer.reset(new float[size]());
    filter.size = size;
}
}  // namespace

Reverb1Effect::Reverb1Effect(const double* values) : m_mix(Audio_Clamp(static_cast<float>(values[3]), 0.0f, 1.0f)) {
    // Four times over: the even set, then the odd set.
    for (int32_t c = 0; c < kChannels; ++c) {
        const int32_t* combs = c % 2 ? kOddCombs : kEvenCombs;
        const int32_t* allpasses = c % 2 ? kOddAllpasses : kEvenAllpasses;
        for (int32_t k = 0; k < kCombsPerChannel; ++k) Build(m_combs[c * kCombsPerChannel + k], combs[k]);
        for (int32_t k = 0; k < kAllpassesPerChannel; ++k)
            Build(m_allpasses[c * kAllpassesPerChannel + k], allpasses[k]);
    }
    SetBypass(static_cast<float>(values[0]));
    SetRoomSize(static_cast<float>(values[1]));
    SetDamp(static_cast<float>(values[2]));
}

void Reverb1Effect::SetRoomSize(float x) {
    // Maps 0..1 to 0.7..0.98, so 0.5 gives 0.84. Staying below 1 is what makes the tail die away.
    const float size = std::fma(Audio_Clamp(x, 0.0f, 1.0f), 0.280000001f, 0.699999988f);
    m_roomSize.store(size, kRelaxed);
    const float feedback = Audio_Clamp(size, 0.0f, 1.0f);
    for (ReverbComb& comb : m_combs) comb.feedback.store(feedback, kRelaxed);
}

void Reverb1Effect::SetDamp(float x) {
    const float damp = Audio_Clamp(x, 0.0f, 1.0f) * 0.4f;
    m_damp.store(damp, kRelaxed);
    const float damp1 = Audio_Clamp(damp, 0.0f, 1.0f);
    for (ReverbComb& comb : m_combs) {
        comb.damp1.store(damp1, kRelaxed);
        // The two sum to 1, so the low-pass in the comb's loop keeps slow signals at full level
        // and only weakens fast ones. An x of 0.5 gives 0.2 and 0.8.
        comb.damp2.store(1.0f - damp1, kRelaxed);
    }
}

void Reverb1Effect::SetParam(int32_t index, float value) {
    switch (index) {
    case 0: SetBypass(value); break;
    case 1: SetRoomSize(value); break;
    case 2: SetDamp(value); break;
    case 3: m_mix.RampTo(Audio_Clamp(value, 0.0f, 1.0f)); break;
    default: break;
    }
}

namespace {
// One channel's combs and all-passes over a run of frames, their positions
// and filter stores held in locals for the run.
WF_AUDIO_HOT void ReverbChannel(ReverbComb* combs, ReverbAllpass* allpasses, float* samples, int32_t stride,
                                int32_t frames, const float* wet) {
    constexpr int32_t kCombs = Reverb1Effect::kCombsPerChannel;
    constexpr int32_t kAllpasses = Reverb1Effect::kAllpassesPerChannel;
    float* combBuffer[kCombs];
    int32_t combIndex[kCombs], combSize[kCombs];
    float store[kCombs];
    for (int32_t k = 0; k < kCombs; ++k) {
        combBuffer[k] = combs[k].buffer.get();
        combIndex[k] = combs[k].index;
        combSize[k] = combs[k].size;
        store[k] = combs[k].filterStore;
    }
    float* allpassBuffer[kAllpasses];
    int32_t allpassIndex[kAllpasses], allpassSize[kAllpasses];
    float allpassFeedback[kAllpasses];
    for (int32_t k = 0; k < kAllpasses; ++k) {
        allpassBuffer[k] = allpasses[k].buffer.get();
        allpassIndex[k] = allpasses[k].index;
        allpassSize[k] = allpasses[k].size;
        allpassFeedback[k] = allpasses[k].feedback;
    }
    for (int32_t f = 0; f < frames; ++f) {
        float& sample = samples[static_cast<int64_t>(f) * stride];
        const float x = sample;
        const float in = x * kInputScale;
        float v = 0.0f;
        for (int32_t k = 0; k < kCombs; ++k) {
            float* slot = combBuffer[k] + combIndex[k];
            // Read before it is overwritten, this is what went into the line combSize[k] frames
            // ago.
            const float out = *slot;
            // With store 0.5, damp1 0.2, damp2 0.8 and out 1, the store becomes 0.1 + 0.8 = 0.9;
            // that value, not out, is what feeds back.
            store[k] = std::fma(store[k], combs[k].damp1.load(kRelaxed), out * combs[k].damp2.load(kRelaxed));
            *slot = std::fma(store[k], combs[k].feedback.load(kRelaxed), in);
            if (++combIndex[k] >= combSize[k]) combIndex[k] = 0;
            v += out;
        }
        for (int32_t k = 0; k < kAllpasses; ++k) {
            float* slot = allpassBuffer[k] + allpassIndex[k];
            const float bo = *slot;
            *slot = v + bo * allpassFeedback[k];
            if (++allpassIndex[k] >= allpassSize[k]) allpassIndex[k] = 0;
            // With v = 1, bo = 0.5 and feedback 0.5, the slot took 1.25 and -0.5 goes on to the
            // next all-pass.
            v = bo - v;
        }
        sample = wet[f] * v + (1.0f - wet[f]) * x;
    }
    for (int32_t k = 0; k < kCombs; ++k) {
        combs[k].index = combIndex[k];
        combs[k].filterStore = store[k];
    }
    for (int32_t k = 0; k < kAllpasses; ++k) allpasses[k].index = allpassIndex[k];
}
}  // namespace

void Reverb1Effect::Process(float* samples, int32_t channels, int32_t frames) {
    // Frames go by in runs: the mix of each frame first, then each channel
    // through its own filters (channels never mix, so the order between
    // them does not matter).
    constexpr int32_t kRun = 256;
    float wet[kRun];
    // Filters exist for kChannels channels; samples of further channels pass through unchanged.
    const int32_t n = std::min(channels, kChannels);
    for (int32_t done = 0; done < frames; done += kRun) {
        const int32_t run = std::min(kRun, frames - done);
        for (int32_t f = 0; f < run; ++f) {
            // Advanced once per frame for all channels, and during bypass too, so a glide takes
            // the same time whatever the channel count.
            const float mix = m_mix.Advance();
            wet[f] = IsBypassed() ? 0.0f : mix;
        }
        for (int32_t c = 0; c < n; ++c)
            ReverbChannel(&m_combs[static_cast<size_t>(c) * kCombsPerChannel],
                          &m_allpasses[static_cast<size_t>(c) * kAllpassesPerChannel],
                          samples + static_cast<int64_t>(done) * channels + c, channels, run, wet);
    }
}
