// The script classes of the sequence objects: the class name and shared
// prototype that each native-backed struct gets, and the keyframe store's
// plain-struct set-up.
//
// Each class's property table (its native getter and setter pairs) comes
// from sequence_properties.h. A prototype is made once per class, on first
// use, and kept by the object container until the objects are all freed. A
// keyframe store carries its own "keyframes" property.
#pragma once

#include <cstdint>

class ScriptObject;

enum SequenceClass : int32_t {
    kClassSequence,
    kClassTrack,
    kClassRealTrack,
    kClassColourTrack,
    kClassAudioEffectTrack,
    kClassClipMaskTrack,
    kClassAnimCurve,
    kClassAnimCurveChannel,
    kClassCurvePoint,
    kClassKeyframe,
    // Keyframe data, one class per data kind.
    kClassGraphicData,
    kClassAudioData,
    kClassRealData,
    kClassColourData,
    kClassBoolData,
    kClassStringData,
    kClassSequenceData,
    kClassSpriteFramesData,
    kClassInstanceData,
    kClassMessageEventData,
    kClassMomentData,
    kClassTextData,
    kClassParticleData,
    kClassAudioEffectData,
    kClassSequenceInstance,
    kClassEvalNode,
    kSequenceClassCount
};

// Gives the object its class name and the class's shared prototype.
void SequenceClass_Setup(ScriptObject* obj, SequenceClass id);
const char* SequenceClass_Name(SequenceClass id);
// A keyframe store is a plain struct whose class name is "SequenceKeyframeStore".
void SequenceClass_SetupKeyframeStore(ScriptObject* obj);
