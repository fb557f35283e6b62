// Keyframe data (object kind 16): what a keyframe sets on one channel. A
// keyframe keeps one data object per channel in its channel map
// (keyframe_store.h). Every data class starts with the channel number (-1 in
// a new object) and continues with the fields of its kind; the defaults of a
// new object are the ones given below.
//
// Data kinds are the numbers sequence_keyframedata_new and
// sequence_keyframe_new take (1 to 7, 13 to 18); audio-effect data have no
// script number (kKeyframeAudioEffect, made only by the loader). Real, colour
// and audio-effect data may name a registered curve by index and hold an
// embedded curve; they mark both, and their keyframes collect both curves'
// change stamps. Sequence data name a sequence by index (the sequence table
// keeps it alive while it is registered). Data that own texts free them in
// their destructor.
#pragma once

#include <cstdint>

#include "sequence/sequence_object.h"

class AnimationCurve;

enum KeyframeDataKind : int32_t {
    kKeyframeGraphic = 1,
    kKeyframeAudio = 2,
    kKeyframeReal = 3,
    kKeyframeColour = 4,
    kKeyframeBool = 5,
    kKeyframeString = 6,
    kKeyframeSequence = 7,
    kKeyframeSpriteFrames = 13,
    kKeyframeInstance = 14,
    kKeyframeMessageEvent = 15,
    kKeyframeMoment = 16,
    kKeyframeText = 17,
    kKeyframeParticle = 18,
    kKeyframeAudioEffect = 19,  // no script number
};

// The kinds scripts may name: 1 to 7 and 13 to 18.
bool KeyframeDataKind_IsScriptKind(int32_t kind);

class SequenceCurveKeyframeData;

class SequenceKeyframeData : public SequenceObject {
public:
    // The data kind's class and defaults; see SequenceKeyframeData_Create.
    explicit SequenceKeyframeData(int32_t dataKind);

    // Real, colour and audio-effect data: themselves; other kinds null.
    virtual SequenceCurveKeyframeData* AsCurveData() { return nullptr; }

    const int32_t m_DataKind;
    int32_t m_Channel = -1;
};

class SequenceGraphicKeyframeData : public SequenceKeyframeData {
public:
    SequenceGraphicKeyframeData() : SequenceKeyframeData(kKeyframeGraphic) {}
    int32_t m_SpriteIndex = -1;
};

class SequenceAudioKeyframeData : public SequenceKeyframeData {
public:
    SequenceAudioKeyframeData() : SequenceKeyframeData(kKeyframeAudio) {}
    int32_t m_SoundIndex = -1;
    int32_t m_EmitterIndex = -1;
    int32_t m_PlaybackMode = 0;
};

// The curve part of real, colour and audio-effect data.
class SequenceCurveKeyframeData : public SequenceKeyframeData {
public:
    explicit SequenceCurveKeyframeData(int32_t dataKind) : SequenceKeyframeData(dataKind) {}
    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    SequenceCurveKeyframeData* AsCurveData() override { return this; }

    // The registered curve the curve index names (curve_table.h), or null.
    AnimationCurve* RegisteredCurve() const;
    void SetEmbeddedCurve(AnimationCurve* curve);  // with the write barrier

    int32_t m_EmbeddedCurveFlag = 0;
    int32_t m_CurveIndex = -1;
    AnimationCurve* m_pEmbeddedCurve = nullptr;
};

// Real data (kind 3) and audio-effect data (kKeyframeAudioEffect).
class SequenceRealKeyframeData : public SequenceCurveKeyframeData {
public:
    explicit SequenceRealKeyframeData(int32_t dataKind = kKeyframeReal) : SequenceCurveKeyframeData(dataKind) {}
    float m_Value = 0;
};

class SequenceColourKeyframeData : public SequenceCurveKeyframeData {
public:
    SequenceColourKeyframeData() : SequenceCurveKeyframeData(kKeyframeColour) {}
    uint32_t m_Colour = 0xFFFFFFFF;  // 0xAABBGGRR
};

class SequenceBoolKeyframeData : public SequenceKeyframeData {
public:
    SequenceBoolKeyframeData() : SequenceKeyframeData(kKeyframeBool) {}
    uint8_t m_Value = 0;
};

class SequenceStringKeyframeData : public SequenceKeyframeData {
public:
    SequenceStringKeyframeData() : SequenceKeyframeData(kKeyframeString) {}
    ~SequenceStringKeyframeData() override;
    void SetValue(const char* text);  // a private copy
    char* m_pValue = nullptr;
};

class SequenceSequenceKeyframeData : public SequenceKeyframeData {
public:
    SequenceSequenceKeyframeData() : SequenceKeyframeData(kKeyframeSequence) {}
    int32_t m_SequenceIndex = -1;
};

class SequenceSpriteFramesKeyframeData : public SequenceKeyframeData {
public:
    SequenceSpriteFramesKeyframeData() : SequenceKeyframeData(kKeyframeSpriteFrames) {}
    int32_t m_ImageIndex = 0;
};

class SequenceInstanceKeyframeData : public SequenceKeyframeData {
public:
    SequenceInstanceKeyframeData() : SequenceKeyframeData(kKeyframeInstance) {}
    int32_t m_ObjectIndex = -1;
};

class SequenceMessageEventKeyframeData : public SequenceKeyframeData {
public:
    SequenceMessageEventKeyframeData() : SequenceKeyframeData(kKeyframeMessageEvent) {}
    ~SequenceMessageEventKeyframeData() override;
    // Private copies of the messages (a null message stays null).
    void SetMessages(const char* const* messages, int32_t count);
    int32_t m_MessageCount = 0;
    char** m_ppMessages = nullptr;
};

// A moment: the function name is kept until the sequences are prepared; its
// script member "event" (the number -1 until then) is the method it calls.
class SequenceMomentKeyframeData : public SequenceKeyframeData {
public:
    SequenceMomentKeyframeData();
    ~SequenceMomentKeyframeData() override;
    void SetFunctionName(const char* name);  // a private copy
    char* m_pFunctionName = nullptr;
};

class SequenceTextKeyframeData : public SequenceKeyframeData {
public:
    SequenceTextKeyframeData() : SequenceKeyframeData(kKeyframeText) {}
    ~SequenceTextKeyframeData() override;
    void SetText(const char* text);  // a private copy
    char* m_pText = nullptr;
    uint8_t m_Wrap = 0;
    uint32_t m_Alignment = 0;  // horizontal in bits 0-7, vertical in bits 8-15
    int32_t m_FontIndex = -1;
};

class SequenceParticleKeyframeData : public SequenceKeyframeData {
public:
    SequenceParticleKeyframeData() : SequenceKeyframeData(kKeyframeParticle) {}
    int32_t m_ParticleSystemIndex = -1;
};

// A new data object of the kind with its defaults and script class; null for
// a number that names no data kind.
SequenceKeyframeData* SequenceKeyframeData_Create(int32_t kind);
