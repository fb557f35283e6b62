/*
 * Mixes keyed animation values into a live skeleton (slot colours and attachments, mesh vertices,
 * draw order, constraint settings), queues events, and builds the timelines that hold those keys.
 * A Create function picks the frame stride, property ids and Apply function for its kind and
 * stores them in the base record; the SetFrame and SetBezier functions then fill in keys. Apply
 * functions receive only the base record and cast it down, so the one Create stores must match the
 * struct it allocates. Before the first key they fall back to setup values or leave the pose
 * alone, depending on the blend; after it they mix by alpha. Keys must be in ascending time order,
 * since the first-key tests and the event scan rely on it.
 */
#include "skeleton/spine_timelines.h"

#include <cstring>

#include "skeleton/spine_alloc.h"
#include "skeleton/spine_attachment.h"
#include "skeleton/spine_event.h"
#include "skeleton/spine_ik_transform_constraints.h"
#include "skeleton/spine_path_constraint.h"
#include "skeleton/spine_skeleton.h"
#include "skeleton/spine_skeleton_data.h"
#include "skeleton/spine_slot.h"

namespace {

using Curve = SpineCurveTimeline;

// The slot at index when it exists and its bone is active.
SpineSlot* ActiveSlot(const SpineSkeleton* skeleton, int32_t index) {
    if (index < 0 || index >= skeleton->slotCount) return nullptr;
    SpineSlot* slot = skeleton->slots[index];
    // A slot without a bone counts as inactive, so callers need only one null test to cover a bad
    // index, a missing bone and an inactive bone.
    return slot->bone && slot->bone->active ? slot : nullptr;
}

// Reads the values of offsets 1..count at time into out.
void ReadValues(const Curve* timeline, float time, float* out, int32_t count) {
    // Offset 0 of a frame is its time, so value k sits at offset k + 1. One search serves all the
    // values. Callers return early when time is before the first key, so the search starts from a
    // time that has a key at or before it.
    const int32_t frame = SpineTimeline_Search(timeline, time);
    for (int32_t k = 0; k < count; ++k) out[k] = SpineCurveTimeline_CurveValue(timeline, frame, k + 1, time);
}

// ---- colours ----------------------------------------------------------------------------

void ApplyRGBA(SpineTimeline* base, SpineSkeleton* skeleton, float, float time, SpineEventBuffer*, float alpha,
               SpineMixBlend blend, SpineMixDirection) {
    auto* timeline = static_cast<SpineSlotCurveTimeline*>(base);
    SpineSlot* slot = ActiveSlot(skeleton, timeline->slotIndex);
    if (!slot) return;
    SpineColor& c = slot->color;
    const SpineColor& setup = slot->data->color;
    // Before the first key, setup snaps to the setup colour, first eases toward it and other
    // blends leave the colour alone. With red at 0.2, setup red 1 and alpha 0.25, first gives 0.2
    // + 0.8 * 0.25 = 0.4.
    if (time < timeline->frames[0]) {
        if (blend == SPINE_MIX_SETUP) SpineColor_SetFromColor(&c, &setup);
        else if (blend == SPINE_MIX_FIRST)
            SpineColor_AddFloats(&c, (setup.r - c.r) * alpha, (setup.g - c.g) * alpha, (setup.b - c.b) * alpha,
                                 (setup.a - c.a) * alpha);
        return;
    }
    float v[4];
    ReadValues(timeline, time, v, 4);
    // At full alpha the keyed colour replaces the current one whatever the blend, so the starting
    // colour does not matter.
    if (alpha == 1) {
        SpineColor_SetFromFloats(&c, v[0], v[1], v[2], v[3]);
        return;
    }
    // Resetting to setup first makes the differences below start from setup instead of the current
    // pose. With setup 1, current 0.2, key 0 and alpha 0.5, setup gives 0.5 and the other blends
    // give 0.1.
    if (blend == SPINE_MIX_SETUP) SpineColor_SetFromColor(&c, &setup);
    SpineColor_AddFloats(&c, (v[0] - c.r) * alpha, (v[1] - c.g) * alpha, (v[2] - c.b) * alpha, (v[3] - c.a) * alpha);
}

// Works as ApplyRGBA does but keys three channels. After the first key it writes r, g and b one by
// one, so the slot's alpha stays free for a separate alpha timeline.
void ApplyRGB(SpineTimeline* base, SpineSkeleton* skeleton, float, float time, SpineEventBuffer*, float alpha,
              SpineMixBlend blend, SpineMixDirection) {
    auto* timeline = static_cast<SpineSlotCurveTimeline*>(base);
    SpineSlot* slot = ActiveSlot(skeleton, timeline->slotIndex);
    if (!slot) return;
    SpineColor& c = slot->color;
    const SpineColor& setup = slot->data->color;
    if (time < timeline->frames[0]) {
        if (blend == SPINE_MIX_SETUP) SpineColor_SetFromColor(&c, &setup);
        else if (blend == SPINE_MIX_FIRST)
            SpineColor_AddFloats(&c, (setup.r - c.r) * alpha, (setup.g - c.g) * alpha, (setup.b - c.b) * alpha,
                                 (setup.a - c.a) * alpha);
        return;
    }
    float v[3];
    ReadValues(timeline, time, v, 3);
    if (alpha == 1) {
        c.r = v[0];
        c.g = v[1];
        c.b = v[2];
        return;
    }
    // b may refer to c itself. That works because each channel is computed from its own old value
    // only, before that channel is overwritten.
    const SpineColor& b = blend == SPINE_MIX_SETUP ? setup : c;
    c.r = b.r + (v[0] - b.r) * alpha;
    c.g = b.g + (v[1] - b.g) * alpha;
    c.b = b.b + (v[2] - b.b) * alpha;
}

// Keys only the slot colour's alpha, with the same before-first-key and blend rules as the colour
// timelines, and leaves r, g and b untouched.
void ApplyAlpha(SpineTimeline* base, SpineSkeleton* skeleton, float, float time, SpineEventBuffer*, float alpha,
                SpineMixBlend blend, SpineMixDirection) {
    auto* timeline = static_cast<SpineSlotCurveTimeline*>(base);
    SpineSlot* slot = ActiveSlot(skeleton, timeline->slotIndex);
    if (!slot) return;
    // A reference to the live value, so assigning to it changes the slot; the setup alpha beside
    // it is a plain copy.
    float& a = slot->color.a;
    const float setup = slot->data->color.a;
    if (time < timeline->frames[0]) {
        if (blend == SPINE_MIX_SETUP) a = setup;
        else if (blend == SPINE_MIX_FIRST) a = a + (setup - a) * alpha;
        return;
    }
    float v;
    ReadValues(timeline, time, &v, 1);
    if (alpha == 1) {
        a = v;
        return;
    }
    const float b = blend == SPINE_MIX_SETUP ? setup : a;
    a = b + (v - b) * alpha;
}

// RGBA2 keys light RGBA and dark RGB; RGB2 keys light RGB and dark RGB and
// leaves the light alpha alone.
void ApplyTwoColour(SpineTimeline* base, SpineSkeleton* skeleton, float time, float alpha, SpineMixBlend blend,
                    bool withAlpha) {
    auto* timeline = static_cast<SpineSlotCurveTimeline*>(base);
    SpineSlot* slot = ActiveSlot(skeleton, timeline->slotIndex);
    if (!slot) return;
    SpineColor& light = slot->color;
    const SpineColor& setupLight = slot->data->color;
    // The dark part needs a dark colour on both the slot and its data.
    SpineColor* dark = slot->data->dark ? slot->dark : nullptr;
    // May be null. It is read only where dark is non-null, which already implies that the slot's
    // data has a dark colour.
    const SpineColor* setupDark = slot->data->dark;
    // Taken before any write, because the light colour is set through helpers that handle all four
    // channels. RGB2 puts this value back afterwards.
    const float keepAlpha = light.a;
    if (time < timeline->frames[0]) {
        if (blend == SPINE_MIX_SETUP) {
            SpineColor_SetFromColor(&light, &setupLight);
            if (dark) SpineColor_SetRGB(dark, setupDark->r, setupDark->g, setupDark->b);
        } else if (blend == SPINE_MIX_FIRST) {
            SpineColor_AddFloats(&light, (setupLight.r - light.r) * alpha, (setupLight.g - light.g) * alpha,
                                 (setupLight.b - light.b) * alpha, (setupLight.a - light.a) * alpha);
            if (dark) {
                dark->r += (setupDark->r - dark->r) * alpha;
                dark->g += (setupDark->g - dark->g) * alpha;
                dark->b += (setupDark->b - dark->b) * alpha;
            }
        }
        // The fallback above may have moved the light alpha toward setup, and an RGB2 timeline
        // does not key it.
        if (!withAlpha) light.a = keepAlpha;
        return;
    }
    // Read into the RGBA2 layout: light r, g, b, a, dark r, g, b.
    float v[7];
    if (withAlpha) {
        ReadValues(timeline, time, v, 7);
    } else {
        // An RGB2 frame has no alpha, so its dark red is the fourth value and has to move from
        // six[3] to v[4].
        float six[6];
        ReadValues(timeline, time, six, 6);
        // Using the current alpha as the keyed one lets the full-alpha branch below write all four
        // light channels without changing alpha.
        v[0] = six[0], v[1] = six[1], v[2] = six[2], v[3] = keepAlpha;
        v[4] = six[3], v[5] = six[4], v[6] = six[5];
    }
    if (alpha == 1) {
        SpineColor_SetFromFloats(&light, v[0], v[1], v[2], v[3]);
        if (dark) SpineColor_SetRGB(dark, v[4], v[5], v[6]);
        return;
    }
    if (blend == SPINE_MIX_SETUP) {
        SpineColor_SetFromColor(&light, &setupLight);
        if (dark) SpineColor_SetFromColor(dark, setupDark);
    }
    SpineColor_AddFloats(&light, (v[0] - light.r) * alpha, (v[1] - light.g) * alpha, (v[2] - light.b) * alpha,
                         (v[3] - light.a) * alpha);
    // Needed because the setup reset above also replaced alpha. With setup alpha 1, current 0.4
    // and mix alpha 0.5, the light alpha would end at 0.7 instead of staying 0.4.
    if (!withAlpha) light.a = keepAlpha;
    if (dark) {
        dark->r += (v[4] - dark->r) * alpha;
        dark->g += (v[5] - dark->g) * alpha;
        dark->b += (v[6] - dark->b) * alpha;
    }
}

void ApplyRGBA2(SpineTimeline* base, SpineSkeleton* skeleton, float, float time, SpineEventBuffer*, float alpha,
                SpineMixBlend blend, SpineMixDirection) {
    ApplyTwoColour(base, skeleton, time, alpha, blend, true);
}

void ApplyRGB2(SpineTimeline* base, SpineSkeleton* skeleton, float, float time, SpineEventBuffer*, float alpha,
               SpineMixBlend blend, SpineMixDirection) {
    ApplyTwoColour(base, skeleton, time, alpha, blend, false);
}

// ---- constraints ------------------------------------------------------------------------

// One rule serves every constraint mix value: before the first frame setup
// copies the data's value and first moves toward it; after it, blend setup
// mixes from the data's value and every other blend from the current one.
void MixConstraintValues(float* const* current, const float* data, int32_t count, const Curve* timeline, float time,
                         float alpha, SpineMixBlend blend) {
    // current holds pointers to the constraint's live fields, so writes land there directly, while
    // data holds the matching setup values in the same order. Blends other than setup and first
    // change nothing before the first key.
    if (time < timeline->frames[0]) {
        for (int32_t k = 0; k < count; ++k) {
            if (blend == SPINE_MIX_SETUP) *current[k] = data[k];
            else if (blend == SPINE_MIX_FIRST) *current[k] += (data[k] - *current[k]) * alpha;
        }
        return;
    }
    // Six is the upper limit for count; transform constraints use all of it. A kind with more
    // values needs a larger buffer here.
    float v[6];
    ReadValues(timeline, time, v, count);
    // With a data value of 1, a current value of 0.5, a key of 0 and alpha 0.5, setup gives 0.5
    // and the other blends give 0.25. Alpha 1 needs no branch of its own, as b cancels out.
    for (int32_t k = 0; k < count; ++k) {
        const float b = blend == SPINE_MIX_SETUP ? data[k] : *current[k];
        *current[k] = b + (v[k] - b) * alpha;
    }
}

// Mix and softness go through the shared mixing helper. The bend sign, compress and stretch
// settings are switches, so they are copied whole from either the constraint's data or the current
// frame.
void ApplyIk(SpineTimeline* base, SpineSkeleton* skeleton, float, float time, SpineEventBuffer*, float alpha,
             SpineMixBlend blend, SpineMixDirection direction) {
    auto* timeline = static_cast<SpineConstraintTimeline*>(base);
    const int32_t index = timeline->constraintIndex;
    if (index < 0 || index >= skeleton->ikConstraintsCount) return;
    SpineIkConstraint* ik = skeleton->ikConstraints[index];
    if (!ik->active) return;
    const SpineIkConstraintData* data = ik->data;
    float* const current[2] = {&ik->mix, &ik->softness};
    const float setup[2] = {data->mix, data->softness};
    const bool before = time < timeline->frames[0];
    // Only two of the frame's five values are passed on; the remaining three are the switches
    // handled below.
    MixConstraintValues(current, setup, 2, timeline, time, alpha, blend);
    // Restores the switches to their setup state. Used both before the first key and when mixing
    // out with the setup blend.
    const auto fromData = [&] {
        ik->bendSign = data->bendSign;
        ik->compress = data->compress;
        ik->stretch = data->stretch;
    };
    // Alpha plays no part for the switches: first snaps them to setup even when mix and softness
    // have moved only part of the way.
    if (before) {
        if (blend == SPINE_MIX_SETUP || blend == SPINE_MIX_FIRST) fromData();
        return;
    }
    // The three switches are never interpolated: they come from the frame
    // only when mixing in.
    if (direction == SPINE_MIX_IN) {
        // Multiplying the frame index by the stride gives the start of the frame. Offsets 0 to 2
        // are time, mix and softness, so the switches begin at 3, in the order
        // SpineIkTimeline_SetFrame stores them.
        const float* frame = timeline->frames + SpineTimeline_Search(timeline, time) * timeline->frameStride;
        ik->bendSign = static_cast<int32_t>(frame[3]);
        ik->compress = frame[4] != 0;
        ik->stretch = frame[5] != 0;
    } else if (blend == SPINE_MIX_SETUP) {
        fromData();
    }
}

void ApplyTransform(SpineTimeline* base, SpineSkeleton* skeleton, float, float time, SpineEventBuffer*, float alpha,
                    SpineMixBlend blend, SpineMixDirection) {
    auto* timeline = static_cast<SpineConstraintTimeline*>(base);
    const int32_t index = timeline->constraintIndex;
    if (index < 0 || index >= skeleton->transformConstraintsCount) return;
    SpineTransformConstraint* tc = skeleton->transformConstraints[index];
    if (!tc->active) return;
    const SpineTransformConstraintData* d = tc->data;
    // The order of these six pointers must match both the setup array below and the values stored
    // by SpineTransformTimeline_SetFrame, because the mixing helper pairs them by position.
    float* const current[6] = {&tc->mixRotate, &tc->mixX, &tc->mixY, &tc->mixScaleX, &tc->mixScaleY, &tc->mixShearY};
    const float setup[6] = {d->mixRotate, d->mixX, d->mixY, d->mixScaleX, d->mixScaleY, d->mixShearY};
    MixConstraintValues(current, setup, 6, timeline, time, alpha, blend);
}

void ApplyPath(SpineTimeline* base, SpineSkeleton* skeleton, float, float time, SpineEventBuffer*, float alpha,
               SpineMixBlend blend, SpineMixDirection) {
    auto* timeline = static_cast<SpineConstraintTimeline*>(base);
    const int32_t index = timeline->constraintIndex;
    if (index < 0 || index >= skeleton->pathConstraintsCount) return;
    SpinePathConstraint* pc = skeleton->pathConstraints[index];
    if (!pc->active) return;
    const SpinePathConstraintData* d = pc->data;
    // Three timeline types share this function. Position and spacing have the same stride, so the
    // stored type is what tells them apart.
    switch (timeline->type) {
        case SPINE_TIMELINE_PATH_POSITION: {
            float* const current[1] = {&pc->position};
            // A single field needs no setup array: its address in the data serves as an array of
            // one.
            MixConstraintValues(current, &d->position, 1, timeline, time, alpha, blend);
            break;
        }
        case SPINE_TIMELINE_PATH_SPACING: {
            float* const current[1] = {&pc->spacing};
            MixConstraintValues(current, &d->spacing, 1, timeline, time, alpha, blend);
            break;
        }
        // Reached for path mix, the only other type that SpineConstraintTimeline_Create pairs with
        // this function.
        default: {
            float* const current[3] = {&pc->mixRotate, &pc->mixX, &pc->mixY};
            const float setup[3] = {d->mixRotate, d->mixX, d->mixY};
            MixConstraintValues(current, setup, 3, timeline, time, alpha, blend);
            break;
        }
    }
}

// ---- deform -----------------------------------------------------------------------------

float DeformPercent(const SpineDeformTimeline* timeline, int32_t frame, float time) {
    // Returns how far time has moved from the key at frame (0) to the next key (1), following that
    // frame's curve. It reads frames[frame + 1], so frame must not be the last one; ApplyDeform
    // deals with the last key before calling.
    const float* frames = timeline->frames;
    const float* curves = timeline->curves;
    // The curve entry is 1 for stepped, 2 or more for a Bezier whose samples start at the entry
    // minus 2, and otherwise linear. With 3 frames, the second Bezier starts at 3 + 18 = 21 and is
    // stored as 23.
    const float type = curves[frame];
    // A stepped frame holds its own key until the next one is reached.
    if (type == 1) return 0;
    if (type >= 2) {
        const int32_t i = static_cast<int32_t>(type - 2);
        // Samples must start after the one-per-frame curve entries and fit inside the array. An
        // entry that fails this is treated as linear.
        if (i >= timeline->frameCount && i + 18 <= timeline->curveCount) {
            const float t0 = frames[frame];
            // The samples leave out the curve's end points. Before the first sample, the line runs
            // from (t0, 0) to that sample.
            if (curves[i] > time) return curves[i + 1] * (time - t0) / (curves[i] - t0);
            // Visits the times of the other eight samples and interpolates in the first segment
            // that reaches time. y0 is the percentage at the start of that segment.
            for (int32_t j = i + 2; j <= i + 16; j += 2) {
                if (curves[j] >= time) {
                    const float x0 = curves[j - 2], y0 = curves[j - 1];
                    return y0 + (time - x0) / (curves[j] - x0) * (curves[j + 1] - y0);
                }
            }
            // Past the last sample, the line runs from it to the end point (next key's time, 1).
            const float x0 = curves[i + 16], y0 = curves[i + 17];
            return y0 + (time - x0) * (1 - y0) / (frames[frame + 1] - x0);
        }
    }
    // Linear case: with keys at 1 and 3, time 1.5 gives 0.5 / 2 = 0.25.
    return (time - frames[frame]) / (frames[frame + 1] - frames[frame]);
}

void ApplyDeform(SpineTimeline* base, SpineSkeleton* skeleton, float, float time, SpineEventBuffer*, float alpha,
                 SpineMixBlend blend, SpineMixDirection) {
    auto* timeline = static_cast<SpineDeformTimeline*>(base);
    SpineSlot* slot = ActiveSlot(skeleton, timeline->slotIndex);
    if (!slot || !slot->attachment || !SpineAttachment_IsVertexAttachment(slot->attachment)) return;
    auto* vertexAttachment = static_cast<SpineVertexAttachment*>(slot->attachment);
    // Keys hold raw vertex floats for one particular mesh, so they are skipped while the slot
    // shows an attachment with a different deform source.
    if (vertexAttachment->deformSource != timeline->attachment) return;
    const int32_t n = timeline->vertexCount;
    // For a weighted mesh the keyed floats are offsets with 0 as their neutral value. For an
    // unweighted mesh they are positions, and the setup vertices are the neutral value. Every
    // blend below depends on this difference.
    const bool weighted = vertexAttachment->bones != nullptr;
    // Unweighted keys blend with the setup vertices: they must all exist.
    if (n <= 0 || (!weighted && vertexAttachment->vertexDataCount < n)) return;
    const float* setup = vertexAttachment->vertices;
    // A buffer with enough capacity is reused, so repeated applies of the same timeline do not
    // allocate.
    if (slot->deformFloatCount < n && slot->deformFloatCapacity < n) {
        Spine_Free(slot->deform);
        slot->deform = SPINE_MALLOC(float, static_cast<size_t>(n));
        slot->deformFloatCapacity = n;
    }
    // A count of 0 means the slot holds no deform, so the buffer's contents mean nothing. The
    // setup blend writes the floats without reading them, which the other blends would do.
    if (slot->deformFloatCount == 0) blend = SPINE_MIX_SETUP;
    float* deform = slot->deform;
    const float* frames = timeline->frames;
    if (time < frames[0]) {
        // A full-alpha first blend would land exactly on the setup shape, so both cases just mark
        // the slot as having no deform.
        if (blend == SPINE_MIX_SETUP || (blend == SPINE_MIX_FIRST && alpha == 1)) {
            slot->deformFloatCount = 0;
        } else if (blend == SPINE_MIX_FIRST) {
            slot->deformFloatCount = n;
            // Weighted offsets shrink toward 0 and unweighted positions move toward setup. At
            // alpha 0.25, a weighted offset of 10 becomes 7.5.
            if (weighted)
                for (int32_t i = 0; i < n; ++i) deform[i] *= 1 - alpha;
            else
                for (int32_t i = 0; i < n; ++i) deform[i] += (setup[i] - deform[i]) * alpha;
        }
        return;
    }
    const int32_t last = timeline->frameCount - 1;
    const float* const* arrays = timeline->frameVertexArrays;
    // Gives keyed float i at the current time. A null next means there is nothing to interpolate
    // toward, so the previous key is used as it stands.
    const auto key = [&](int32_t i, const float* prev, const float* next, float percent) {
        return next ? prev[i] + (next[i] - prev[i]) * percent : prev[i];
    };
    const float* prev;
    const float* next = nullptr;
    float percent = 0;
    // From the last key on, its vertices are held. This branch also keeps frame + 1 inside the
    // arrays in the other one.
    if (time >= frames[last]) {
        prev = arrays[last];
    } else {
        const int32_t frame = SpineTimeline_Search(timeline, time);
        prev = arrays[frame];
        next = arrays[frame + 1];
        percent = DeformPercent(timeline, frame, time);
        // A key may have been stored without vertices. If either neighbour has none, the slot's
        // deform stays as it was.
        if (!next) return;
    }
    if (!prev) return;
    // Set only after the null checks, so that an early return does not claim floats that were
    // never written.
    slot->deformFloatCount = n;
    if (alpha == 1) {
        // Add stacks the key's distance from its neutral value onto the current deform. With setup
        // 10, key 14 and current 12, an unweighted float becomes 16.
        if (blend == SPINE_MIX_ADD) {
            for (int32_t i = 0; i < n; ++i) deform[i] += key(i, prev, next, percent) - (weighted ? 0 : setup[i]);
        } else {
            for (int32_t i = 0; i < n; ++i) deform[i] = key(i, prev, next, percent);
        }
        return;
    }
    switch (blend) {
        // Starts from the neutral value and ignores the current deform: setup 10, key 14 and alpha
        // 0.5 give 12.
        case SPINE_MIX_SETUP:
            for (int32_t i = 0; i < n; ++i) {
                const float s = weighted ? 0 : setup[i];
                deform[i] = s + (key(i, prev, next, percent) - s) * alpha;
            }
            break;
        // Moves from the current deform toward the key: current 12, key 14 and alpha 0.5 give 13.
        case SPINE_MIX_FIRST:
        case SPINE_MIX_REPLACE:
            for (int32_t i = 0; i < n; ++i) deform[i] += (key(i, prev, next, percent) - deform[i]) * alpha;
            break;
        // The full-alpha add scaled by alpha: setup 10, key 14, current 12 and alpha 0.5 give 14.
        case SPINE_MIX_ADD:
            for (int32_t i = 0; i < n; ++i) deform[i] += (key(i, prev, next, percent) - (weighted ? 0 : setup[i])) * alpha;
            break;
    }
}

// Frees the vertex copies and then the array that holds them; the other order would lose the
// pointers. The keyed attachment is not owned and is left alone.
void DisposeDeform(SpineTimeline* base) {
    auto* timeline = static_cast<SpineDeformTimeline*>(base);
    for (int32_t i = 0; i < timeline->frameCount; ++i) Spine_Free(timeline->frameVertexArrays[i]);
    Spine_Free(timeline->frameVertexArrays);
}

// ---- attachment, event, draw order ------------------------------------------------------

void SetAttachmentByName(SpineSkeleton* skeleton, SpineSlot* slot, const char* name) {
    // Names are resolved against the skeleton and slot each time a key is applied, not when it is
    // stored. A null name clears the slot's attachment.
    SpineSlot_SetAttachment(slot, name ? SpineSkeleton_GetAttachment(skeleton, slot->data->index, name) : nullptr);
}

void ApplyAttachment(SpineTimeline* base, SpineSkeleton* skeleton, float, float time, SpineEventBuffer*, float,
                     SpineMixBlend blend, SpineMixDirection direction) {
    auto* timeline = static_cast<SpineAttachmentTimeline*>(base);
    SpineSlot* slot = ActiveSlot(skeleton, timeline->slotIndex);
    if (!slot) return;
    // An attachment cannot be partly mixed, so alpha is ignored. While mixing out, the keys are
    // not read at all, and only the setup blend restores the setup attachment.
    if (direction == SPINE_MIX_OUT) {
        if (blend == SPINE_MIX_SETUP) SetAttachmentByName(skeleton, slot, slot->data->setupAttachment);
        return;
    }
    if (time < timeline->frames[0]) {
        if (blend == SPINE_MIX_SETUP || blend == SPINE_MIX_FIRST)
            SetAttachmentByName(skeleton, slot, slot->data->setupAttachment);
        return;
    }
    // The key found by the search holds until the next one, with no interpolation.
    SetAttachmentByName(skeleton, slot, timeline->frameAttachmentNames[SpineTimeline_Search(timeline, time)]);
}

// Frees each frame's name copy before the array that holds them.
void DisposeAttachment(SpineTimeline* base) {
    auto* timeline = static_cast<SpineAttachmentTimeline*>(base);
    for (int32_t i = 0; i < timeline->frameCount; ++i) Spine_Free(timeline->frameAttachmentNames[i]);
    Spine_Free(timeline->frameAttachmentNames);
}

void ApplyEvent(SpineTimeline* base, SpineSkeleton* skeleton, float lastTime, float time, SpineEventBuffer* events,
                float alpha, SpineMixBlend blend, SpineMixDirection direction) {
    auto* timeline = static_cast<SpineEventTimeline*>(base);
    // Events go only into the buffer and leave the skeleton unchanged, so without a buffer there
    // is nothing to do.
    if (!events) return;
    const float* frames = timeline->frames;
    const int32_t count = timeline->frameCount;
    // With keys at 0.2 and 0.9, going from 0.8 to 0.3 fires 0.9 and then 0.2. The nested call gets
    // an end time far beyond normal key times, so it runs to the last key and does not take this
    // branch again.
    if (lastTime > time) {
        // Looped: the rest of the old pass first, then the new pass from the start.
        ApplyEvent(base, skeleton, lastTime, 2147483648.0f, events, alpha, blend, direction);
        // Placed below zero so that a key at time 0 fires again at the start of the new pass.
        lastTime = -1;
    } else if (lastTime >= frames[count - 1]) {
        // The last key was already reached by an earlier call, so nothing is left to fire.
        return;
    }
    if (time < frames[0]) return;
    // Fires keys after lastTime up to and including time, so calls that meet end to end do not
    // repeat a key. With keys at 0, 0.5 and 1, going from 0.5 to 1 fires only the last. A first
    // call must pass a lastTime below the first key, or a key exactly at that time is skipped.
    int32_t i = lastTime < frames[0] ? 0 : SpineTimeline_Search(timeline, lastTime) + 1;
    for (; i < count && frames[i] <= time; ++i)
        if (timeline->events[i]) SpineEventBuffer_Add(events, timeline->events[i]);
}

// The timeline owns its events, so each is disposed before the array. Frames that were never set
// still hold null.
void DisposeEvent(SpineTimeline* base) {
    auto* timeline = static_cast<SpineEventTimeline*>(base);
    for (int32_t i = 0; i < timeline->frameCount; ++i) SpineEvent_Dispose(timeline->events[i]);
    Spine_Free(timeline->events);
}

// The setup draw order is simply the order of the slots array.
void ResetDrawOrder(SpineSkeleton* skeleton) {
    for (int32_t i = 0; i < skeleton->slotCount; ++i) skeleton->drawOrder[i] = skeleton->slots[i];
}

void ApplyDrawOrder(SpineTimeline* base, SpineSkeleton* skeleton, float, float time, SpineEventBuffer*, float,
                    SpineMixBlend blend, SpineMixDirection direction) {
    auto* timeline = static_cast<SpineDrawOrderTimeline*>(base);
    // Like attachments, draw order switches at once and takes no alpha. Mixing out restores the
    // setup order for the setup blend and otherwise changes nothing.
    if (direction == SPINE_MIX_OUT) {
        if (blend == SPINE_MIX_SETUP) ResetDrawOrder(skeleton);
        return;
    }
    if (time < timeline->frames[0]) {
        if (blend == SPINE_MIX_SETUP || blend == SPINE_MIX_FIRST) ResetDrawOrder(skeleton);
        return;
    }
    const int32_t* order = timeline->frameDrawOrders[SpineTimeline_Search(timeline, time)];
    // A null entry is a real key meaning the setup order, and also what a frame holds if it was
    // never set.
    if (!order) {
        ResetDrawOrder(skeleton);
        return;
    }
    // The key holds timeline->slotCount entries and the skeleton has its own slot count; the
    // smaller one keeps both arrays in range. Positions past it keep their current slot.
    const int32_t count = timeline->slotCount < skeleton->slotCount ? timeline->slotCount : skeleton->slotCount;
    // Entry i names the slot drawn at position i, so {2, 0, 1} draws slots[2] first.
    for (int32_t i = 0; i < count; ++i)
        if (order[i] >= 0 && order[i] < skeleton->slotCount) skeleton->drawOrder[i] = skeleton->slots[order[i]];
}

// Frees each frame's index copy before the array that holds them; null entries stand for the setup
// order.
void DisposeDrawOrder(SpineTimeline* base) {
    auto* timeline = static_cast<SpineDrawOrderTimeline*>(base);
    for (int32_t i = 0; i < timeline->frameCount; ++i) Spine_Free(timeline->frameDrawOrders[i]);
    Spine_Free(timeline->frameDrawOrders);
}

// A negative index is not rejected here: the cast turns -1 into 4294967295.
uint64_t Id(uint32_t kind, int32_t index) { return SpineProperty_Id(kind, static_cast<uint32_t>(index)); }

}  // namespace

