/*
 * Builds a sequence with its two keyframe stores and event members, keeps them and the top-level
 * tracks reachable for the collector, and takes the sequence out of the manager's table at the
 * end. The destructor releases only the name, since the stores and tracks are collected objects.
 */
#include "sequence/sequence.h"

#include "sequence/keyframe_store.h"
#include "sequence/sequence_classes.h"
#include "sequence/sequence_manager.h"
#include "sequence/sequence_track.h"
#include "value/gc_barrier.h"

namespace {
const char* const kEventMembers[] = {
    "event_create",    "event_destroy",      "event_clean_up",     "event_step",
    "event_step_begin", "event_step_end", "event_async_system", "event_broadcast_message",
};
}  // namespace

Sequence::Sequence()
    : SequenceObject(kObjectKindSequence),
      m_pMessageEventKeyframes(new SequenceKeyframeStore(kKeyframeMessageEvent)),
      m_pMomentKeyframes(new SequenceKeyframeStore(kKeyframeMoment)) {
    // The initialiser list links the stores without telling the collector, so the barriers follow
    // here.
    GC_WriteBarrier(this, m_pMessageEventKeyframes);
    GC_WriteBarrier(this, m_pMomentKeyframes);
    SequenceClass_Setup(this, kClassSequence);
    for (const char* name : kEventMembers) ScriptObject_AddMemberReal(this, name, -1.0, 0);
}

Sequence::~Sequence() { MEM_FREE(m_pName); }

// Once the base class returns false, nothing further is remembered.
bool Sequence::Mark(uint32_t* bitmap, int32_t bitCount) {
    if (!ScriptObject::Mark(bitmap, bitCount)) return false;
    GC_Remember(m_pMessageEventKeyframes, false);
    GC_Remember(m_pMomentKeyframes, false);
    for (SequenceTrack* track = m_pFirstTrack; track; track = track->m_pNext) GC_Remember(track, false);
    return true;
}

void Sequence::Free(bool keep) {
    SequenceManager().RemoveSequence(this);
    SequenceObject::Free(keep);
}

// Leaving the table comes first, so no lookup can return a sequence whose references are being
// cleared.
void Sequence::ClearWeakRefs() {
    SequenceManager().RemoveSequence(this);
    ScriptObject::ClearWeakRefs();
}

void Sequence::SetName(const char* name) { Sequence_ReplaceText(&m_pName, name); }

void Sequence::AddTrack(SequenceTrack* track) {
    if (track) SequenceTrackList_PushFront(this, &m_pFirstTrack, &m_pLastTrack, track);
}
