/*
 * Builds keyframe data objects and looks after the texts and curve references they hold. A kind
 * number goes into SequenceKeyframeData_Create, and the constructor chain stores it and attaches
 * the script class picked by ClassOf, so a new kind needs a case in both switches. Setters for
 * texts and messages replace copies that the destructors later free. Curves are not freed here:
 * curve data report them to the collector in Mark and pass a newly embedded one through the write
 * barrier.
 */
#include "sequence/keyframe_data.h"

#include "sequence/animation_curve.h"
#include "sequence/curve_table.h"
#include "sequence/sequence_classes.h"
#include "value/gc_barrier.h"

namespace {

// Audio-effect data have no case of their own and reach their class through the default, as would
// a number that names no kind. A new kind left out here would therefore get the audio-effect class
// without an error.
SequenceClass ClassOf(int32_t kind) {
    switch (kind) {
        case kKeyframeGraphic: return kClassGraphicData;
        case kKeyframeAudio: return kClassAudioData;
        case kKeyframeReal: return kClassRealData;
        case kKeyframeColour: return kClassColourData;
        case kKeyframeBool: return kClassBoolData;
        case kKeyframeString: return kClassStringData;
        case kKeyframeSequence: return kClassSequenceData;
        case kKeyframeSpriteFrames: return kClassSpriteFramesData;
        case kKeyframeInstance: return kClassInstanceData;
        case kKeyframeMessageEvent: return kClassMessageEventData;
        case kKeyframeMoment: return kClassMomentData;
        case kKeyframeText: return kClassTextData;
        case kKeyframeParticle: return kClassParticleData;
        default: return kClassAudioEffectData;
    }
}

}  // namespace

bool KeyframeDataKind_IsScriptKind(int32_t kind) { return (kind >= 1 && kind <= 7) || (kind >= 13 && kind <= 18); }

SequenceKeyframeData::SequenceKeyframeData(int32_t dataKind)
    : SequenceObject(kObjectKindKeyframeData), m_DataKind(dataKind) {
    SequenceClass_Setup(this, ClassOf(dataKind));
}

bool SequenceCurveKeyframeData::Mark(uint32_t* bitmap, int32_t bitCount) {
    if (!ScriptObject::Mark(bitmap, bitCount)) return false;
    // The registered curve is looked up by index at each mark, since the object stores no pointer
    // to it. When the base Mark returns false, neither curve is visited.
    GC_Remember(RegisteredCurve(), false);
    GC_Remember(m_pEmbeddedCurve, false);
    return true;
}

AnimationCurve* SequenceCurveKeyframeData::RegisteredCurve() const { return AnimCurve_Table().GetCurve(m_CurveIndex); }

void SequenceCurveKeyframeData::SetEmbeddedCurve(AnimationCurve* curve) {
    m_pEmbeddedCurve = curve;
    GC_WriteBarrier(this, curve);
}

SequenceStringKeyframeData::~SequenceStringKeyframeData() { MEM_FREE(m_pValue); }
void SequenceStringKeyframeData::SetValue(const char* text) { Sequence_ReplaceText(&m_pValue, text); }

SequenceMessageEventKeyframeData::~SequenceMessageEventKeyframeData() { SetMessages(nullptr, 0); }

void SequenceMessageEventKeyframeData::SetMessages(const char* const* messages, int32_t count) {
    // The old strings are freed before the new ones are copied, so messages must not point into
    // this object's own list.
    for (int32_t i = 0; i < m_MessageCount; ++i) MEM_FREE(m_ppMessages[i]);
    MEM_FREE(m_ppMessages);
    // Pointer and count are reset before the early return, so a count of 0 leaves a valid empty
    // list. The destructor relies on this to free everything through the same path.
    m_ppMessages = nullptr;
    m_MessageCount = 0;
    if (count <= 0) return;
    m_ppMessages = static_cast<char**>(MEM_ALLOC(sizeof(char*) * static_cast<uint64_t>(count)));
    for (int32_t i = 0; i < count; ++i) m_ppMessages[i] = MemoryManager::StrDup(messages[i]);
    m_MessageCount = count;
}

SequenceMomentKeyframeData::SequenceMomentKeyframeData() : SequenceKeyframeData(kKeyframeMoment) {
    ScriptObject_AddMemberReal(this, "event", -1.0, 0);
}
SequenceMomentKeyframeData::~SequenceMomentKeyframeData() { MEM_FREE(m_pFunctionName); }
void SequenceMomentKeyframeData::SetFunctionName(const char* name) { Sequence_ReplaceText(&m_pFunctionName, name); }

SequenceTextKeyframeData::~SequenceTextKeyframeData() { MEM_FREE(m_pText); }
void SequenceTextKeyframeData::SetText(const char* text) { Sequence_ReplaceText(&m_pText, text); }

SequenceKeyframeData* SequenceKeyframeData_Create(int32_t kind) {
    switch (kind) {
        case kKeyframeGraphic: return new SequenceGraphicKeyframeData();
        case kKeyframeAudio: return new SequenceAudioKeyframeData();
        case kKeyframeReal: return new SequenceRealKeyframeData();
        case kKeyframeColour: return new SequenceColourKeyframeData();
        case kKeyframeBool: return new SequenceBoolKeyframeData();
        case kKeyframeString: return new SequenceStringKeyframeData();
        case kKeyframeSequence: return new SequenceSequenceKeyframeData();
        case kKeyframeSpriteFrames: return new SequenceSpriteFramesKeyframeData();
        case kKeyframeInstance: return new SequenceInstanceKeyframeData();
        case kKeyframeMessageEvent: return new SequenceMessageEventKeyframeData();
        case kKeyframeMoment: return new SequenceMomentKeyframeData();
        case kKeyframeText: return new SequenceTextKeyframeData();
        case kKeyframeParticle: return new SequenceParticleKeyframeData();
        // Audio-effect data reuse the real class; the stored data kind is what tells the two
        // apart.
        case kKeyframeAudioEffect: return new SequenceRealKeyframeData(kKeyframeAudioEffect);
        default: return nullptr;
    }
}