// ---- creation ---------------------------------------------------------------------------

SpineSlotCurveTimeline* SpineSlotCurveTimeline_Create(SpineTimelineType type, int32_t frameCount,
                                                      int32_t bezierCount, int32_t slotIndex) {
    // The Apply functions read frames[0] without checking, so a timeline must have at least one
    // frame.
    if (frameCount < 1) return nullptr;
    // Candidate ids for every slot colour kind. The switch moves the ones a type needs to the
    // front, and only the first idCount are passed on.
    uint64_t ids[3] = {Id(SPINE_PROPERTY_RGB, slotIndex), Id(SPINE_PROPERTY_ALPHA, slotIndex),
                       Id(SPINE_PROPERTY_RGB2, slotIndex)};
    int32_t stride, idCount = 1;
    SpineTimelineApply apply;
    // The stride is one float for time plus the keyed values: RGBA is 1 + 4 and RGBA2 is 1 + 7. It
    // must agree with the SetFrame function and with the number of values the Apply function
    // reads.
    switch (type) {
        case SPINE_TIMELINE_RGBA: stride = 5, idCount = 2, apply = ApplyRGBA; break;
        case SPINE_TIMELINE_RGB: stride = 4, apply = ApplyRGB; break;
        case SPINE_TIMELINE_ALPHA: stride = 2, ids[0] = ids[1], apply = ApplyAlpha; break;
        case SPINE_TIMELINE_RGBA2: stride = 8, idCount = 3, apply = ApplyRGBA2; break;
        // Skips the alpha id, since this kind leaves the light alpha alone.
        case SPINE_TIMELINE_RGB2: stride = 7, idCount = 2, ids[1] = ids[2], apply = ApplyRGB2; break;
        default: return nullptr;
    }
    SpineSlotCurveTimeline* timeline = SPINE_NEW(SpineSlotCurveTimeline);
    SpineCurveTimeline_Init(timeline, type, frameCount, stride, bezierCount, ids, idCount, apply);
    timeline->slotIndex = slotIndex;
    return timeline;
}

