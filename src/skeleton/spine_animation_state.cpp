/*
 * Keeps the track entries of an animation state: which entry is current on each track, which ones
 * it is still mixing out of, and how far each has played. Setting an animation links the old entry
 * behind the new one through mixFrom and mixTo, and update moves the times on and unlinks finished
 * mixes. Methods that change tracks only queue notices while they work. The drain they end with
 * calls the listeners and frees ended entries, so an unlinked entry stays readable until its end
 * notice is handled.
 */
#include "skeleton/spine_animation_state.h"

#include <cmath>
#include <cstring>

#include "skeleton/spine_alloc.h"
#include "skeleton/spine_animation_state_internal.h"
#include "skeleton/spine_arrays.h"
#include "skeleton/spine_event.h"
#include "skeleton/spine_skeleton_data.h"

// ---- the mix table ------------------------------------------------------------------------

SpineAnimationStateData* SpineAnimationStateData_Create(SpineSkeletonData* skeletonData) {
    SpineAnimationStateData* data = SPINE_NEW(SpineAnimationStateData);
    data->skeletonData = skeletonData;
    return data;
}

// Each next pointer is read before its node is freed. The skeleton data and the animations the
// nodes point to are left alone.
void SpineAnimationStateData_Dispose(SpineAnimationStateData* data) {
    if (!data) return;
    for (SpineMixFromEntry* from = data->entries; from;) {
        for (SpineMixToEntry* to = from->toEntries; to;) {
            SpineMixToEntry* next = to->next;
            Spine_Free(to);
            to = next;
        }
        SpineMixFromEntry* next = from->next;
        Spine_Free(from);
        from = next;
    }
    Spine_Free(data);
}

// Pairs have a direction: a duration set for walk to run says nothing about run to walk. Setting
// the same pair again overwrites its duration in place, so the lists hold no duplicates.
void SpineAnimationStateData_SetMixDuration(SpineAnimationStateData* data, const char* fromName, const char* toName,
                                            float duration) {
    SpineAnimation* fromAnimation = SpineSkeletonData_FindAnimation(data->skeletonData, fromName);
    SpineAnimation* toAnimation = SpineSkeletonData_FindAnimation(data->skeletonData, toName);
    if (!fromAnimation || !toAnimation) return;
    SpineMixFromEntry* from = data->entries;
    while (from && from->animation != fromAnimation) from = from->next;
    if (!from) {
        from = SPINE_NEW(SpineMixFromEntry);
        from->animation = fromAnimation;
        from->next = data->entries;
        data->entries = from;
    }
    for (SpineMixToEntry* to = from->toEntries; to; to = to->next) {
        if (to->animation == toAnimation) {
            to->duration = duration;
            return;
        }
    }
    SpineMixToEntry* to = SPINE_NEW(SpineMixToEntry);
    to->animation = toAnimation;
    to->duration = duration;
    to->next = from->toEntries;
    from->toEntries = to;
}

// Compares animations by pointer, not by name. A stored duration of 0 counts as an entry and is
// returned as such; only a missing pair gets fallbackMix.
float SpineAnimationStateData_GetMixDuration(const SpineAnimationStateData* data, const SpineAnimation* from,
                                             const SpineAnimation* to) {
    for (const SpineMixFromEntry* entry = data->entries; entry; entry = entry->next) {
        if (entry->animation != from) continue;
        for (const SpineMixToEntry* toEntry = entry->toEntries; toEntry; toEntry = toEntry->next)
            if (toEntry->animation == to) return toEntry->duration;
    }
    return data->fallbackMix;
}

// ---- entries ------------------------------------------------------------------------------

