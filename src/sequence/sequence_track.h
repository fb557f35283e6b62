// Tracks (object kind 10): the nodes of a sequence's track tree. Every track
// has an id from the global track map (sequence_manager.h), a type, a name, a
// parameter sub-type, traits, the animation curves that arrived with it in the
// data (owned curves, also registered in the curve table), a parent and a
// doubly linked child list, and a trait map. Keyframed types add a keyframe
// store of their kind (keyframe_store.h).
//
// Track types (type number, data name, keyframe data kind, script class):
//    1 GraphicTrack      graphic          SequenceTrack
//    2 AudioTrack        audio            SequenceTrack
//    3 RealTrack         real             SequenceRealTrack
//    4 ColourTrack       colour           SequenceColourTrack
//    5 BoolTrack         bool             SequenceTrack
//    6 StringTrack       string           SequenceTrack
//    7 SequenceTrack     sequence         SequenceTrack
//    8 ClipMaskTrack     -                SequenceClipMaskTrack
//    9 ClipMask_Mask     -                SequenceTrack
//   10 ClipMask_Subject  -                SequenceTrack
//   11 GroupTrack        -                SequenceTrack
//   13 SpriteFramesTrack sprite frames    SequenceTrack
//   14 InstanceTrack     instance         SequenceTrack
//   17 TextTrack         text             SequenceTrack
//   18 ParticleTrack     particle         SequenceTrack
//   19 AudioEffectTrack  audio effect     SequenceAudioEffectTrack
// Types 12, 15 and 16 are not used. Classes: SequenceTrack itself for the
// types without keyframes (9, 10, 11), SequenceClipMaskTrack (8),
// SequenceKeyframedTrack for the plain keyframed types, SequenceAudioTrack
// (2), SequenceValueTrack (3, 4) and SequenceAudioEffectTrack (19).
//
// Lists: a child added to a track, like a top-level track added to a
// sequence, goes to the front of the list; the last-child field is set only
// when the list was empty. So records A, B, C read in that order list C, B, A.
//
// Traits: kind 0 links the track to another by id (its keyframes are then
// those of the last track of the link chain), kind 1 hides it, kind 2
// disables it; other kinds make no record. The linked track is looked up in
// the global track map once and cached. A chain that loops back on itself is
// followed up to the first track seen twice.
//
// Collection: a track marks its owned curves, parent, first child, next
// sibling, its own keyframe store, the store its link chain ends at and the
// linked track. When the collector clears or frees it, it lets its owned
// curves out of the curve table and leaves the global track map; its
// destructor frees only its own storage (name, owned-curve array, trait
// records and map).
#pragma once

#include <cstdint>
#include <vector>

#include "sequence/sequence_object.h"
#include "world/event_map.h"

class AnimationCurve;
class AnimationCurveChannel;
class SequenceKeyframeStore;

enum SequenceTrackType : int32_t {
    kTrackGraphic = 1,
    kTrackAudio = 2,
    kTrackReal = 3,
    kTrackColour = 4,
    kTrackBool = 5,
    kTrackString = 6,
    kTrackSequence = 7,
    kTrackClipMask = 8,
    kTrackClipMaskMask = 9,
    kTrackClipMaskSubject = 10,
    kTrackGroup = 11,
    kTrackSpriteFrames = 13,
    kTrackInstance = 14,
    kTrackText = 17,
    kTrackParticle = 18,
    kTrackAudioEffect = 19,
};

enum TrackTraitKind : int32_t {
    kTraitLink = 0,
    kTraitHidden = 1,
    kTraitDisabled = 2,
};

class SequenceTrack;

// A trait record: native, owned by its track's trait map.
struct TrackTrait {
    int32_t kind = kTraitLink;
    int32_t linkedId = -1;              // kind 0: the linked track's id
    SequenceTrack* linked = nullptr;    // kind 0: the resolved track, cached
};

class SequenceTrack : public SequenceObject {
public:
    // A track of the type with a new id, entered in the global track map.
    // Use SequenceTrack_Create, which also gives it its script class.
    explicit SequenceTrack(int32_t type);
    ~SequenceTrack() override;

    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void Free(bool keep) override;
    void ClearWeakRefs() override;

