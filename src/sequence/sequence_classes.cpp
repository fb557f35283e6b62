/*
 * Gives native-backed script objects their class identity: a class name, a shared prototype and a
 * table of properties. The SequenceClass value ties it together, as it indexes both the name table
 * and the prototype slots and picks the property table in a switch. Setting up an object gathers
 * these three and hands them to the script object code in one call. Keyframe stores take a
 * separate path, as plain structs that carry their own property and use no prototype slot here.
 */
#include "sequence/sequence_classes.h"

#include "sequence/keyframe_data.h"
#include "sequence/sequence_properties.h"
#include "value/language_builtins.h"
#include "value/script_object.h"

namespace {

// Both members point at string literals, so a pointer handed to an object stays valid for the
// whole run.
struct ClassInfo {
    const char* name;
    const char* prototypeName;
};

// In SequenceClass order.
constexpr ClassInfo kClasses[kSequenceClassCount] = {
    {"Sequence", "SequencePrototype"},
    {"SequenceTrack", "SequenceTrackPrototype"},
    {"SequenceRealTrack", "SequenceRealTrackPrototype"},
    {"SequenceColourTrack", "SequenceColourPrototype"},
    {"SequenceAudioEffectTrack", "SequenceAudioEffectTrackPrototype"},
    {"SequenceClipMaskTrack", "SequenceClipMaskTrackPrototype"},
    {"AnimationCurve", "AnimationCurvePrototype"},
    {"AnimationCurveChannel", "AnimationCurveChannelPrototype"},
    {"CurvePoint", "CurvePointPrototype"},
    {"SequenceKeyframe", "SequenceKeyframePrototype"},
    {"SequenceGraphicKeyframeData", "SequenceGraphicKeyframeDataPrototype"},
    {"SequenceAudioKeyframeData", "SequenceAudioKeyframeDataPrototype"},
    {"SequenceRealKeyframeData", "SequenceRealKeyframeDataPrototype"},
    {"SequenceColourKeyframeData", "SequenceColourKeyframeDataPrototype"},
    {"SequenceBoolKeyframeData", "SequenceBoolKeyframeDataPrototype"},
    {"SequenceStringKeyframeData", "SequenceStringKeyframeDataPrototype"},
    {"SequenceSequenceKeyframeData", "SequenceSequenceKeyframeDataPrototype"},
    {"SequenceSpriteFramesKeyframeData", "SequenceSpriteFramesKeyframeDataPrototype"},
    {"SequenceInstanceKeyframeData", "SequenceInstanceKeyframeDataPrototype"},
    {"SequenceMessageEventKeyframeData", "SequenceMessageEventKeyframeDataPrototype"},
    {"SequenceKeyframeData", "SequenceKeyframeDataPrototype"},
    {"SequenceTextKeyframeData", "SequenceTextKeyframeDataPrototype"},
    {"SequenceParticleKeyframeData", "SequenceParticleKeyframeDataPrototype"},
    {"SequenceAudioEffectKeyframeData", "SequenceAudioEffectKeyframeDataPrototype"},
    {"SequenceInstance", "SequenceInstancePrototype"},
    {"SequenceEvalNode", "SequenceEvalNodePrototype"},
};

// One slot per SequenceClass, null at the start. SequenceClass_Setup passes the slot's address,
// not its value, so a prototype stored there while one object is set up is found again by the next
// object of that class.
ScriptObject* s_prototypes[kSequenceClassCount] = {};

// Written as a switch, so unlike kClasses it does not depend on the order of the enum. A new class
// needs a case here as well as a row there.
PropertyTable TableOf(SequenceClass id) {
    switch (id) {
        case kClassSequence: return SequenceProperties_Sequence();
        case kClassTrack: return SequenceProperties_Track();
        // These three share one property table but keep separate names and prototype slots, so
        // scripts can still tell them apart by class.
        case kClassRealTrack: case kClassColourTrack: case kClassAudioEffectTrack:
            return SequenceProperties_ValueTrack();
        case kClassClipMaskTrack: return SequenceProperties_ClipMaskTrack();
        case kClassAnimCurve: return SequenceProperties_Curve();
        case kClassAnimCurveChannel: return SequenceProperties_CurveChannel();
        case kClassCurvePoint: return SequenceProperties_CurvePoint();
        case kClassKeyframe: return SequenceProperties_Keyframe();
        case kClassGraphicData: return SequenceProperties_KeyframeData(kKeyframeGraphic);
        case kClassAudioData: return SequenceProperties_KeyframeData(kKeyframeAudio);
        case kClassRealData: return SequenceProperties_KeyframeData(kKeyframeReal);
        case kClassColourData: return SequenceProperties_KeyframeData(kKeyframeColour);
        case kClassBoolData: return SequenceProperties_KeyframeData(kKeyframeBool);
        case kClassStringData: return SequenceProperties_KeyframeData(kKeyframeString);
        case kClassSequenceData: return SequenceProperties_KeyframeData(kKeyframeSequence);
        case kClassSpriteFramesData: return SequenceProperties_KeyframeData(kKeyframeSpriteFrames);
        case kClassInstanceData: return SequenceProperties_KeyframeData(kKeyframeInstance);
        case kClassMessageEventData: return SequenceProperties_KeyframeData(kKeyframeMessageEvent);
        // The row of kClasses at this position carries the general name "SequenceKeyframeData", so
        // that is the class name moment data shows.
        case kClassMomentData: return SequenceProperties_KeyframeData(kKeyframeMoment);
        case kClassTextData: return SequenceProperties_KeyframeData(kKeyframeText);
        case kClassParticleData: return SequenceProperties_KeyframeData(kKeyframeParticle);
        case kClassAudioEffectData: return SequenceProperties_KeyframeData(kKeyframeAudioEffect);
        case kClassSequenceInstance: return SequenceProperties_Instance();
        case kClassEvalNode: return SequenceProperties_EvalNode();
        // An empty table: an id without a case still gets a name and prototype, with no native
        // properties.
        default: return {nullptr, 0};
    }
}

}  // namespace

void SequenceClass_Setup(ScriptObject* obj, SequenceClass id) {
    // The id indexes kClasses and s_prototypes unchecked, so it must be at least 0 and below
    // kSequenceClassCount.
    const ClassInfo& info = kClasses[id];
    const PropertyTable table = TableOf(id);
    ScriptObject_SetupNativeClass(obj, &s_prototypes[id], info.name, info.prototypeName, table.rows, table.count);
}


const char* SequenceClass_Name(SequenceClass id) { return kClasses[id].name; }

void SequenceClass_SetupKeyframeStore(ScriptObject* obj) {
    // The plain set-up goes first, because the class name and the property are then added to the
    // struct it prepares.
    Struct_InitPlain(obj);
    // Set directly, since stores have no SequenceClass value and SequenceClass_Name cannot give
    // this name.
    obj->m_pClassName = "SequenceKeyframeStore";
    SequenceProperties_AddStoreKeyframes(obj);
}
