// Apply: the animation state's tracks into the skeleton's pose, with the
// per-timeline modes, the rotation path and the attachment marks.
#include <cmath>

#include "skeleton/spine_alloc.h"
#include "skeleton/spine_animation_state.h"
#include "skeleton/spine_animation_state_internal.h"
#include "skeleton/spine_arrays.h"
#include "skeleton/spine_skeleton.h"
#include "skeleton/spine_skeleton_data.h"
#include "skeleton/spine_slot.h"
#include "skeleton/spine_timelines.h"

namespace {

// The modes say where an outgoing timeline starts and how its weight behaves in ApplyMix. The
// layered ones mix with the entry's blend and the setup-based ones start from the setup pose. The
// held ones keep their weight during the mix, while the plain ones fade with it; HELD_FADING
// follows the progress of a later entry instead.
enum ApplyMode : int32_t { LAYERED = 0, SETUP_BASED = 1, HELD_LAYERED = 2, HELD_SETUP_BASED = 3, HELD_FADING = 4 };

// Only the first id is read, so a translate timeline reports x alone. The timeline must carry at
// least one id.
uint32_t KindOf(const SpineTimeline* timeline) { return SpineProperty_Kind(timeline->keyIds[0]); }

// ---- timeline modes -----------------------------------------------------------------------

// Adds each id not yet in the set; reports whether the set grew.
bool AddKeyedIds(SpineAnimationState* state, const SpineTimeline* timeline) {
    SpinePropertyIdArray* set = state->keyedIds;
    // One new id is enough. If translateX was seen before, a translate timeline still grows the
    // set through its y and counts as the first to key it.
    bool grew = false;
    for (int32_t k = 0; k < timeline->keyIdCount; ++k) {
        const uint64_t id = timeline->keyIds[k];
        if (SpinePropertyIdArray_Contains(set, id)) continue;
        if (set->count == set->capacity) {
            // A full set of 16 grows to 34, and an empty one to 2.
            set->capacity = (set->count + 1) * 2;
            set->items = SPINE_REALLOC(uint64_t, set->items, static_cast<size_t>(set->capacity));
        }
        set->items[set->count++] = id;
        grew = true;
    }
    return grew;
}

void SizeHoldSources(SpineTrackEntryArray* array, int32_t n) {
    if (array->capacity < n) {
        array->capacity = SpineArray_GrownCapacity(n);
        array->items = SPINE_REALLOC(SpineTrackEntry*, array->items, static_cast<size_t>(array->capacity));
    }
    // A smaller count keeps the storage. New places are not cleared here, so ComputeModes clears
    // them.
    array->count = n;
}

void ComputeModes(SpineAnimationState* state, SpineTrackEntry* entry) {
    SpineTrackEntry* to = entry->mixTo;
    const SpineTimelineArray* timelines = entry->animation->timelines;
    const int32_t n = timelines->count;
    SpineIntArray_SetSize(entry->applyModes, n);
    SizeHoldSources(entry->holdSources, n);
    // These pointers are taken after both arrays are sized, because sizing can move the blocks.
    int32_t* modes = entry->applyModes->items;
    SpineTrackEntry** holds = entry->holdSources->items;
    // Clears holds left from an earlier chain, which could point to an entry that no longer takes
    // part in it.
    for (int32_t i = 0; i < n; ++i) holds[i] = nullptr;
    if (to && to->holdOutgoing) {
        // AddKeyedIds must run for every timeline even though everything is held, since later
        // entries and tracks depend on the ids it records.
        for (int32_t i = 0; i < n; ++i)
            modes[i] = AddKeyedIds(state, timelines->items[i]) ? HELD_SETUP_BASED : HELD_LAYERED;
        return;
    }
    for (int32_t i = 0; i < n; ++i) {
        const SpineTimeline* timeline = timelines->items[i];
        const uint32_t kind = KindOf(timeline);
        // A property keyed earlier already holds a mixed value, so this timeline must build on it
        // and not restart from setup.
        if (!AddKeyedIds(state, timeline)) {
            modes[i] = LAYERED;
        } else if (!to || kind == SPINE_PROPERTY_ATTACHMENT || kind == SPINE_PROPERTY_EVENT ||
                   kind == SPINE_PROPERTY_DRAW_ORDER ||
                   !SpineAnimation_KeysAnyOf(to->animation, timeline->keyIds, timeline->keyIdCount)) {
            modes[i] = SETUP_BASED;
        } else {
            // The next entry keys the property too, so this one keeps its weight to avoid a dip.
            // With setup 0 and both keys at 90, halfway through, a fading entry would leave 45 and
            // the incoming one would reach only 67.5; held, the value stays 90.
            modes[i] = HELD_SETUP_BASED;
            // Looks further along the chain for the first entry that does not key the property.
            // While that one mixes in, the held value has to fade out; if its mix has no length,
            // the timeline simply stays held.
            for (SpineTrackEntry* next = to->mixTo; next; next = next->mixTo) {
                if (SpineAnimation_KeysAnyOf(next->animation, timeline->keyIds, timeline->keyIdCount)) continue;
                if (next->mixLength > 0) {
                    modes[i] = HELD_FADING;
                    holds[i] = next;
                }
                break;
            }
        }
    }
}

void ComputeAllModes(SpineAnimationState* state) {
    state->modesStale = false;
    // Only the count is reset; the storage is used again. Tracks are then walked upwards, so a
    // lower track claims a property before a higher one.
    state->keyedIds->count = 0;
    for (int32_t t = 0; t < state->trackCount; ++t) {
        SpineTrackEntry* entry = state->tracks[t];
        if (!entry) continue;
        while (entry->mixFrom) entry = entry->mixFrom;
        // Runs from the oldest outgoing entry to the current one, the order in which ApplyMix
        // applies them, so the first to claim an id is also the first to write it.
        for (; entry; entry = entry->mixTo) {
            // An outgoing additive entry claims no ids. Its empty mode list makes ModeOf answer
            // layered.
            if (!entry->mixTo || entry->blend != SPINE_MIX_ADD) ComputeModes(state, entry);
            else SpineIntArray_SetSize(entry->applyModes, 0);  // no stale hold sources
        }
    }
}

// ---- the attachment and rotation paths ----------------------------------------------------

void SetAttachmentMarked(SpineAnimationState* state, SpineSkeleton* skeleton, SpineSlot* slot, const char* name,
                         bool marking) {
    // A key without a name clears the slot.
    SpineSlot_SetAttachment(slot, name ? SpineSkeleton_GetAttachment(skeleton, slot->data->index, name) : nullptr);
    // applyStamp + 2 marks a slot keyed in this apply, while applyStamp + 1 marks one that was
    // only touched.
    if (marking) slot->attachmentMark = state->applyStamp + 2;
}

void ApplyAttachmentPath(SpineAnimationState* state, SpineTimeline* base, SpineSkeleton* skeleton, float time,
                         SpineMixBlend blend, bool marking) {
    auto* timeline = static_cast<SpineAttachmentTimeline*>(base);
    // Attachment timelines do not pass through SpineTimeline_Apply here, so the check for no
    // frames is needed before frames[0] is read.
    if (timeline->frameCount < 1 || timeline->slotIndex < 0 || timeline->slotIndex >= skeleton->slotCount) return;
    SpineSlot* slot = skeleton->slots[timeline->slotIndex];
    if (!slot->bone || !slot->bone->active) return;
    if (time < timeline->frames[0]) {
        if (blend == SPINE_MIX_SETUP || blend == SPINE_MIX_FIRST)
            SetAttachmentMarked(state, skeleton, slot, slot->data->setupAttachment, marking);
    } else {
        SetAttachmentMarked(state, skeleton, slot,
                            timeline->frameAttachmentNames[SpineTimeline_Search(timeline, time)], marking);
    }
    // Leaves a keyed mark from an earlier timeline in place. With a stamp of 10, a slot marked 12
    // stays 12, and one still at 10 or less becomes 11.
    if (slot->attachmentMark <= state->applyStamp) slot->attachmentMark = state->applyStamp + 1;
}

float Sign(float x) { return x > 0 ? 1.0f : (x < 0 ? -1.0f : 0.0f); }

void ApplyRotationPath(SpineTimeline* base, SpineSkeleton* skeleton, float time, float alpha, SpineMixBlend blend,
                       float* memory, bool firstFrame) {
    if (firstFrame) memory[0] = 0;
    // At full weight the bone lands on the key whichever way it turns, so the remembered direction
    // is not needed.
    if (alpha == 1) {
        SpineTimeline_Apply(base, skeleton, 0, time, nullptr, 1, blend, SPINE_MIX_IN);
        return;
    }
    auto* timeline = static_cast<SpineBoneTimeline*>(base);
    if (timeline->frameCount < 1 || timeline->boneIndex < 0 || timeline->boneIndex >= skeleton->boneCount) return;
    SpineBone* bone = skeleton->bones[timeline->boneIndex];
    if (!bone->active) return;
    const float setup = bone->data->rotation;
    float r1, r2;
    if (time < timeline->frames[0]) {
        if (blend == SPINE_MIX_SETUP) {
            bone->rotation = setup;
            return;
        }
        if (blend != SPINE_MIX_FIRST) return;
        r1 = bone->rotation;
        r2 = setup;
    } else {
        // r1 is where the turn starts and r2 the full keyed angle, both in degrees; the rest works
        // out which way round to go from one to the other.
        r1 = blend == SPINE_MIX_SETUP ? setup : bone->rotation;
        r2 = setup + SpineCurveTimeline_CurveValue(timeline, SpineTimeline_Search(timeline, time), 1, time);
    }
    float diff = r2 - r1;
    // Reduced to [-180, 180): the quotient in single precision, the sum in
    // double, truncated toward zero.
    const float quotient = diff / -360.0f;
    // The large offset keeps the number positive, so truncation rounds down. A difference of 270
    // gives 16383, so one turn is taken off and -90 remains; exactly 180 becomes -180.
    diff -= static_cast<float>((16384 - static_cast<int32_t>(16384.499999999996 + quotient)) * 360);
    float total;
    if (diff == 0) {
        total = memory[0];
    } else {
        // memory[0] holds the total turn so far, which may pass 180, and memory[1] the last
        // reduced difference. Without them a bone would jump to the other side whenever the
        // shortest way changed.
        float lastTotal = firstFrame ? 0 : memory[0];
        const float lastDiff = firstFrame ? diff : memory[1];
        const bool current = diff > 0;
        bool dir = lastTotal >= 0;
        // The difference crossed 0 (not 180): follow it.
        if (Sign(lastDiff) != Sign(diff) && std::fabs(lastDiff) <= 90) {
            // Moves on to the next full turn when zero is crossed with a large total. After a
            // total of 355 and a difference of -5, a new difference of 5 makes this 715, and the
            // total below becomes 365.
            if (std::fabs(lastTotal) > 180) lastTotal += 360 * Sign(lastTotal);
            dir = current;
        }
        total = diff + lastTotal - std::fmod(lastTotal, 360.0f);
        // Keeps turning the same way when the difference crosses 180. After a total and difference
        // of 170, a new difference of -170 first gives -170, then 190.
        if (dir != current) total += 360 * Sign(lastTotal);
        memory[0] = total;
    }
    memory[1] = diff;
    // The total is scaled before it is added, so a half-weight turn of 190 adds 95 degrees and
    // does not go the short way.
    bone->rotation = r1 + total * alpha;
}

// Sizes the rotation memory to two floats per timeline; true when it was
// (re)made, which makes this apply the first frame of the mix.
bool PrepareRotationMemory(SpineTrackEntry* entry) {
    const int32_t needed = entry->animation->timelines->count * 2;
    if (entry->rotationMemoryCount == needed && entry->rotationMemory) return false;
    Spine_Free(entry->rotationMemory);
    // At least one float is requested because a zero-size request may return null, which would
    // make each apply look like the first frame.
    entry->rotationMemory = SPINE_CALLOC(float, static_cast<size_t>(needed > 0 ? needed : 1));
    entry->rotationMemoryCount = needed;
    return true;
}

float ApplyTime(const SpineTrackEntry* entry, float animationTime) {
    // A reversed entry with duration 2 at time 0.5 reads its keys at 1.5.
    return entry->reversed ? entry->animation->duration - animationTime : animationTime;
}

// Mode of timeline i; modes missing (not computed for an additive entry)
// read as layered.
int32_t ModeOf(const SpineTrackEntry* entry, int32_t i) {
    return i < entry->applyModes->size ? entry->applyModes->items[i] : LAYERED;
}

float ApplyMix(SpineAnimationState* state, SpineTrackEntry* to, SpineSkeleton* skeleton, SpineMixBlend blend) {
    SpineTrackEntry* from = to->mixFrom;
    // Older mixes are applied first, so each newer entry blends over their result.
    if (from->mixFrom) ApplyMix(state, from, skeleton, blend);
    float fraction;
    if (to->mixLength == 0) {
        // Without a mix length the outgoing entry has no fading weight left. Its timelines still
        // run, and turning first into setup makes the layered ones put their properties back to
        // the setup pose.
        fraction = 1;
        if (blend == SPINE_MIX_FIRST) blend = SPINE_MIX_SETUP;
    } else {
        fraction = std::fmin(1.0f, to->mixElapsed / to->mixLength);
        // Track 0 keeps first through the whole chain; on higher tracks the outgoing entry uses
        // its own blend.
        if (blend != SPINE_MIX_FIRST) blend = from->blend;
    }
    const bool attachments = fraction < from->attachmentMixLimit;
    const bool drawOrder = fraction < from->drawOrderMixLimit;
    const float alphaHold = from->alpha * to->interruptWeight;
    // With alpha 1, interrupt weight 1 and a mix a quarter done, held timelines apply at 1 and
    // fading ones at 0.75.
    const float alphaMix = alphaHold * (1 - fraction);
    const float lastAnimTime = from->lastAnimTime;
    const float animationTime = SpineTrackEntry_ClipTime(from);
    const float applyTime = ApplyTime(from, animationTime);
    // The null buffer keeps a reversed entry, or one mixed past its event limit, from adding
    // events.
    SpineEventBuffer* events = !from->reversed && fraction < from->eventMixLimit ? state->events : nullptr;
    const SpineTimelineArray* timelines = from->animation->timelines;
    if (blend == SPINE_MIX_ADD) {
        for (int32_t i = 0; i < timelines->count; ++i)
            SpineTimeline_Apply(timelines->items[i], skeleton, lastAnimTime, applyTime, events, alphaMix, SPINE_MIX_ADD,
                                SPINE_MIX_OUT);
    } else {
        const bool firstFrame = PrepareRotationMemory(from);
        from->appliedWeight = 0;
        for (int32_t i = 0; i < timelines->count; ++i) {
            SpineTimeline* timeline = timelines->items[i];
            const uint32_t kind = KindOf(timeline);
            SpineMixBlend timelineBlend = SPINE_MIX_SETUP;
            float alpha = alphaHold;
            switch (ModeOf(from, i)) {
                case LAYERED:
                    if (!drawOrder && kind == SPINE_PROPERTY_DRAW_ORDER) continue;
                    timelineBlend = blend;
                    alpha = alphaMix;
                    break;
                case SETUP_BASED: alpha = alphaMix; break;
                case HELD_LAYERED: timelineBlend = blend; break;
                case HELD_SETUP_BASED: break;
                default: {
                    const SpineTrackEntry* hold = from->holdSources->items[i];
                    // ComputeModes stores a hold only when its mixLength is above 0, so the
                    // division has a real length. With the hold a quarter through its mix, the
                    // weight is three quarters of alphaHold.
                    alpha = hold ? alphaHold * std::fmax(0.0f, 1 - hold->mixElapsed / hold->mixLength) : alphaHold;
                    break;
                }
            }
            // Summed over the timelines, so it can exceed 1. The additive branch leaves the
            // previous value as it was.
            from->appliedWeight += alpha;
            if (timeline->type == SPINE_TIMELINE_ROTATE) {
                ApplyRotationPath(timeline, skeleton, applyTime, alpha, timelineBlend, from->rotationMemory + i * 2,
                                  firstFrame);
            } else if (timeline->type == SPINE_TIMELINE_ATTACHMENT) {
                // Past the attachment limit the slot is touched but not marked as keyed, so
                // SpineAnimationState_Apply puts it back to setup unless another timeline keys it.
                ApplyAttachmentPath(state, timeline, skeleton, applyTime, timelineBlend, attachments);
            } else {
                const SpineMixDirection direction =
                    drawOrder && kind == SPINE_PROPERTY_DRAW_ORDER && timelineBlend == SPINE_MIX_SETUP ? SPINE_MIX_IN
                                                                                                      : SPINE_MIX_OUT;
                SpineTimeline_Apply(timeline, skeleton, lastAnimTime, applyTime, events, alpha, timelineBlend,
                                    direction);
            }
        }
    }
    if (to->mixLength > 0) SpineAnimationState_QueueEvents(state, from, animationTime);
    // The buffer is shared by all entries; leftovers would be queued again under the next one.
    state->events->count = 0;
    // The new times are only pending: lastAnimTime is not changed here, so this apply goes on
    // using the old value.
    from->pendingLastAnimTime = animationTime;
    from->pendingLastPlayTime = from->playTime;
    return fraction;
}

}  // namespace