// The stride doubles as a type check. The slot colour kinds all have different strides, so a call
// on the wrong kind is ignored and does not write a misaligned frame.
void SpineRGBATimeline_SetFrame(SpineSlotCurveTimeline* timeline, int32_t frame, float time, float r, float g, float b,
                                float a) {
    const float values[4] = {r, g, b, a};
    if (timeline->frameStride == 5) SpineTimeline_SetFrameValues(timeline, frame, time, values);
}

void SpineRGBTimeline_SetFrame(SpineSlotCurveTimeline* timeline, int32_t frame, float time, float r, float g,
                               float b) {
    const float values[3] = {r, g, b};
    if (timeline->frameStride == 4) SpineTimeline_SetFrameValues(timeline, frame, time, values);
}

// Stores the light colour with alpha and then the dark colour, which is the layout ApplyTwoColour
// works in.
void SpineRGBA2Timeline_SetFrame(SpineSlotCurveTimeline* timeline, int32_t frame, float time, float r, float g,
                                 float b, float a, float r2, float g2, float b2) {
    const float values[7] = {r, g, b, a, r2, g2, b2};
    if (timeline->frameStride == 8) SpineTimeline_SetFrameValues(timeline, frame, time, values);
}

// Has no light alpha, so the dark channels follow straight after light blue; ApplyTwoColour moves
// them into place when reading.
void SpineRGB2Timeline_SetFrame(SpineSlotCurveTimeline* timeline, int32_t frame, float time, float r, float g,
                                float b, float r2, float g2, float b2) {
    const float values[6] = {r, g, b, r2, g2, b2};
    if (timeline->frameStride == 7) SpineTimeline_SetFrameValues(timeline, frame, time, values);
}

