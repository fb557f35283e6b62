#include "audio/reverb_effect.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace {
constexpr auto kRelaxed = std::memory_order_relaxed;

// Delay lengths in frames; the odd-channel set is 23 frames longer throughout.
constexpr int32_t kEvenCombs[] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr int32_t kOddCombs[] = {1139, 1211, 1300, 1379, 1445, 1514, 1580, 1640};
constexpr int32_t kEvenAllpasses[] = {556, 441, 341, 225};
constexpr int32_t kOddAllpasses[] = {579, 464, 364, 248};

const float kInputScale = std::bit_cast<float>(0x3C75C28Fu);  // 0.015

template <typename Filter>
void Build(Filter& filter, int32_t size) {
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

void Reverb1Effect::Process(float* samples, int32_t channels, int32_t frames) {
    const int32_t n = std::min(channels, kChannels);
    for (int32_t f = 0; f < frames; ++f) {
        const float mix = m_mix.Advance();
        const float wet = IsBypassed() ? 0.0f : mix;
        for (int32_t c = 0; c < n; ++c) {
            float& sample = samples[static_cast<int64_t>(f) * channels + c];
            const float x = sample;
            const float in = x * kInputScale;
            float v = 0.0f;
            ReverbComb* combs = &m_combs[static_cast<size_t>(c) * kCombsPerChannel];
            for (int32_t k = 0; k < kCombsPerChannel; ++k) {
                ReverbComb& comb = combs[k];
                const float out = comb.buffer[comb.index];
                comb.filterStore =
                    std::fma(comb.filterStore, comb.damp1.load(kRelaxed), out * comb.damp2.load(kRelaxed));
                comb.buffer[comb.index] = std::fma(comb.filterStore, comb.feedback.load(kRelaxed), in);
                if (++comb.index >= comb.size) comb.index = 0;
                v += out;
            }
            ReverbAllpass* allpasses = &m_allpasses[static_cast<size_t>(c) * kAllpassesPerChannel];
            for (int32_t k = 0; k < kAllpassesPerChannel; ++k) {
                ReverbAllpass& allpass = allpasses[k];
                const float bo = allpass.buffer[allpass.index];
                allpass.buffer[allpass.index] = v + bo * allpass.feedback;
                if (++allpass.index >= allpass.size) allpass.index = 0;
                v = bo - v;
            }
            sample = wet * v + (1.0f - wet) * x;
        }
    }
}