namespace {

SpineAnimation* g_emptyAnimation = nullptr;
bool g_emptyAnimationMade = false;

SpineTrackEntry* NewEntry(SpineAnimationState* state, int32_t trackIndex, SpineAnimation* animation, bool loop,
                          const SpineTrackEntry* last) {
    SpineTrackEntry* entry = SPINE_NEW(SpineTrackEntry);
    entry->animation = animation;
    entry->trackNumber = trackIndex;
    entry->loop = loop;
    entry->clipEnd = animation->duration;
    // The -1 times mean that no time has been recorded yet. PlaceAnimation tests
    // pendingLastPlayTime for exactly this value to recognise an entry that can be dropped.
    entry->lastAnimTime = -1;
    entry->pendingLastAnimTime = -1;
    entry->lastPlayTime = -1;
    entry->pendingLastPlayTime = -1;
    // 2 to the power 31, in practice never reached, so the entry stays on its track until it is
    // replaced, cleared or given a smaller endTime.
    entry->endTime = 2147483648.0f;
    entry->speed = 1;
    entry->alpha = 1;
    // With nothing to mix from, the length is 0. The duration is looked up once, here; later
    // changes to the mix table do not reach existing entries.
    entry->mixLength = last ? SpineAnimationStateData_GetMixDuration(state->data, last->animation, animation) : 0;
    entry->interruptWeight = 1;
    entry->blend = SPINE_MIX_REPLACE;
    entry->applyModes = SpineIntArray_Create(16);
    entry->holdSources = SPINE_NEW(SpineTrackEntryArray);
    entry->holdSources->capacity = 16;
    entry->holdSources->items = SPINE_CALLOC(SpineTrackEntry*, 16);
    return entry;
}

// Releases only what the entry owns. It does not touch mixFrom or mixTo, so the entry must already
// be unlinked or its whole chain be on the way out.
void FreeEntry(SpineTrackEntry* entry) {
    SpineIntArray_Dispose(entry->applyModes);
    Spine_Free(entry->holdSources->items);
    Spine_Free(entry->holdSources);
    Spine_Free(entry->rotationMemory);
    Spine_Free(entry);
}

// Only records the notice; no listener runs before a drain. A full queue doubles, from 16 to 32
// for instance, and that may move the items, so no pointer into them may be kept across this call.
// Start and end change which entries are playing, hence modesStale.
void Queue(SpineAnimationState* state, SpineEventType type, SpineTrackEntry* entry, SpineEvent* event = nullptr) {
    SpineEventQueue* queue = state->queue;
    if (queue->count == queue->capacity) {
        queue->capacity *= 2;
        queue->items = SPINE_REALLOC(SpineQueuedNotice, queue->items, static_cast<size_t>(queue->capacity));
    }
    queue->items[queue->count++] = SpineQueuedNotice{type, entry, event};
    if (type == SPINE_EVENT_START || type == SPINE_EVENT_END) state->modesStale = true;
}

bool TrackAllowed(const SpineAnimationState* state, int32_t trackIndex) {
    return trackIndex >= 0 && trackIndex < state->trackLimit;
}

// The track's slot, the array grown to reach it.
SpineTrackEntry*& TrackSlot(SpineAnimationState* state, int32_t trackIndex) {
    // Grows to exactly the needed size: with 2 tracks, asking for track 5 gives 6 slots, of which
    // 2 to 5 are null. The index must have passed TrackAllowed. The returned reference dies with
    // the old array at the next growth.
    if (trackIndex >= state->trackCount) {
        SpineTrackEntry** tracks = SPINE_CALLOC(SpineTrackEntry*, static_cast<size_t>(trackIndex) + 1);
        if (state->trackCount > 0)
            memcpy(tracks, state->tracks, sizeof(SpineTrackEntry*) * static_cast<size_t>(state->trackCount));
        Spine_Free(state->tracks);
        state->tracks = tracks;
        state->trackCount = trackIndex + 1;
    }
    return state->tracks[trackIndex];
}

// Makes entry current, with the former current entry as its mixFrom. If that one was itself
// partway through a mix, its progress scales interruptWeight: 0.1 elapsed of 0.4 gives 0.25,
// capped at 1. The interrupt notice is queued before the start notice, so listeners hear of the
// old entry first.
void SetCurrent(SpineAnimationState* state, int32_t trackIndex, SpineTrackEntry* entry, bool interrupt) {
    SpineTrackEntry*& slot = TrackSlot(state, trackIndex);
    SpineTrackEntry* from = slot;
    slot = entry;
    if (from) {
        if (interrupt) Queue(state, SPINE_EVENT_INTERRUPT, from);
        entry->mixFrom = from;
        from->mixTo = entry;
        entry->mixElapsed = 0;
        if (from->mixFrom && from->mixLength > 0)
            entry->interruptWeight *= std::fmin(1.0f, from->mixElapsed / from->mixLength);
        // Discards the rotation data of the earlier mix by its count alone; the buffer stays
        // allocated.
        from->rotationMemoryCount = 0;
    }
    Queue(state, SPINE_EVENT_START, entry);
}

// Places a new entry on the track without draining.
SpineTrackEntry* PlaceAnimation(SpineAnimationState* state, int32_t trackIndex, SpineAnimation* animation, bool loop) {
    bool interrupt = true;
    SpineTrackEntry* current = trackIndex < state->trackCount ? state->tracks[trackIndex] : nullptr;
    if (current && current->pendingLastPlayTime == -1) {
        // Never applied: it is dropped and the new entry mixes from what it
        // was mixing from.
        SpineTrackEntry* previous = current->mixFrom;
        // The previous entry goes back into the slot so that SetCurrent finds it there and points
        // its mixTo at the new entry instead of the dropped one.
        state->tracks[trackIndex] = previous;
        current->mixFrom = nullptr;
        Queue(state, SPINE_EVENT_INTERRUPT, current);
        Queue(state, SPINE_EVENT_END, current);
        current = previous;
        // The previous entry had its interrupt notice when the dropped entry replaced it, so it
        // must not get a second one.
        interrupt = false;
    }
    SpineTrackEntry* entry = NewEntry(state, trackIndex, animation, loop, current);
    SetCurrent(state, trackIndex, entry, interrupt);
    return entry;
}

// Whether entry is still on a track or in a mixFrom chain. After a drain at
// the top level an entry that is not is freed.
bool EntryLive(const SpineAnimationState* state, const SpineTrackEntry* entry) {
    // Compares addresses only and never reads through entry, which may already have been freed.
    for (int32_t i = 0; i < state->trackCount; ++i)
        for (const SpineTrackEntry* e = state->tracks[i]; e; e = e->mixFrom)
            if (e == entry) return true;
    return false;
}

// Drains, then gives entry back unless a listener already ended it.
SpineTrackEntry* DrainKeeping(SpineAnimationState* state, SpineTrackEntry* entry) {
    // Must be read before the call, because a drain clears the flag when it finishes. Inside a
    // listener the inner drain returns at once, so nothing has been freed yet and entry can be
    // returned without a search.
    const bool nested = state->queue->draining;
    SpineAnimationState_Drain(state);
    return nested || EntryLive(state, entry) ? entry : nullptr;
}

void CallListeners(SpineAnimationState* state, SpineEventType type, SpineTrackEntry* entry, SpineEvent* event) {
    if (entry->listener) entry->listener(state, type, entry, event);
    if (state->listener) state->listener(state, type, entry, event);
}

// Reports whether the whole mix chain below "to" has finished.
bool UpdateMix(SpineAnimationState* state, SpineTrackEntry* to, float delta) {
    SpineTrackEntry* from = to->mixFrom;
    if (!from) return true;
    const bool finished = UpdateMix(state, from, delta);
    from->lastAnimTime = from->pendingLastAnimTime;
    from->lastPlayTime = from->pendingLastPlayTime;
    // An elapsed time of 0 means the mix has not yet been through an update, so even a mix of
    // length 0 survives its first update and ends at a later one.
    if (to->mixElapsed > 0 && to->mixElapsed >= to->mixLength) {
        // An outgoing entry that still had weight when last applied is kept, since removing it
        // alone would make the pose jump. Update ends it together with the rest once the whole
        // chain has finished.
        if (from->appliedWeight == 0 || to->mixLength == 0) {
            to->mixFrom = from->mixFrom;
            if (from->mixFrom) from->mixFrom->mixTo = to;
            to->interruptWeight = from->interruptWeight;
            from->mixFrom = nullptr;
            from->mixTo = nullptr;
            Queue(state, SPINE_EVENT_END, from);
        }
        return finished;
    }
    // The outgoing entry plays on at its own speed, while the mix advances by the state's delta,
    // unaffected by either entry's speed.
    from->playTime += delta * from->speed;
    to->mixElapsed += delta;
    return false;
}

}  // namespace

