/*
 * Makes the tracks of a sequence and keeps what ties them together: the child lists, the trait
 * records, the links to other tracks and the references the collector follows.
 * SequenceTrack_Create picks the C++ class for a type number, and the table of types below gives
 * the keyframe kind, data name and script class. A track enters the global track map in its
 * constructor and leaves it in LeaveTables, which both collector calls, Free and ClearWeakRefs,
 * run. Keyframe reads go through the link chain, so a linked track shows the keyframes of the
 * chain's last track and not its own.
 */
#include "sequence/sequence_track.h"

#include <cstring>
#include <vector>

#include "sequence/animation_curve.h"
#include "sequence/keyframe_store.h"
#include "sequence/sequence_classes.h"
#include "sequence/sequence_manager.h"
#include "value/gc_barrier.h"

namespace {

// The script class is what scripts see; the C++ class is chosen apart from it, in
// SequenceTrack_Create.
struct TrackTypeInfo {
    int32_t type;
    const char* dataName;
    int32_t keyframeKind;  // 0: none
    SequenceClass scriptClass;
};

// A new type with a keyframe kind needs only a row here to be created, as a plain keyframed track.
// One with kind 0 also needs its own case in SequenceTrack_Create, whose default refuses it.
constexpr TrackTypeInfo kTrackTypes[] = {
    {kTrackGraphic, "GraphicTrack", kKeyframeGraphic, kClassTrack},
    {kTrackAudio, "AudioTrack", kKeyframeAudio, kClassTrack},
    {kTrackReal, "RealTrack", kKeyframeReal, kClassRealTrack},
    {kTrackColour, "ColourTrack", kKeyframeColour, kClassColourTrack},
    {kTrackBool, "BoolTrack", kKeyframeBool, kClassTrack},
    {kTrackString, "StringTrack", kKeyframeString, kClassTrack},
    {kTrackSequence, "SequenceTrack", kKeyframeSequence, kClassTrack},
    {kTrackClipMask, "ClipMaskTrack", 0, kClassClipMaskTrack},
    {kTrackClipMaskMask, "ClipMask_Mask", 0, kClassTrack},
    {kTrackClipMaskSubject, "ClipMask_Subject", 0, kClassTrack},
    {kTrackGroup, "GroupTrack", 0, kClassTrack},
    {kTrackSpriteFrames, "SpriteFramesTrack", kKeyframeSpriteFrames, kClassTrack},
    {kTrackInstance, "InstanceTrack", kKeyframeInstance, kClassTrack},
    {kTrackText, "TextTrack", kKeyframeText, kClassTrack},
    {kTrackParticle, "ParticleTrack", kKeyframeParticle, kClassTrack},
    {kTrackAudioEffect, "AudioEffectTrack", kKeyframeAudioEffect, kClassAudioEffectTrack},
};

const TrackTypeInfo* TypeInfo(int32_t type) {
    for (const TrackTypeInfo& info : kTrackTypes)
        if (info.type == type) return &info;
    return nullptr;
}

// A small set of the tracks met along a link chain; chains are short.
class VisitedTracks {
public:
    bool Contains(const SequenceTrack* t) const {
        // Both bounds are needed, as m_count goes on counting past the inline slots: after ten
        // tracks it is 10, with eight held inline and two in m_more.
        for (int32_t i = 0; i < m_count && i < kInline; ++i)
            if (m_inline[i] == t) return true;
        for (const SequenceTrack* s : m_more)
            if (s == t) return true;
        return false;
    }
    void Add(const SequenceTrack* t) {
        if (m_count < kInline)
            m_inline[m_count] = t;
        else
            m_more.push_back(t);
        ++m_count;
    }

private:
    static constexpr int32_t kInline = 8;
    const SequenceTrack* m_inline[kInline] = {};
    std::vector<const SequenceTrack*> m_more;
    int32_t m_count = 0;
};

}  // namespace

// ---- the base --------------------------------------------------------------------------------

SequenceTrack::SequenceTrack(int32_t type)
    : SequenceObject(kObjectKindSequenceTrack), m_Id(SequenceManager().AddTrack(this)), m_Type(type) {}

// Frees the array of curve pointers but not the curves, which the collector handles. The trait
// records go before the map, since nothing else reaches them once the map is gone.
SequenceTrack::~SequenceTrack() {
    MEM_FREE(m_pName);
    MEM_FREE(m_ppOwnedCurves);
    if (m_pTraitMap) {
        m_pTraitMap->ForEach([](int32_t, TrackTrait* trait) { delete trait; });
        delete m_pTraitMap;
    }
}