    // The script class of the track's type.
    virtual void SetupClass();
    // The track's keyframe-store field and its own store; null for the types
    // without keyframes.
    virtual SequenceKeyframeStore** KeyframeStoreField() { return nullptr; }
    virtual SequenceKeyframeStore* OwnKeyframeStore() { return nullptr; }

    SequenceTrack* GetLinkedTrack();
    // The last track of the link chain (this one without a link).
    SequenceTrack* LinkedEnd() { return LastOfLinkChain(true); }
    bool IsVisible() const { return !HasTrait(kTraitHidden); }
    bool IsEnabled() const { return !HasTrait(kTraitDisabled); }
    // The own store of the last track of the link chain; null without keyframes.
    SequenceKeyframeStore* GetKeyframeStore();
    int32_t GetNumKeyframes();

    // Kinds 0, 1 and 2 make a record (the map is made on first need); a
    // second record of a kind replaces the first.
    void AddTrait(int32_t kind, int32_t linkedId = -1);
    bool HasTrait(int32_t kind) const;
    // Puts the child at the front of the child list, this track its parent.
    void AddChild(SequenceTrack* child);
    void AddOwnedCurve(AnimationCurve* curve);
    // The owned curve whose index field is `index`, or null.
    AnimationCurve* FindOwnedCurve(int32_t index) const;
    void SetName(const char* name);  // a private copy
    // The name, with the parameter id it names.
    void SetParameterName(const char* name);
    // Take out (true) or put in (false) trait 1, and trait 2.
    void SetVisible(bool visible);
    void SetEnabled(bool enabled);

    const int32_t m_Id;
    const int32_t m_Type;
    char* m_pName = nullptr;
    int32_t m_SubType = 0;  // the parameter a parameter track drives
    int32_t m_Traits = 0;   // as read from the data
    bool m_ParamHold = false;
    int32_t m_OwnedCurveCount = 0;
    int32_t m_OwnedCurveCapacity = 0;
    AnimationCurve** m_ppOwnedCurves = nullptr;
    SequenceTrack* m_pParent = nullptr;
    SequenceTrack* m_pFirstChild = nullptr;
    SequenceTrack* m_pLastChild = nullptr;
    IntMap<TrackTrait>* m_pTraitMap = nullptr;  // capacity 8; null until a trait is given
    SequenceTrack* m_pNext = nullptr;
    SequenceTrack* m_pPrev = nullptr;

private:
    void LeaveTables();
    // The linked track (the cached one, else the map's, cached when asked).
    SequenceTrack* Linked(bool cache);
    // The last track of the link chain, up to the first track seen twice.
    SequenceTrack* LastOfLinkChain(bool cache);
};

// Types 8: a clip mask, whose mask and subject are its first children of
// types 9 and 10.
class SequenceClipMaskTrack : public SequenceTrack {
public:
    SequenceClipMaskTrack() : SequenceTrack(kTrackClipMask) {}
    SequenceTrack* Mask() const { return FirstChildOfType(kTrackClipMaskMask); }
    SequenceTrack* Subject() const { return FirstChildOfType(kTrackClipMaskSubject); }

private:
    SequenceTrack* FirstChildOfType(int32_t type) const;
};

// A track with a keyframe store of its type's kind.
class SequenceKeyframedTrack : public SequenceTrack {
public:
    explicit SequenceKeyframedTrack(int32_t type);
    SequenceKeyframeStore** KeyframeStoreField() override { return &m_pKeyframeStore; }
    SequenceKeyframeStore* OwnKeyframeStore() override { return m_pKeyframeStore; }

    SequenceKeyframeStore* m_pKeyframeStore;
};

// Type 2: its audio bus (an AudioBusStruct, made on first need) carries the
// audio-effect tracks under it.
class SequenceAudioTrack : public SequenceKeyframedTrack {
public:
    SequenceAudioTrack() : SequenceKeyframedTrack(kTrackAudio) {}
    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void SetBus(ScriptObject* bus);  // with the write barrier
    ScriptObject* m_pBus = nullptr;
};

// A sample point of a value track's channel cache.
struct ValueTrackPoint {
    float time, value;
};

