// Keyframes and keyframe stores.
//
// A keyframe (object kind 15) is a span of time on its track: time and length
// in frames, a stretch flag (it lasts until the next keyframe instead of for
// its length) and a disabled flag, and a channel map from channel number to
// the keyframe data of that channel (keyframe_data.h). Its data kind is that
// of the store that made it. It marks its data, and collects the change
// stamps of its data and, for curve data (real, colour, audio effect), of the
// registered curve the data names and of its embedded curve: an edit of any
// of these is seen by the keyframe and its store.
//
// A keyframe store (object kind 14, a plain struct of class
// "SequenceKeyframeStore") holds the keyframes of one data kind sorted by
// ascending time, times distinct. Each keyframed track owns one store of its
// kind; a sequence owns a message-event store and a moment store. The store
// marks its keyframes and collects their stamps. Insertion keeps the order
// (moving only the keyframes after the insertion point); the point query
// halves the searched range at each step. Keyframes between two head
// positions (the event window) are found by the sequence-events code.
#pragma once

#include <cstdint>

#include "sequence/keyframe_data.h"
#include "sequence/sequence_object.h"
#include "world/event_map.h"

using KeyframeChannelMap = IntMap<SequenceKeyframeData>;

// An empty channel map (capacity 1), owned by whoever takes it.
KeyframeChannelMap* KeyframeChannelMap_Create();

class SequenceKeyframe : public SequenceObject {
public:
    explicit SequenceKeyframe(int32_t dataKind);
    ~SequenceKeyframe() override;  // frees the map's storage; the data are the collector's

    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void Refresh() override;

    // Replaces the channel map (the old one's storage is freed), with a
    // write barrier for each data object.
    void TakeChannels(KeyframeChannelMap* channels);
    // Enters data under its channel number (with the write barrier).
    void SetChannel(int32_t channel, SequenceKeyframeData* data);
    // The data of the first occupied entry of the channel map in slot order,
    // or null when there is none.
    SequenceKeyframeData* FirstData() const;
    // Whether the keyframe contains time t; `next` is the keyframe after it
    // in its store (null for the last), which ends a stretched keyframe.
    bool Contains(float t, const SequenceKeyframe* next) const;

    const int32_t m_DataKind;
    float m_Time = 0;
    float m_Length = 0;
    bool m_Stretch = false;
    bool m_Disabled = false;
    KeyframeChannelMap* m_pChannels;
};

class SequenceKeyframeStore : public SequenceObject {
public:
    explicit SequenceKeyframeStore(int32_t dataKind);
    ~SequenceKeyframeStore() override;  // frees the array; the keyframes are the collector's

    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void Refresh() override;

    int32_t GetKeyframeCount() const { return m_Count; }
    SequenceKeyframe* GetKeyframe(int32_t i) const { return i >= 0 && i < m_Count ? m_ppKeyframes[i] : nullptr; }

    // A new keyframe of the store's kind at `time`, placed before the first
    // keyframe that is later, taking `channels` as its channel map; the
    // keyframe and then the store are touched. Null when a keyframe already
    // has exactly this time: nothing is added and the caller keeps (and
    // drops) the map and its data.
    SequenceKeyframe* AddKeyframe(bool stretch, bool disabled, KeyframeChannelMap* channels, float time, float length);
    // The index of a keyframe that contains t, or -1: a binary search that
    // answers the first containing keyframe it meets (keyframes may overlap).
    int32_t FindKeyframeAt(float t) const;
    // FindKeyframeAt, where the last keyframe also contains the sequence's
    // end: t equal to `end` and to the keyframe's end.
    int32_t FindKeyframeAtEnd(float t, float end) const;

    const int32_t m_DataKind;
    SequenceKeyframe** m_ppKeyframes = nullptr;
    int32_t m_Count = 0;
    int32_t m_Capacity = 0;

private:
    bool KeyframeContains(int32_t i, float t) const {
        return m_ppKeyframes[i]->Contains(t, i + 1 < m_Count ? m_ppKeyframes[i + 1] : nullptr);
    }
};
