/*
 * Keeps keyframes in time order, finds the one that covers a given time, and holds each keyframe's
 * data by channel. A store owns a sorted array of keyframe pointers, and the searches depend on
 * that order, which AddKeyframe keeps up. Each keyframe owns its channel map, while the data
 * objects in it are left to the collector through Mark and write barriers. Refresh gathers change
 * stamps upward, from data and curves to the keyframe and from keyframes to the store.
 */
#include "sequence/keyframe_store.h"

#include <cstring>

#include "sequence/animation_curve.h"
#include "sequence/sequence_classes.h"
#include "value/gc_barrier.h"

KeyframeChannelMap* KeyframeChannelMap_Create() { return new KeyframeChannelMap(1); }

// ---- keyframes ------------------------------------------------------------------------------

SequenceKeyframe::SequenceKeyframe(int32_t dataKind)
    : SequenceObject(kObjectKindKeyframe), m_DataKind(dataKind), m_pChannels(KeyframeChannelMap_Create()) {
    SequenceClass_Setup(this, kClassKeyframe);
}

SequenceKeyframe::~SequenceKeyframe() { delete m_pChannels; }

bool SequenceKeyframe::Mark(uint32_t* bitmap, int32_t bitCount) {
    if (!ScriptObject::Mark(bitmap, bitCount)) return false;
    m_pChannels->ForEach([](int32_t, SequenceKeyframeData* data) { GC_Remember(data, false); });
    return true;
}

void SequenceKeyframe::Refresh() {
    // The old stamp is kept as the fixed base for all comparisons, while highest rises during the
    // walk; the member is written once at the end.
    const int32_t since = m_ChangeStamp;
    int32_t highest = since;
    m_pChannels->ForEach([&](int32_t, SequenceKeyframeData* data) {
        CollectStamp(data, since, &highest);
        // A channel may hold null, and only curve data have curves whose stamps count as well.
        if (SequenceCurveKeyframeData* curves = data ? data->AsCurveData() : nullptr) {
            CollectStamp(curves->RegisteredCurve(), since, &highest);
            CollectStamp(curves->m_pEmbeddedCurve, since, &highest);
        }
    });
    m_ChangeStamp = highest;
}

void SequenceKeyframe::TakeChannels(KeyframeChannelMap* channels) {
    // Taking the map it already has must do nothing, or the delete below would destroy the map
    // being kept.
    if (channels == m_pChannels) return;
    delete m_pChannels;
    // Null becomes an empty map, so Mark, Refresh and SetChannel can use the pointer without a
    // check.
    m_pChannels = channels ? channels : KeyframeChannelMap_Create();
    // Entries put into the map before it was handed over have had no barrier for this keyframe
    // yet.
    m_pChannels->ForEach([this](int32_t, SequenceKeyframeData* data) { GC_WriteBarrier(this, data); });
}

void SequenceKeyframe::SetChannel(int32_t channel, SequenceKeyframeData* data) {
    m_pChannels->Insert(channel, data);
    GC_WriteBarrier(this, data);
}

SequenceKeyframeData* SequenceKeyframe::FirstData() const {
    if (!m_pChannels || !m_pChannels->entries) return nullptr;
    // The walk follows table slots, where a hash above 0 marks a used one, so the result need not
    // be the lowest channel.
    for (int32_t i = 0; i < m_pChannels->capacity; ++i)
        if (m_pChannels->entries[i].hash > 0) return m_pChannels->entries[i].value;
    return nullptr;
}

bool SequenceKeyframe::Contains(float t, const SequenceKeyframe* next) const {
    // The start belongs to the keyframe and the end does not: with time 10 and length 5 it covers
    // 10 up to, but not including, 15. Neighbours that meet at 15 therefore do not both match.
    if (!(m_Time <= t)) return false;
    // A stretched keyframe lasts until the next one; the last never ends.
    const float end = !m_Stretch ? m_Time + m_Length : next ? next->m_Time : m_Time + 3.4028235e38f;
    return t < end;
}