SpineAnimation* SpineAnimationState_EmptyAnimation() {
    // A separate flag, not the pointer, records the attempt, so creation runs only once whatever
    // it returned.
    if (!g_emptyAnimationMade) {
        g_emptyAnimationMade = true;
        g_emptyAnimation = SpineAnimation_Create("<empty>", nullptr, 0);
    }
    return g_emptyAnimation;
}

// ---- the state ----------------------------------------------------------------------------

SpineAnimationState* SpineAnimationState_Create(SpineAnimationStateData* data) {
    SpineAnimationState_EmptyAnimation();
    SpineAnimationState* state = SPINE_NEW(SpineAnimationState);
    state->data = data;
    state->speed = 1;
    state->events = SpineEventBuffer_Create(128);
    state->queue = SPINE_NEW(SpineEventQueue);
    state->queue->state = state;
    // Must not start at 0: Queue grows by doubling, and twice 0 is still 0.
    state->queue->capacity = 16;
    state->queue->items = SPINE_CALLOC(SpineQueuedNotice, 16);
    state->keyedIds = SpinePropertyIdArray_Create(128);
    state->trackLimit = kSpineDefaultTrackLimit;
    return state;
}

// Calls the listeners directly instead of queueing, and frees each entry right after its notice.
// The queue, events and tracks are released last, so they still exist while listeners run.
void SpineAnimationState_Dispose(SpineAnimationState* state) {
    if (!state) return;
    for (int32_t i = 0; i < state->trackCount; ++i) {
        SpineTrackEntry* entry = state->tracks[i];
        if (!entry) continue;
        for (SpineTrackEntry* from = entry->mixFrom; from;) {
            SpineTrackEntry* next = from->mixFrom;
            if (entry->listener) entry->listener(state, SPINE_EVENT_DISPOSE, from, nullptr);
            if (state->listener) state->listener(state, SPINE_EVENT_DISPOSE, from, nullptr);
            FreeEntry(from);
            from = next;
        }
        CallListeners(state, SPINE_EVENT_DISPOSE, entry, nullptr);
        FreeEntry(entry);
    }
    Spine_Free(state->tracks);
    Spine_Free(state->queue->items);
    Spine_Free(state->queue);
    SpineEventBuffer_Dispose(state->events);
    SpinePropertyIdArray_Dispose(state->keyedIds);
    Spine_Free(state);
}