SpineConstraintTimeline* SpineConstraintTimeline_Create(SpineTimelineType type, int32_t frameCount,
                                                        int32_t bezierCount, int32_t constraintIndex) {
    if (frameCount < 1) return nullptr;
    uint32_t kind;
    int32_t stride;
    SpineTimelineApply apply;
    // An IK stride of 6 covers time, mix, softness and three switches. Path position and spacing
    // share a stride of 2 but have separate property kinds, so one skeleton can be keyed on both
    // independently.
    switch (type) {
        case SPINE_TIMELINE_IK: kind = SPINE_PROPERTY_IK_CONSTRAINT, stride = 6, apply = ApplyIk; break;
        case SPINE_TIMELINE_TRANSFORM:
            kind = SPINE_PROPERTY_TRANSFORM_CONSTRAINT, stride = 7, apply = ApplyTransform;
            break;
        case SPINE_TIMELINE_PATH_POSITION: kind = SPINE_PROPERTY_PATH_POSITION, stride = 2, apply = ApplyPath; break;
        case SPINE_TIMELINE_PATH_SPACING: kind = SPINE_PROPERTY_PATH_SPACING, stride = 2, apply = ApplyPath; break;
        case SPINE_TIMELINE_PATH_MIX: kind = SPINE_PROPERTY_PATH_MIX, stride = 4, apply = ApplyPath; break;
        default: return nullptr;
    }
    const uint64_t id = Id(kind, constraintIndex);
    SpineConstraintTimeline* timeline = SPINE_NEW(SpineConstraintTimeline);
    SpineCurveTimeline_Init(timeline, type, frameCount, stride, bezierCount, &id, 1, apply);
    timeline->constraintIndex = constraintIndex;
    return timeline;
}