// The last child needs no line of its own: it is reached from the first child through the m_pNext
// fields.
bool SequenceTrack::Mark(uint32_t* bitmap, int32_t bitCount) {
    if (!ScriptObject::Mark(bitmap, bitCount)) return false;
    SequenceList_Remember(m_ppOwnedCurves, m_OwnedCurveCount);
    GC_Remember(m_pParent, false);
    GC_Remember(m_pFirstChild, false);
    GC_Remember(m_pNext, false);
    // The own store too: a linked track's store must outlive the link. The
    // chain is followed without caching, so marking stores nothing.
    GC_Remember(OwnKeyframeStore(), false);
    GC_Remember(LastOfLinkChain(false)->OwnKeyframeStore(), false);
    GC_Remember(Linked(false), false);
    return true;
}

// An object that gets both Free and ClearWeakRefs passes here twice. The curve array itself stays
// for the destructor to free.
void SequenceTrack::LeaveTables() {
    CAnimCurveManager& curves = SequenceManager().Curves();
    for (int32_t i = 0; i < m_OwnedCurveCount; ++i) curves.RemoveCurve(m_ppOwnedCurves[i]);
    SequenceManager().RemoveTrack(this);
}

void SequenceTrack::Free(bool keep) {
    LeaveTables();
    SequenceObject::Free(keep);
}

void SequenceTrack::ClearWeakRefs() {
    LeaveTables();
    ScriptObject::ClearWeakRefs();
}

// Virtual, so it runs after construction is complete; called from the base constructor it could
// not reach an override.
void SequenceTrack::SetupClass() {
    const TrackTypeInfo* info = TypeInfo(m_Type);
    SequenceClass_Setup(this, info ? info->scriptClass : kClassTrack);
}

void SequenceTrack::AddTrait(int32_t kind, int32_t linkedId) {
    if (kind != kTraitLink && kind != kTraitHidden && kind != kTraitDisabled) return;
    if (!m_pTraitMap) m_pTraitMap = new IntMap<TrackTrait>(8);
    // The old record goes with its cached track. After a link to id 3 is replaced by one to id 5,
    // the next Linked call looks up 5 and cannot return the track cached for 3.
    TrackTrait* old = nullptr;
    if (m_pTraitMap->Remove(kind, &old)) delete old;
    auto* trait = new TrackTrait();
    trait->kind = kind;
    trait->linkedId = kind == kTraitLink ? linkedId : -1;
    m_pTraitMap->Insert(kind, trait);
}

bool SequenceTrack::HasTrait(int32_t kind) const { return m_pTraitMap && m_pTraitMap->Contains(kind); }

// A failed lookup is not cached, so a link to a track that enters the map later is still found by
// a later call.
SequenceTrack* SequenceTrack::Linked(bool cache) {
    TrackTrait* link = m_pTraitMap ? m_pTraitMap->Find(kTraitLink) : nullptr;
    if (!link) return nullptr;
    if (link->linked) return link->linked;
    SequenceTrack* found = SequenceManager().FindTrack(link->linkedId);
    if (cache && found) {
        // The barrier keeps a track resolved in the middle of a collection
        // for that collection; after it the link's mark keeps it.
        link->linked = found;
        GC_WriteBarrier(this, found);
    }
    return found;
}

// The start counts as seen, so a loop ends the walk. With A linked to B, B to C and C to A, the
// walk from A returns C; a track linked to itself returns itself.
SequenceTrack* SequenceTrack::LastOfLinkChain(bool cache) {
    SequenceTrack* last = this;
    SequenceTrack* next = Linked(cache);
    if (next) {
        VisitedTracks seen;
        seen.Add(this);
        while (next && !seen.Contains(next)) {
            seen.Add(next);
            last = next;
            next = next->Linked(cache);
        }
    }
    return last;
}

SequenceTrack* SequenceTrack::GetLinkedTrack() { return Linked(true); }

SequenceKeyframeStore* SequenceTrack::GetKeyframeStore() { return LinkedEnd()->OwnKeyframeStore(); }

// Gives 0 when the chain ends at a track of a type without keyframes, even if this track has a
// store of its own.
int32_t SequenceTrack::GetNumKeyframes() {
    const SequenceKeyframeStore* store = GetKeyframeStore();
    return store ? store->GetKeyframeCount() : 0;
}

// The child must not be in another list: the push overwrites both of its sibling fields, which
// would cut the old list.
void SequenceTrack::AddChild(SequenceTrack* child) {
    if (!child) return;
    child->m_pParent = this;
    GC_WriteBarrier(child, this);
    SequenceTrackList_PushFront(this, &m_pFirstChild, &m_pLastChild, child);
}

// Fills only the track's own array; the curve table, from which LeaveTables later removes the
// curve, is not touched here.
void SequenceTrack::AddOwnedCurve(AnimationCurve* curve) {
    if (!curve) return;
    SequenceList_Reserve(m_ppOwnedCurves, m_OwnedCurveCount, m_OwnedCurveCapacity);
    m_ppOwnedCurves[m_OwnedCurveCount++] = curve;
    GC_WriteBarrier(this, curve);
}

// Compares the curve's own index field, not its place in the array; of two curves with the same
// index the one added first is returned.
AnimationCurve* SequenceTrack::FindOwnedCurve(int32_t index) const {
    for (int32_t i = 0; i < m_OwnedCurveCount; ++i)
        if (m_ppOwnedCurves[i]->m_Index == index) return m_ppOwnedCurves[i];
    return nullptr;
}