SpineTrackEntry* SpineAnimationState_SetAnimation(SpineAnimationState* state, int32_t trackIndex,
                                                  SpineAnimation* animation, bool loop) {
    if (!animation || !TrackAllowed(state, trackIndex)) return nullptr;
    return DrainKeeping(state, PlaceAnimation(state, trackIndex, animation, loop));
}

SpineTrackEntry* SpineAnimationState_MixToEmpty(SpineAnimationState* state, int32_t trackIndex, float mixLength) {
    if (!TrackAllowed(state, trackIndex)) return nullptr;
    SpineTrackEntry* entry = PlaceAnimation(state, trackIndex, SpineAnimationState_EmptyAnimation(), false);
    // Replaces the length from the mix table before the drain, so listeners of the start notice
    // already see the requested one. With endTime equal to it, update removes the empty entry once
    // it has been applied at or past that time and nothing is left to mix out.
    entry->mixLength = mixLength;
    entry->endTime = mixLength;
    return DrainKeeping(state, entry);
}

void SpineAnimationState_ClearTrack(SpineAnimationState* state, int32_t trackIndex) {
    if (trackIndex < 0 || trackIndex >= state->trackCount) return;
    SpineTrackEntry* current = state->tracks[trackIndex];
    if (!current) return;
    // End notices go out from the current entry down to the oldest one in the chain.
    Queue(state, SPINE_EVENT_END, current);
    for (SpineTrackEntry* entry = current; SpineTrackEntry* from = entry->mixFrom; entry = from) {
        Queue(state, SPINE_EVENT_END, from);
        entry->mixFrom = nullptr;
        entry->mixTo = nullptr;
    }
    // Emptied before the drain, so a listener that sets a new animation on this track does not
    // have it wiped afterwards.
    state->tracks[trackIndex] = nullptr;
    SpineAnimationState_Drain(state);
}

SpineTrackEntry* SpineAnimationState_GetTrackEntry(const SpineAnimationState* state, int32_t trackIndex) {
    if (trackIndex < 0 || trackIndex >= state->trackCount) return nullptr;
    return state->tracks[trackIndex];
}

