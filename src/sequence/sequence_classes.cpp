#include "sequence/sequence_classes.h"

#include "value/language_builtins.h"
#include "value/script_object.h"

namespace {

struct ClassInfo {
    const char* name;
    const char* prototypeName;
    const NativeClassProperty* properties;  // null: none yet
    int32_t propertyCount;
};

// In SequenceClass order.
constexpr ClassInfo kClasses[kSequenceClassCount] = {
    {"Sequence", "SequencePrototype", nullptr, 0},
    {"SequenceTrack", "SequenceTrackPrototype", nullptr, 0},
    {"SequenceRealTrack", "SequenceRealTrackPrototype", nullptr, 0},
    {"SequenceColourTrack", "SequenceColourPrototype", nullptr, 0},
    {"SequenceAudioEffectTrack", "SequenceAudioEffectTrackPrototype", nullptr, 0},
    {"SequenceClipMaskTrack", "SequenceClipMaskTrackPrototype", nullptr, 0},
    {"AnimationCurve", "AnimationCurvePrototype", nullptr, 0},
    {"AnimationCurveChannel", "AnimationCurveChannelPrototype", nullptr, 0},
    {"CurvePoint", "CurvePointPrototype", nullptr, 0},
    {"SequenceKeyframe", "SequenceKeyframePrototype", nullptr, 0},
    {"SequenceGraphicKeyframeData", "SequenceGraphicKeyframeDataPrototype", nullptr, 0},
    {"SequenceAudioKeyframeData", "SequenceAudioKeyframeDataPrototype", nullptr, 0},
    {"SequenceRealKeyframeData", "SequenceRealKeyframeDataPrototype", nullptr, 0},
    {"SequenceColourKeyframeData", "SequenceColourKeyframeDataPrototype", nullptr, 0},
    {"SequenceBoolKeyframeData", "SequenceBoolKeyframeDataPrototype", nullptr, 0},
    {"SequenceStringKeyframeData", "SequenceStringKeyframeDataPrototype", nullptr, 0},
    {"SequenceSequenceKeyframeData", "SequenceSequenceKeyframeDataPrototype", nullptr, 0},
    {"SequenceSpriteFramesKeyframeData", "SequenceSpriteFramesKeyframeDataPrototype", nullptr, 0},
    {"SequenceInstanceKeyframeData", "SequenceInstanceKeyframeDataPrototype", nullptr, 0},
    {"SequenceMessageEventKeyframeData", "SequenceMessageEventKeyframeDataPrototype", nullptr, 0},
    {"SequenceKeyframeData", "SequenceKeyframeDataPrototype", nullptr, 0},
    {"SequenceTextKeyframeData", "SequenceTextKeyframeDataPrototype", nullptr, 0},
    {"SequenceParticleKeyframeData", "SequenceParticleKeyframeDataPrototype", nullptr, 0},
    {"SequenceAudioEffectKeyframeData", "SequenceAudioEffectKeyframeDataPrototype", nullptr, 0},
    {"SequenceInstance", "SequenceInstancePrototype", nullptr, 0},
    {"SequenceEvalNode", "SequenceEvalNodePrototype", nullptr, 0},
};

ScriptObject* s_prototypes[kSequenceClassCount] = {};

}  // namespace

void SequenceClass_Setup(ScriptObject* obj, SequenceClass id) {
    const ClassInfo& info = kClasses[id];
    ScriptObject_SetupNativeClass(obj, &s_prototypes[id], info.name, info.prototypeName, info.properties,
                                  info.propertyCount);
}

const char* SequenceClass_Name(SequenceClass id) { return kClasses[id].name; }

void SequenceClass_SetupKeyframeStore(ScriptObject* obj) {
    Struct_InitPlain(obj);
    obj->m_pClassName = "SequenceKeyframeStore";
}