// The switches are stored as floats to share the frame array with the mixes. ApplyIk casts the
// bend sign back to an integer and treats any non-zero flag as true.
void SpineIkTimeline_SetFrame(SpineConstraintTimeline* timeline, int32_t frame, float time, float mix, float softness,
                              int32_t bendSign, bool compress, bool stretch) {
    const float values[5] = {mix, softness, static_cast<float>(bendSign), compress ? 1.0f : 0.0f,
                             stretch ? 1.0f : 0.0f};
    if (timeline->frameStride == 6) SpineTimeline_SetFrameValues(timeline, frame, time, values);
}

// The order of the values is what ApplyTransform relies on to match them to the constraint's
// fields.
void SpineTransformTimeline_SetFrame(SpineConstraintTimeline* timeline, int32_t frame, float time, float mixRotate,
                                     float mixX, float mixY, float mixScaleX, float mixScaleY, float mixShearY) {
    const float values[6] = {mixRotate, mixX, mixY, mixScaleX, mixScaleY, mixShearY};
    if (timeline->frameStride == 7) SpineTimeline_SetFrameValues(timeline, frame, time, values);
}

// A stride of 4 belongs only to path mix among the constraint kinds, so calls on position or
// spacing timelines are ignored.
void SpinePathMixTimeline_SetFrame(SpineConstraintTimeline* timeline, int32_t frame, float time, float mixRotate,
                                   float mixX, float mixY) {
    const float values[3] = {mixRotate, mixX, mixY};
    if (timeline->frameStride == 4) SpineTimeline_SetFrameValues(timeline, frame, time, values);
}