void SpineAnimationState_Update(SpineAnimationState* state, float delta) {
    delta *= state->speed;
    for (int32_t i = 0; i < state->trackCount; ++i) {
        SpineTrackEntry* entry = state->tracks[i];
        if (!entry) continue;
        // The pending times become the last ones here, so between two updates the last times keep
        // marking where the previous step stopped.
        entry->lastAnimTime = entry->pendingLastAnimTime;
        entry->lastPlayTime = entry->pendingLastPlayTime;
        const float currentDelta = delta * entry->speed;
        // Tests the last recorded time, not playTime, so the entry is applied at or beyond its end
        // before it goes. An entry still mixing out another one waits for that mix.
        if (entry->lastPlayTime >= entry->endTime && !entry->mixFrom) {
            state->tracks[i] = nullptr;
            Queue(state, SPINE_EVENT_END, entry);
            continue;
        }
        // UpdateMix may already have unlinked the last outgoing entry, so mixFrom can be null
        // here. Otherwise the remaining chain ends as a whole; its links can be followed while
        // queueing because nothing is freed before the drain below.
        if (entry->mixFrom && UpdateMix(state, entry, delta)) {
            SpineTrackEntry* from = entry->mixFrom;
            entry->mixFrom = nullptr;
            if (from) from->mixTo = nullptr;
            for (; from; from = from->mixFrom) Queue(state, SPINE_EVENT_END, from);
        }
        entry->playTime += currentDelta;
    }
    SpineAnimationState_Drain(state);
}

// For a clip from 1 to 3 and a playTime of 5, looping gives 5 mod 2 plus 1, which is 2; without
// looping the time stops at 3. The zero-length test keeps fmod from dividing by 0 and returning
// NaN.
float SpineTrackEntry_ClipTime(const SpineTrackEntry* entry) {
    if (entry->loop) {
        const float duration = entry->clipEnd - entry->clipStart;
        if (duration == 0) return entry->clipStart;
        return std::fmod(entry->playTime, duration) + entry->clipStart;
    }
    return std::fmin(entry->playTime + entry->clipStart, entry->clipEnd);
}

// ---- notices ------------------------------------------------------------------------------

void SpineAnimationState_QueueEvents(SpineAnimationState* state, SpineTrackEntry* entry, float animationTime) {
    const float duration = entry->clipEnd - entry->clipStart;
    const float lastWrapped = std::fmod(entry->lastPlayTime, duration);
    SpineEventBuffer* events = state->events;
    int32_t i = 0;
    const int32_t n = events->count;
    for (; i < n; ++i) {
        SpineEvent* event = events->items[i];
        if (event->time < lastWrapped) break;
        if (event->time > entry->clipEnd) continue;
        Queue(state, SPINE_EVENT_EVENT, entry, event);
    }
    // Without looping, complete needs the end to be reached now and not at the last step, so an
    // entry resting on its last frame does not repeat it.
    const bool complete = entry->loop ? duration == 0 || lastWrapped > std::fmod(entry->playTime, duration)
                                      : animationTime >= entry->clipEnd && entry->lastAnimTime < entry->clipEnd;
    if (complete) Queue(state, SPINE_EVENT_COMPLETE, entry);
    for (; i < n; ++i) {
        SpineEvent* event = events->items[i];
        if (event->time < entry->clipStart) continue;
        Queue(state, SPINE_EVENT_EVENT, entry, event);
    }
}

void SpineAnimationState_Drain(SpineAnimationState* state) {
    SpineEventQueue* queue = state->queue;
    // A call from inside a listener leaves its notices to the walk already running, which keeps
    // the order and prevents an entry from being freed under an outer call.
    if (queue->draining) return;
    queue->draining = true;
    // The count is re-read: listeners' notices join this walk.
    for (int32_t i = 0; i < queue->count; ++i) {
        // Copied, not referenced: a listener that queues more notices may cause the items to be
        // reallocated.
        const SpineQueuedNotice notice = queue->items[i];
        switch (notice.type) {
            case SPINE_EVENT_START:
            case SPINE_EVENT_INTERRUPT:
            case SPINE_EVENT_COMPLETE:
                CallListeners(state, notice.type, notice.entry, nullptr);
                break;
            // An ended entry gets both its end and its dispose notice before it is freed, so end
            // must be the last notice queued for an entry; a later one would point to freed
            // memory.
            case SPINE_EVENT_END:
                CallListeners(state, SPINE_EVENT_END, notice.entry, nullptr);
                [[fallthrough]];
            case SPINE_EVENT_DISPOSE:
                CallListeners(state, SPINE_EVENT_DISPOSE, notice.entry, nullptr);
                FreeEntry(notice.entry);
                break;
            case SPINE_EVENT_EVENT:
                CallListeners(state, SPINE_EVENT_EVENT, notice.entry, notice.event);
                break;
        }
    }
    // Reset only after the walk, since listeners append behind the current index. The grown
    // capacity is kept for the next round.
    queue->count = 0;
    queue->draining = false;
}
