// A sequence (object kind 8): an asset made of tracks under a playback
// header. Its fields, with the values of a new sequence: index in the
// sequence table (-1 until entered), name (none), loop mode (0 play once, 1
// loop, 2 ping-pong), playback speed (30) and its type (0 frames per second,
// else frames per game frame), length in frames (0), origin (0, 0), volume
// (1), whether it came from the data (scripts cannot destroy those), a
// message-event keyframe store and a moment keyframe store, the top-level
// track list (new tracks go to its front, sequence_track.h), and the event
// function map (event index to function id) with the count of entries the
// data named.
//
// A new sequence also gets eight members, each the number -1 until bound to
// a method: "event_create", "event_destroy", "event_clean_up", "event_step",
// "event_step_begin", "event_step_end", "event_async_system",
// "event_broadcast_message".
//
// It marks both stores and its top-level tracks; it collects no change stamps.
// A sequence that the collector frees or clears leaves the sequence table.
#pragma once

#include <cstdint>

#include "core/job_manager.h"
#include "sequence/sequence_object.h"

class SequenceKeyframeStore;
class SequenceTrack;

class Sequence : public SequenceObject {
public:
    Sequence();
    ~Sequence() override;

    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    // Both leave the sequence table first when the sequence is in it.
    void Free(bool keep) override;
    void ClearWeakRefs() override;

    void SetName(const char* name);  // a private copy
    // Puts a track at the front of the top-level list.
    void AddTrack(SequenceTrack* track);

    int32_t m_Index = -1;
    char* m_pName = nullptr;
    int32_t m_LoopMode = 0;
    float m_PlaybackSpeed = 30.0f;
    int32_t m_PlaybackSpeedType = 0;
    float m_Length = 0;
    float m_XOrigin = 0, m_YOrigin = 0;
    float m_Volume = 1.0f;
    bool m_FromData = false;
    SequenceKeyframeStore* m_pMessageEventKeyframes;
    SequenceKeyframeStore* m_pMomentKeyframes;
    SequenceTrack* m_pFirstTrack = nullptr;
    SequenceTrack* m_pLastTrack = nullptr;
    int32_t m_EventFunctionCount = 0;
    TaskTokenMap m_EventFunctions;  // event index -> function id, capacity 8 at first
};