SpineDeformTimeline* SpineDeformTimeline_Create(int32_t frameCount, int32_t vertexCount, int32_t bezierCount,
                                                int32_t slotIndex, SpineVertexAttachment* attachment) {
    if (frameCount < 1) return nullptr;
    const int32_t attachmentId = attachment ? attachment->id : 0;
    // The slot index goes above the low 16 bits and the attachment id is added below: slot 3 with
    // attachment 5 gives 196613. Pairs stay distinct while attachment ids are below 65536.
    const uint64_t id = Id(SPINE_PROPERTY_DEFORM, (slotIndex << 16) + attachmentId);
    SpineDeformTimeline* timeline = SPINE_NEW(SpineDeformTimeline);
    // The stride is 1 because the frames hold only times; the vertices are kept in a separate
    // array per frame.
    SpineCurveTimeline_Init(timeline, SPINE_TIMELINE_DEFORM, frameCount, 1, bezierCount, &id, 1, ApplyDeform);
    // Deform curves measure progress from 0 to 1 between two vertex arrays, not a curve between
    // two keyed numbers, so this kind installs its own sampler.
    timeline->setBezier = SpineDeformTimeline_SetBezier;
    timeline->dispose = DisposeDeform;
    timeline->vertexCount = vertexCount < 0 ? 0 : vertexCount;
    // Zeroed so that a frame not yet set reads as null, which ApplyDeform skips.
    timeline->frameVertexArrays = SPINE_CALLOC(float*, static_cast<size_t>(frameCount));
    timeline->slotIndex = slotIndex;
    timeline->attachment = attachment;
    return timeline;
}