// Types 3, 4 and 19: tracks whose keyframes give a value at any time
// (value_track.cpp). Each channel keeps a cache of sample points built from
// the keyframes (and the curves they name), rebuilt only after the keyframe
// store or a curve changed.
class SequenceValueTrack : public SequenceKeyframedTrack {
public:
    explicit SequenceValueTrack(int32_t type) : SequenceKeyframedTrack(type) {}

    // The value of one channel at time t of a sequence of length `length`;
    // false (the output untouched) for an empty channel.
    virtual bool EvaluateChannel(int32_t channel, float* out, float t, float length);
    // Real and audio-effect tracks: the channel's value; false for a
    // disabled or empty track.
    bool Evaluate(int32_t channel, float* out, float t, float length);
    // Colour tracks: channels 0 to 3 (alpha, red, green, blue) packed as
    // 0xAABBGGRR; false for a disabled or empty track or an empty channel.
    bool EvaluateColour(uint32_t* out, float t, float length);
    // Builds channel c's sample points again (real rule, or colour rule).
    void RebuildChannel(int32_t channel, float length);
    // The integral of channel c's value over time from a to b (0 when b is
    // not after a, never below 0), read from the cache as it stands: the
    // caller has just evaluated the channel. False for a disabled or empty
    // track or an empty channel.
    bool IntegrateChannel(int32_t channel, float* out, float a, float b) const;

    int32_t ChannelCount() const { return static_cast<int32_t>(m_PointCounts.size()); }
    const std::vector<ValueTrackPoint>& Points(int32_t channel) const { return m_Points[channel]; }

    int32_t m_Interpolation = 0;  // 0 step, 1 linear

protected:
    // Brings the cache up to date for channel c; its point count after.
    int32_t Validate(int32_t channel, float length);
    // The index of the last point at or before t (t within the points' span).
    int32_t FindPoint(const std::vector<ValueTrackPoint>& points, float t) const;

    std::vector<int32_t> m_PointCounts;  // -1: a slot never built
    std::vector<std::vector<ValueTrackPoint>> m_Points;

private:
    void AppendCurveSamples(AnimationCurveChannel* channel, float start, float duration, float scale,
                            std::vector<ValueTrackPoint>* points);
};

// Type 19: the audio effect (an AudioEffectStruct) it drives. Its channels
// are the parameters of the bus (parameter id 34) or of the effect type its
// parameter id names: before the first keyframe a channel starts from the
// parameter's default, channel 0 (bypass) never interpolates and integer
// parameters are floored. A track whose id names neither (no default)
// evaluates as a real track.
class SequenceAudioEffectTrack : public SequenceValueTrack {
public:
    SequenceAudioEffectTrack() : SequenceValueTrack(kTrackAudioEffect) {}
    bool EvaluateChannel(int32_t channel, float* out, float t, float length) override;
    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void SetEffect(ScriptObject* effect);  // with the write barrier
    ScriptObject* m_pEffect = nullptr;
};

// The frame a sprite-frames track shows at time t (from its own keyframes;
// between two keyframes the image index runs linearly), -1 when none.
float SpriteFramesTrack_EvaluateFrame(SequenceTrack* track, float t);
// The parameter id a track's name names (letter case ignored), 0 for none.
int32_t SequenceTrack_ParameterIdFromName(const char* name);

// A new empty track of the type (its class, keyframe store and script class,
// a new id in the global track map); null for a number that is not a track
// type.
SequenceTrack* SequenceTrack_Create(int32_t type);
// The keyframe data kind of a type's keyframes; 0 for the types without.
int32_t SequenceTrack_KeyframeKind(int32_t type);
// The data name of a type ("RealTrack", ...), null for a number that is not a
// track type; and back (-1 for a name that is none).
const char* SequenceTrack_DataName(int32_t type);
int32_t SequenceTrack_TypeFromDataName(const char* name);

// Puts a track at the front of a list given by its first and last fields
// (a sequence's top-level tracks, a track's children), with the write
// barriers against the list's holder.
void SequenceTrackList_PushFront(ScriptObject* holder, SequenceTrack** first, SequenceTrack** last,
                                 SequenceTrack* track);
