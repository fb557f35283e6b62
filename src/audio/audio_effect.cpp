/*
 * Hands out effect ids, starts linear ramps and builds effects by type number. RampTo only sets a
 * ramp up; RampedValue::Advance plays it out frame by frame. AudioEffect_Create fills in the
 * type's default values and an empty format where the caller gives none, so the constructors need
 * no null checks for them.
 */
#include "audio/audio_effect.h"


#include "audio/audio_param_tables.h"
#include "audio/biquad_effects.h"
#include "audio/reverb_effect.h"
#include "audio/simple_effects.h"

namespace {
std::atomic<int32_t> g_nextEffectId{0};
}  // namespace

AudioEffect::AudioEffect() : m_id(g_nextEffectId.fetch_add(1, std::memory_order_relaxed)) {}

void AudioEffect::SetBypass(float value) {
    m_bypass.store(Audio_Clamp(value, 0.0f, 1.0f) != 0.0f, std::memory_order_relaxed);
}

// Going from 1 to 0 sets a step of -1/720, which Advance adds 720 times before it takes the target
// itself, so rounding errors do not stay. A call during a ramp starts a full 720 frames again from
// the value reached.
void RampedValue::RampTo(float value) {
    target.store(value, std::memory_order_relaxed);
    step.store((value - current.load(std::memory_order_relaxed)) / static_cast<float>(kLength),
               std::memory_order_relaxed);
    remaining.store(kLength, std::memory_order_relaxed);
}

std::shared_ptr<AudioEffect> AudioEffect_Create(int32_t type, const double* values, const AudioDeviceFormat* format) {
    if (type < 0 || type >= kEffectTypeCount) return {};
    // Declared outside the if because values may point into it until the constructor has run.
    double defaults[kMaxEffectParams];
    if (!values) {
        AudioEffect_DefaultValues(type, defaults);
        values = defaults;
    }
    const AudioDeviceFormat none{};
    const AudioDeviceFormat& f = format ? *format : none;
    switch (type) {
    case kEffectBitcrusher: return std::make_shared<BitcrusherEffect>(values);
    case kEffectDelay: return std::make_shared<DelayEffect>(values, f);
    case kEffectGain: return std::make_shared<GainEffect>(values);
    case kEffectHPF2: return std::make_shared<HPF2Effect>(values, f);
    case kEffectLPF2: return std::make_shared<LPF2Effect>(values, f);
    case kEffectReverb1: return std::make_shared<Reverb1Effect>(values);
    case kEffectTremolo: return std::make_shared<TremoloEffect>(values, f);
    case kEffectPeakEQ: return std::make_shared<PeakEQEffect>(values, f);
    case kEffectHiShelf: return std::make_shared<HiShelfEffect>(values, f);
    case kEffectLoShelf: return std::make_shared<LoShelfEffect>(values, f);
    case kEffectEQ: return std::make_shared<EQEffect>(values);
    case kEffectCompressor: return std::make_shared<CompressorEffect>(values, f);
    }
    return {};
}