void SpineDeformTimeline_SetFrame(SpineDeformTimeline* timeline, int32_t frame, float time, const float* vertices) {
    if (frame < 0 || frame >= timeline->frameCount) return;
    timeline->frames[frame] = time;
    // Frees the copy from an earlier call, so a frame can be set again without leaking. The
    // pointer is cleared next, because a null vertices returns before a new copy is stored.
    Spine_Free(timeline->frameVertexArrays[frame]);
    timeline->frameVertexArrays[frame] = nullptr;
    if (!vertices) return;
    float* copy = SPINE_MALLOC(float, static_cast<size_t>(timeline->vertexCount));
    // The caller must supply at least vertexCount floats, as the length is not checked.
    memcpy(copy, vertices, sizeof(float) * static_cast<size_t>(timeline->vertexCount));
    timeline->frameVertexArrays[frame] = copy;
}

void SpineDeformTimeline_SetBezier(SpineTimeline* base, int32_t bezier, int32_t frame, int32_t value, float time1,
                                   float, float cx1, float cy1, float cx2, float cy2, float time2, float) {
    auto* timeline = static_cast<SpineCurveTimeline*>(base);
    // The curve array starts with one entry per frame, followed by 18 floats (nine time and
    // percentage pairs) for each Bezier.
    int32_t i = timeline->frameCount + 18 * bezier;
    if (bezier < 0 || frame < 0 || frame >= timeline->frameCount || i + 18 > timeline->curveCount) return;
    float* curves = timeline->curves;
    // Links the frame to its samples. Adding 2 keeps the entry clear of the stepped value 1;
    // DeformPercent subtracts it again.
    if (value == 0) curves[frame] = static_cast<float>(i + 2);
    // Sets up forward differences that step through the cubic in tenths, so the loop needs only
    // additions. The y terms have fixed ends of 0 and 1, which is why the two value arguments are
    // unused. For times 0 to 1 with control points at one third and two thirds on both axes, the
    // samples are (0.1, 0.1), (0.2, 0.2) and so on.
    const float tmpx = static_cast<float>((time1 - cx1 * 2 + cx2) * 0.03);
    const float tmpy = static_cast<float>(cy2 * 0.03 - cy1 * 0.06);
    const float dddx = static_cast<float>(((cx1 - cx2) * 3 - time1 + time2) * 0.006);
    const float dddy = static_cast<float>((cy1 - cy2 + 0.33333333) * 0.018);
    float ddx = tmpx * 2 + dddx, ddy = tmpy * 2 + dddy;
    float dx = static_cast<float>((cx1 - time1) * 0.3 + tmpx + dddx * 0.16666667);
    float dy = static_cast<float>(cy1 * 0.3 + tmpy + dddy * 0.16666667);
    float x = time1 + dx, y = dy;
    // Writes the nine inner points from 0.1 to 0.9. Each difference must be added to the one below
    // it before it is updated itself, or the points drift off the curve.
    for (int32_t n = i + 18; i < n; i += 2) {
        curves[i] = x;
        curves[i + 1] = y;
        dx += ddx;
        dy += ddy;
        ddx += dddx;
        ddy += dddy;
        x += dx;
        y += dy;
    }
}

