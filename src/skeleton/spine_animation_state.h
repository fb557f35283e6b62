// The animation state: plays animations for one skeleton on numbered tracks,
// each with a current track entry (an animation with its own time, speed,
// looping, alpha and blend) and the chain of entries it is mixing out of.
// The host creates one state per skeleton, sets animations on tracks,
// advances the state by the frame's delta, applies it to the skeleton and
// listens to its notices. Mix durations between pairs of animations come
// from the mix table (SpineAnimationStateData).
//
// Notices: start, interrupt, end, complete, dispose and event, queued while
// the state works and delivered by a drain at the end of every set, clear,
// update and apply: to the entry's listener first, then to the state's.
// Listeners may call back into the state (set an animation from a complete
// notice, say): the notices that causes join the queue and are delivered by
// the drain already running, in order. An entry is freed in the drain right
// after its dispose notice; the host must drop its references then.
//
// Track numbers: negative ones, and ones at or past the state's track limit
// (1,000 unless the host sets another), are refused: set animation and mix
// to empty return null, clear and get do nothing.
//
// Apply (spine_animation_mixing.cpp) turns the tracks into the skeleton's
// pose: each track's current entry over the lower tracks, each outgoing
// entry with a weight falling to 0 over its mix; per-timeline modes decide
// whether a timeline starts from the setup pose or from the lower tracks and
// whether an outgoing entry must hold a property the incoming one does not
// key; rotations mix along the way the first frame of the mix takes;
// attachment keys mark slots so that unkeyed ones return to their setup
// attachment.
#pragma once

#include <cstdint>

#include "skeleton/spine_animation.h"

struct SpineSkeleton;
struct SpineSkeletonData;
struct SpineEvent;
struct SpineIntArray;
struct SpineAnimationState;
struct SpineTrackEntry;

enum SpineEventType : int32_t {
    SPINE_EVENT_START = 0,
    SPINE_EVENT_INTERRUPT = 1,
    SPINE_EVENT_END = 2,
    SPINE_EVENT_COMPLETE = 3,
    SPINE_EVENT_DISPOSE = 4,
    SPINE_EVENT_EVENT = 5,
};

// The same signature serves the state's and the entry's listener; event is
// set for SPINE_EVENT_EVENT only.
using SpineAnimationStateListener = void (*)(SpineAnimationState* state, SpineEventType type, SpineTrackEntry* entry,
                                             SpineEvent* event);

// ---- the mix table ------------------------------------------------------------------------

struct SpineMixToEntry {
    SpineAnimation* animation;
    float duration;
    SpineMixToEntry* next;
};
struct SpineMixFromEntry {
    SpineAnimation* animation;
    SpineMixToEntry* toEntries;
    SpineMixFromEntry* next;
};
struct SpineAnimationStateData {
    SpineSkeletonData* skeletonData;  // not owned
    float fallbackMix;                // for pairs without an entry; 0 at creation
    SpineMixFromEntry* entries;
};

SpineAnimationStateData* SpineAnimationStateData_Create(SpineSkeletonData* skeletonData);
void SpineAnimationStateData_Dispose(SpineAnimationStateData* data);
// Does nothing when the skeleton data lacks either animation.
void SpineAnimationStateData_SetMixDuration(SpineAnimationStateData* data, const char* fromName, const char* toName,
                                            float duration);
float SpineAnimationStateData_GetMixDuration(const SpineAnimationStateData* data, const SpineAnimation* from,
                                             const SpineAnimation* to);

// ---- entries and the state --------------------------------------------------------------

struct SpineTrackEntryArray {
    int32_t count;
    int32_t capacity;
    SpineTrackEntry** items;
};

struct SpineTrackEntry {
    SpineAnimation* animation;
    SpineTrackEntry* mixFrom;  // the entry being mixed out
    SpineTrackEntry* mixTo;    // the entry this one is mixing into
    SpineAnimationStateListener listener;
    int32_t trackNumber;
    bool loop;
    bool holdOutgoing;
    bool reversed;
    float eventMixLimit, attachmentMixLimit, drawOrderMixLimit;
    float clipStart, clipEnd;
    float lastAnimTime, pendingLastAnimTime;
    float playTime, lastPlayTime, pendingLastPlayTime;
    float endTime;
    float speed;
    float alpha;
    float mixElapsed, mixLength;
    float interruptWeight;
    float appliedWeight;
    SpineMixBlend blend;
    // Working data of apply: one mode and one hold source per timeline, two
    // rotation floats (running total, last difference) per timeline.
    SpineIntArray* applyModes;
    SpineTrackEntryArray* holdSources;
    float* rotationMemory;
    int32_t rotationMemoryCount;
    void* hostObject;
    void* hostData;
};

struct SpineQueuedNotice {
    SpineEventType type;
    SpineTrackEntry* entry;
    SpineEvent* event;
};
struct SpineEventQueue {
    SpineAnimationState* state;
    int32_t count;
    int32_t capacity;
    SpineQueuedNotice* items;
    bool draining;
};

constexpr int32_t kSpineDefaultTrackLimit = 1000;

struct SpineAnimationState {
    SpineAnimationStateData* data;  // not owned
    int32_t trackCount;
    SpineTrackEntry** tracks;  // null for an empty track; only grows
    SpineAnimationStateListener listener;
    float speed;
    void* hostObject;
    void* hostData;
    int32_t applyStamp;
    SpineEventBuffer* events;  // fired by the entry being applied
    SpineEventQueue* queue;
    SpinePropertyIdArray* keyedIds;
    bool modesStale;
    int32_t trackLimit;  // track numbers at or past it are refused
};

// The shared "<empty>" animation (duration 0, no timelines), made with the
// first state and kept for the process.
SpineAnimation* SpineAnimationState_EmptyAnimation();

SpineAnimationState* SpineAnimationState_Create(SpineAnimationStateData* data);
// Every entry gets its dispose notices (mixFrom chains first) and is freed;
// notices still queued are not delivered.
void SpineAnimationState_Dispose(SpineAnimationState* state);
// The new entry; null for a refused track, no animation, or when a listener
// ended the entry during the drain that delivered its start notice.
SpineTrackEntry* SpineAnimationState_SetAnimation(SpineAnimationState* state, int32_t trackIndex,
                                                  SpineAnimation* animation, bool loop);
// Mixes the track back to the setup pose over mixLength, then ends it.
SpineTrackEntry* SpineAnimationState_MixToEmpty(SpineAnimationState* state, int32_t trackIndex, float mixLength);
void SpineAnimationState_ClearTrack(SpineAnimationState* state, int32_t trackIndex);
SpineTrackEntry* SpineAnimationState_GetTrackEntry(const SpineAnimationState* state, int32_t trackIndex);
void SpineAnimationState_Update(SpineAnimationState* state, float delta);
// True when any track was applied.
bool SpineAnimationState_Apply(SpineAnimationState* state, SpineSkeleton* skeleton);

// The entry's time within its animation (looping wraps within the clip).
float SpineTrackEntry_ClipTime(const SpineTrackEntry* entry);
