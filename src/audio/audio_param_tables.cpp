/*
 * Holds constant descriptions of the parameters of the effects and of the bus, and serves them by
 * effect type number. A parameter's number is its row in the table, so reordering rows changes
 * what callers address. Lookups by type go through one list in enum order, and the defaults are
 * read through the same lookup. The pointers given out refer to static data that callers must not
 * free.
 */
#include "audio/audio_param_tables.h"

#include <cfloat>
#include <iterator>

#include "audio/audio_effect.h"

namespace {
// Shared first row, which keeps bypass at index 0 everywhere. It is floored, so 0.7 becomes 0 and
// only 0 or 1 remain.
constexpr AudioParamDesc kBypass{"bypass", 0.0f, 1.0f, 0.0f, 1};

// A maximum of FLT_MAX leaves gain without a practical ceiling. Factor is clamped, then floored:
// 150.5 gives 100 and 20.9 gives 20.
constexpr AudioParamDesc kBitcrusher[] = {
    kBypass,
    {"gain", 0.0f, FLT_MAX, 1.0f, 0},
    {"factor", 1.0f, 100.0f, 20.0f, 1},
    {"resolution", 2.0f, 16.0f, 8.0f, 1},
    {"mix", 0.0f, 1.0f, 0.8f, 0},
};
constexpr AudioParamDesc kDelay[] = {
    kBypass,
    {"time", 0.0f, 5.0f, 0.2f, 0},
    {"feedback", 0.0f, 1.0f, 0.5f, 0},
    {"mix", 0.0f, 1.0f, 0.35f, 0},
};
constexpr AudioParamDesc kGain[] = {
    kBypass,
    {"gain", 0.0f, FLT_MAX, 0.5f, 0},
};
constexpr AudioParamDesc kHPF2[] = {
    kBypass,
    {"cutoff", 10.0f, 20000.0f, 1500.0f, 0},
    {"q", 1.0f, 100.0f, 1.5f, 0},
};
constexpr AudioParamDesc kLPF2[] = {
    kBypass,
    {"cutoff", 10.0f, 20000.0f, 500.0f, 0},
    {"q", 1.0f, 100.0f, 1.5f, 0},
};
constexpr AudioParamDesc kReverb1[] = {
    kBypass,
    {"size", 0.0f, 1.0f, 0.7f, 0},
    {"damp", 0.0f, 1.0f, 0.1f, 0},
    {"mix", 0.0f, 1.0f, 0.35f, 0},
};
constexpr AudioParamDesc kTremolo[] = {
    kBypass,
    {"rate", 0.0f, 20.0f, 5.0f, 0},
    {"intensity", 0.0f, 1.0f, 1.0f, 0},
    {"offset", 0.0f, 1.0f, 0.0f, 0},
    {"shape", 0.0f, 4.0f, 0.0f, 1},
};
// The gain minimum is just above zero, so a clamped gain stays strictly positive; the two shelf
// tables do the same.
constexpr AudioParamDesc kPeakEQ[] = {
    kBypass,
    {"freq", 10.0f, 20000.0f, 1500.0f, 0},
    {"q", 1.0f, 100.0f, 1.0f, 0},
    {"gain", 0.000001f, FLT_MAX, 0.01f, 0},
};
constexpr AudioParamDesc kHiShelf[] = {
    kBypass,
    {"freq", 10.0f, 20000.0f, 5000.0f, 0},
    {"q", 1.0f, 100.0f, 1.0f, 0},
    {"gain", 0.000001f, FLT_MAX, 0.01f, 0},
};
constexpr AudioParamDesc kLoShelf[] = {
    kBypass,
    {"freq", 10.0f, 20000.0f, 500.0f, 0},
    {"q", 1.0f, 100.0f, 1.0f, 0},
    {"gain", 0.000001f, FLT_MAX, 0.01f, 0},
};
constexpr AudioParamDesc kEQ[] = {kBypass};
constexpr AudioParamDesc kBus[] = {
    kBypass,
    {"gain", 0.0f, FLT_MAX, 1.0f, 0},
};
// Seven rows, exactly kMaxEffectParams: one more fails the assertion in Table until that constant
// grows.
constexpr AudioParamDesc kCompressor[] = {
    kBypass,
    {"ingain", 0.0f, FLT_MAX, 1.0f, 0},
    {"threshold", 0.001f, 1.0f, 0.125f, 0},
    {"ratio", 1.0f, FLT_MAX, 4.0f, 0},
    {"attack", 0.001f, 0.1f, 0.05f, 0},
    {"release", 0.01f, 1.0f, 0.25f, 0},
    {"outgain", 0.0f, FLT_MAX, 1.0f, 0},
};

struct TypeTable {
    const char* className;
    const AudioParamDesc* descs;
    int32_t count;
};

// The length is deduced from the array, so the count follows when rows are added or removed.
template <size_t N>
constexpr TypeTable Table(const char* className, const AudioParamDesc (&descs)[N]) {
    static_assert(N <= kMaxEffectParams);
    return {className, descs, static_cast<int32_t>(N)};
}

// ORDER: AudioEffectType.
constexpr TypeTable kTypes[] = {
    Table("BitcrusherEffect", kBitcrusher), Table("DelayEffect", kDelay),       Table("GainEffect", kGain),
    Table("HPF2Effect", kHPF2),             Table("LPF2Effect", kLPF2),         Table("Reverb1Effect", kReverb1),
    Table("TremoloEffect", kTremolo),       Table("PeakEQEffect", kPeakEQ),     Table("HiShelfEffect", kHiShelf),
    Table("LoShelfEffect", kLoShelf),       Table("EQEffect", kEQ),             Table("CompressorEffect", kCompressor),
};
// Catches a missing or surplus row, but not two rows in the wrong order.
static_assert(std::size(kTypes) == kEffectTypeCount);
}  // namespace

const AudioParamDesc* AudioEffect_ParamDescs(int32_t type, int32_t* count) {
    if (type < 0 || type >= kEffectTypeCount) {
        if (count) *count = 0;
        return nullptr;
    }
    if (count) *count = kTypes[type].count;
    return kTypes[type].descs;
}

const AudioParamDesc* AudioBus_ParamDescs(int32_t* count) {
    if (count) *count = static_cast<int32_t>(std::size(kBus));
    return kBus;
}

const char* AudioEffect_ClassName(int32_t type) {
    return type < 0 || type >= kEffectTypeCount ? nullptr : kTypes[type].className;
}

// A bad type leaves the count at 0 and writes nothing. Type 1 writes 0, 0.2, 0.5 and 0.35 (floats
// widened to double) and gives 4.
int32_t AudioEffect_DefaultValues(int32_t type, double* values) {
    int32_t count = 0;
    const AudioParamDesc* descs = AudioEffect_ParamDescs(type, &count);
    for (int32_t i = 0; i < count; ++i) values[i] = descs[i].defaultValue;
    return count;
}