SpineAttachmentTimeline* SpineAttachmentTimeline_Create(int32_t frameCount, int32_t slotIndex) {
    if (frameCount < 1) return nullptr;
    const uint64_t id = Id(SPINE_PROPERTY_ATTACHMENT, slotIndex);
    SpineAttachmentTimeline* timeline = SPINE_NEW(SpineAttachmentTimeline);
    // Uses the plain timeline setup, not the curve one, because attachment names switch and never
    // interpolate.
    SpineTimeline_Init(timeline, SPINE_TIMELINE_ATTACHMENT, frameCount, 1, &id, 1, ApplyAttachment);
    timeline->dispose = DisposeAttachment;
    timeline->slotIndex = slotIndex;
    // Zeroed, so a frame that is never set acts as a key that removes the attachment.
    timeline->frameAttachmentNames = SPINE_CALLOC(char*, static_cast<size_t>(frameCount));
    return timeline;
}

void SpineAttachmentTimeline_SetFrame(SpineAttachmentTimeline* timeline, int32_t frame, float time, const char* name) {
    if (frame < 0 || frame >= timeline->frameCount) return;
    timeline->frames[frame] = time;
    // Releases the name from an earlier call before a new copy takes its place; the caller keeps
    // its own string.
    Spine_Free(timeline->frameAttachmentNames[frame]);
    timeline->frameAttachmentNames[frame] = SPINE_COPY_TEXT(name);
}

SpineEventTimeline* SpineEventTimeline_Create(int32_t frameCount) {
    if (frameCount < 1) return nullptr;
    // Events belong to the skeleton as a whole, so the index is fixed at 0 and every event
    // timeline carries the same property id.
    const uint64_t id = Id(SPINE_PROPERTY_EVENT, 0);
    SpineEventTimeline* timeline = SPINE_NEW(SpineEventTimeline);
    SpineTimeline_Init(timeline, SPINE_TIMELINE_EVENT, frameCount, 1, &id, 1, ApplyEvent);
    timeline->dispose = DisposeEvent;
    timeline->events = SPINE_CALLOC(SpineEvent*, static_cast<size_t>(frameCount));
    return timeline;
}

void SpineEventTimeline_SetFrame(SpineEventTimeline* timeline, int32_t frame, SpineEvent* event) {
    if (frame < 0 || frame >= timeline->frameCount) return;
    // A null event gives the frame time 0, and ApplyEvent passes over it when firing.
    timeline->frames[frame] = event ? event->time : 0;
    // The comparison keeps an event alive when it is set again on its own frame. An event must not
    // be given to two frames, because DisposeEvent disposes every entry.
    if (timeline->events[frame] != event) SpineEvent_Dispose(timeline->events[frame]);
    timeline->events[frame] = event;
}

SpineDrawOrderTimeline* SpineDrawOrderTimeline_Create(int32_t frameCount, int32_t slotCount) {
    if (frameCount < 1) return nullptr;
    // There is one draw order per skeleton, so the id uses a fixed index of 0.
    const uint64_t id = Id(SPINE_PROPERTY_DRAW_ORDER, 0);
    SpineDrawOrderTimeline* timeline = SPINE_NEW(SpineDrawOrderTimeline);
    SpineTimeline_Init(timeline, SPINE_TIMELINE_DRAW_ORDER, frameCount, 1, &id, 1, ApplyDrawOrder);
    timeline->dispose = DisposeDrawOrder;
    timeline->frameDrawOrders = SPINE_CALLOC(int32_t*, static_cast<size_t>(frameCount));
    // A negative count becomes 0, which makes ApplyDrawOrder's copy loop do nothing for stored
    // keys.
    timeline->slotCount = slotCount < 0 ? 0 : slotCount;
    return timeline;
}

void SpineDrawOrderTimeline_SetFrame(SpineDrawOrderTimeline* timeline, int32_t frame, float time,
                                     const int32_t* drawOrder) {
    if (frame < 0 || frame >= timeline->frameCount) return;
    timeline->frames[frame] = time;
    Spine_Free(timeline->frameDrawOrders[frame]);
    // Cleared before the null test, so that passing null turns an already set frame back into a
    // setup-order key.
    timeline->frameDrawOrders[frame] = nullptr;
    if (!drawOrder) return;
    int32_t* copy = SPINE_MALLOC(int32_t, static_cast<size_t>(timeline->slotCount));
    // The caller must supply slotCount indices. Their values are not checked here; ApplyDrawOrder
    // skips those outside the skeleton's slots.
    memcpy(copy, drawOrder, sizeof(int32_t) * static_cast<size_t>(timeline->slotCount));
    timeline->frameDrawOrders[frame] = copy;
}