// ---- stores ---------------------------------------------------------------------------------

SequenceKeyframeStore::SequenceKeyframeStore(int32_t dataKind)
    : SequenceObject(kObjectKindKeyframeStore), m_DataKind(dataKind) {
    SequenceClass_SetupKeyframeStore(this);
}

SequenceKeyframeStore::~SequenceKeyframeStore() { MEM_FREE(m_ppKeyframes); }

bool SequenceKeyframeStore::Mark(uint32_t* bitmap, int32_t bitCount) {
    if (!ScriptObject::Mark(bitmap, bitCount)) return false;
    SequenceList_Remember(m_ppKeyframes, m_Count);
    return true;
}

void SequenceKeyframeStore::Refresh() {
    int32_t highest = m_ChangeStamp;
    for (int32_t i = 0; i < m_Count; ++i) CollectStamp(m_ppKeyframes[i], m_ChangeStamp, &highest);
    m_ChangeStamp = highest;
}

SequenceKeyframe* SequenceKeyframeStore::AddKeyframe(bool stretch, bool disabled, KeyframeChannelMap* channels,
                                                     float time, float length) {
    // m_Count means that no later keyframe was found, which appends. For times 0, 10 and 20, a new
    // 15 goes to position 2, while a new 10 returns null. That return comes before TakeChannels,
    // so the caller still owns the map.
    int32_t at = m_Count;
    for (int32_t i = 0; i < m_Count; ++i) {
        if (m_ppKeyframes[i]->m_Time == time) return nullptr;
        if (m_ppKeyframes[i]->m_Time > time && at == m_Count) at = i;
    }
    auto* keyframe = new SequenceKeyframe(m_DataKind);
    keyframe->m_Time = time;
    keyframe->m_Length = length;
    keyframe->m_Stretch = stretch;
    keyframe->m_Disabled = disabled;
    keyframe->TakeChannels(channels);
    // Room for one more pointer must exist before the tail moves up a place.
    SequenceList_Reserve(m_ppKeyframes, m_Count, m_Capacity);
    memmove(m_ppKeyframes + at + 1, m_ppKeyframes + at, sizeof(SequenceKeyframe*) * static_cast<size_t>(m_Count - at));
    m_ppKeyframes[at] = keyframe;
    ++m_Count;
    GC_WriteBarrier(this, keyframe);
    keyframe->Touch();
    Touch();
    return keyframe;
}

int32_t SequenceKeyframeStore::FindKeyframeAt(float t) const {
    const int32_t n = m_Count;
    if (n == 0) return -1;
    if (n == 1) return KeyframeContains(0, t) ? 0 : -1;
    // A halving search over the sorted times. With times 0, 10, 20, length 5 and t = 17, mid goes
    // 1, 2, then back to 1, which ends the loop; keyframe 1 stops at 15, so the result is -1.
    int32_t lo = 0, hi = n, mid = n / 2;
    for (;;) {
        if (KeyframeContains(mid, t)) return mid;
        if (m_ppKeyframes[mid]->m_Time > t)
            hi = mid;
        else
            lo = mid;
        mid = (lo + hi) / 2;
        if (mid == lo) break;
    }
    // The loop ends before it tests index 0, so this last check is what finds the first keyframe.
    return KeyframeContains(lo, t) ? lo : -1;
}

int32_t SequenceKeyframeStore::FindKeyframeAtEnd(float t, float end) const {
    const int32_t i = FindKeyframeAt(t);
    if (i >= 0 || m_Count == 0) return i;
    const SequenceKeyframe* last = m_ppKeyframes[m_Count - 1];
    // The end is normally excluded, so a last keyframe at 50 with length 10 would miss t = 60.
    // When end is exactly 60, it still counts.
    return t == end && !last->m_Stretch && last->m_Time + last->m_Length == end ? m_Count - 1 : -1;
}