void SequenceTrack::SetName(const char* name) { Sequence_ReplaceText(&m_pName, name); }

void SequenceTrack::SetParameterName(const char* name) {
    SetName(name);
    // The id is looked up from the stored copy, so the name has to be set first.
    m_SubType = SequenceTrack_ParameterIdFromName(m_pName);
}

namespace {
void SetTrait(SequenceTrack* track, int32_t kind, bool present) {
    if (present == track->HasTrait(kind)) return;
    if (present) {
        track->AddTrait(kind);
        return;
    }
    TrackTrait* old = nullptr;
    // The map cannot be null here: this line is reached only when HasTrait found the record.
    if (track->m_pTraitMap->Remove(kind, &old)) delete old;
}
}  // namespace

void SequenceTrack::SetVisible(bool visible) { SetTrait(this, kTraitHidden, !visible); }
void SequenceTrack::SetEnabled(bool enabled) { SetTrait(this, kTraitDisabled, !enabled); }

// ---- the type classes ----------------------------------------------------------------------------

SequenceTrack* SequenceClipMaskTrack::FirstChildOfType(int32_t type) const {
    // Children are added at the front, so of two children of the same type the one added later is
    // found.
    for (SequenceTrack* child = m_pFirstChild; child; child = child->m_pNext)
        if (child->m_Type == type) return child;
    return nullptr;
}

SequenceKeyframedTrack::SequenceKeyframedTrack(int32_t type)
    : SequenceTrack(type), m_pKeyframeStore(new SequenceKeyframeStore(SequenceTrack_KeyframeKind(type))) {
    GC_WriteBarrier(this, m_pKeyframeStore);
}

// The keyframe store needs no line here, since the base reaches it through the virtual
// OwnKeyframeStore.
bool SequenceAudioTrack::Mark(uint32_t* bitmap, int32_t bitCount) {
    if (!SequenceTrack::Mark(bitmap, bitCount)) return false;
    GC_Remember(m_pBus, false);
    return true;
}

void SequenceAudioTrack::SetBus(ScriptObject* bus) {
    m_pBus = bus;
    GC_WriteBarrier(this, bus);
}

bool SequenceAudioEffectTrack::Mark(uint32_t* bitmap, int32_t bitCount) {
    if (!SequenceTrack::Mark(bitmap, bitCount)) return false;
    GC_Remember(m_pEffect, false);
    return true;
}

void SequenceAudioEffectTrack::SetEffect(ScriptObject* effect) {
    m_pEffect = effect;
    GC_WriteBarrier(this, effect);
}

SequenceTrack* SequenceTrack_Create(int32_t type) {
    SequenceTrack* track = nullptr;
    switch (type) {
        case kTrackAudio: track = new SequenceAudioTrack(); break;
        case kTrackReal:
        case kTrackColour: track = new SequenceValueTrack(type); break;
        case kTrackAudioEffect: track = new SequenceAudioEffectTrack(); break;
        case kTrackClipMask: track = new SequenceClipMaskTrack(); break;
        case kTrackClipMaskMask:
        case kTrackClipMaskSubject:
        case kTrackGroup: track = new SequenceTrack(type); break;
        default:
            // Tested before anything is made, because the constructor would already enter the
            // track in the global map. Type 12 has no row, so its kind is 0 and the result is
            // null.
            if (SequenceTrack_KeyframeKind(type) == 0) return nullptr;
            track = new SequenceKeyframedTrack(type);
            break;
    }
    track->SetupClass();
    return track;
}

int32_t SequenceTrack_KeyframeKind(int32_t type) {
    const TrackTypeInfo* info = TypeInfo(type);
    return info ? info->keyframeKind : 0;
}

const char* SequenceTrack_DataName(int32_t type) {
    const TrackTypeInfo* info = TypeInfo(type);
    return info ? info->dataName : nullptr;
}

// The match is exact, letter case included.
int32_t SequenceTrack_TypeFromDataName(const char* name) {
    if (!name) return -1;
    for (const TrackTypeInfo& info : kTrackTypes)
        if (strcmp(info.dataName, name) == 0) return info.type;
    return -1;
}

void SequenceTrackList_PushFront(ScriptObject* holder, SequenceTrack** first, SequenceTrack** last,
                                 SequenceTrack* track) {
    track->m_pPrev = nullptr;
    track->m_pNext = *first;
    // The old first track and the new one now point at each other, so each gets a barrier for its
    // new reference. The last field stays as it is, because a push at the front never changes the
    // tail of a list that has one.
    if (*first) {
        (*first)->m_pPrev = track;
        GC_WriteBarrier(*first, track);
        GC_WriteBarrier(track, *first);
    } else {
        *last = track;
    }
    *first = track;
    GC_WriteBarrier(holder, track);
}
