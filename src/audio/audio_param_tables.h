// The parameter table of every effect type: name (the effect struct's member),
// range, default and whether values are floored. Every table starts with
// bypass. Effect structs clamp and seed their values from these; the engine
// effects apply their own clamps on top.
#pragma once

#include <cstdint>

struct AudioParamDesc {
    const char* name;
    float minimum;
    float maximum;
    float defaultValue;
    uint32_t integer;  // 1: values are floored after clamping
};

constexpr int32_t kMaxEffectParams = 7;

// The table of a type and its length; null and 0 outside 0..11.
const AudioParamDesc* AudioEffect_ParamDescs(int32_t type, int32_t* count);
// The bus's own parameters: bypass, gain.
const AudioParamDesc* AudioBus_ParamDescs(int32_t* count);
// The script class name of a type ("BitcrusherEffect" ...); null outside 0..11.
const char* AudioEffect_ClassName(int32_t type);
// Writes the type's defaults (kMaxEffectParams values at most) and gives how
// many there are.
int32_t AudioEffect_DefaultValues(int32_t type, double* values);