bool SpineAnimationState_Apply(SpineAnimationState* state, SpineSkeleton* skeleton) {
    // Modes depend on the whole chain of entries, so they are rebuilt here only when marked stale,
    // and before any timeline reads them.
    if (state->modesStale) ComputeAllModes(state);
    bool applied = false;
    for (int32_t t = 0; t < state->trackCount; ++t) {
        SpineTrackEntry* entry = state->tracks[t];
        if (!entry) continue;
        applied = true;
        const SpineMixBlend blend = t == 0 ? SPINE_MIX_FIRST : entry->blend;
        float mix = entry->alpha;
        // This call poses the outgoing entries before the current one writes over them, and
        // returns the mix progress. An alpha of 0.8 with a quarter of the mix done gives 0.2.
        if (entry->mixFrom) mix *= ApplyMix(state, entry, skeleton, blend);
        else if (entry->playTime >= entry->endTime) mix = 0;
        const float lastAnimTime = entry->lastAnimTime;
        const float animationTime = SpineTrackEntry_ClipTime(entry);
        const float applyTime = ApplyTime(entry, animationTime);
        SpineEventBuffer* events = entry->reversed ? nullptr : state->events;
        const SpineTimelineArray* timelines = entry->animation->timelines;
        // At full weight on track 0, or when adding, the modes make no difference, so neither they
        // nor the rotation memory is used.
        if ((t == 0 && mix == 1) || blend == SPINE_MIX_ADD) {
            for (int32_t i = 0; i < timelines->count; ++i) {
                SpineTimeline* timeline = timelines->items[i];
                if (timeline->type == SPINE_TIMELINE_ATTACHMENT)
                    ApplyAttachmentPath(state, timeline, skeleton, applyTime, blend, true);
                else
                    SpineTimeline_Apply(timeline, skeleton, lastAnimTime, applyTime, events, mix, blend, SPINE_MIX_IN);
            }
        } else {
            const bool firstFrame = PrepareRotationMemory(entry);
            for (int32_t i = 0; i < timelines->count; ++i) {
                SpineTimeline* timeline = timelines->items[i];
                // For the incoming entry only layered or not matters; held weights concern
                // outgoing entries, in ApplyMix.
                const SpineMixBlend timelineBlend = ModeOf(entry, i) == LAYERED ? blend : SPINE_MIX_SETUP;
                if (timeline->type == SPINE_TIMELINE_ROTATE)
                    ApplyRotationPath(timeline, skeleton, applyTime, mix, timelineBlend, entry->rotationMemory + i * 2,
                                      firstFrame);
                else if (timeline->type == SPINE_TIMELINE_ATTACHMENT)
                    ApplyAttachmentPath(state, timeline, skeleton, applyTime, timelineBlend, true);
                else
                    SpineTimeline_Apply(timeline, skeleton, lastAnimTime, applyTime, events, mix, timelineBlend,
                                        SPINE_MIX_IN);
            }
        }
        // Events must be queued before the shared buffer is emptied on the next line.
        SpineAnimationState_QueueEvents(state, entry, animationTime);
        state->events->count = 0;
        entry->pendingLastAnimTime = animationTime;
        entry->pendingLastPlayTime = entry->playTime;
    }
    // Slots that attachment timelines touched without keying go back to
    // their setup attachment.
    const int32_t setupMark = state->applyStamp + 1;
    for (int32_t i = 0; i < skeleton->slotCount; ++i) {
        SpineSlot* slot = skeleton->slots[i];
        // Slots marked applyStamp + 2 were keyed and keep their attachment; slots with older marks
        // were not touched by this apply.
        if (slot->attachmentMark != setupMark) continue;
        const char* name = slot->data->setupAttachment;
        SpineSlot_SetAttachment(slot, name ? SpineSkeleton_GetAttachment(skeleton, slot->data->index, name) : nullptr);
    }
    // A step of 2 makes both marks of this apply old at once: with a stamp of 10, the marks 11 and
    // 12 are no longer above the new stamp of 12.
    state->applyStamp += 2;
    // Runs last, when the pose, the pending times and the stamp are complete.
    SpineAnimationState_Drain(state);
    return applied;
}
