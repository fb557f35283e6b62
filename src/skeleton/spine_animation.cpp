/*
 * Turns keyed frames into bone values at a given time, and owns the tables this needs. The Init
 * functions size a timeline's tables once, the setters fill them frame by frame, and applying then
 * calls the function stored in the record. For bones that function finds the frame with
 * SpineTimeline_Search, interpolates with SpineCurveTimeline_CurveValue and mixes the result into
 * the bone. An animation owns its timelines and keeps a flat list of their property ids, built
 * once when it is created, so the timeline array must be complete by then.
 */
#include "skeleton/spine_animation.h"

#include <cmath>
#include <cstring>

#include "skeleton/spine_alloc.h"
#include "skeleton/spine_arrays.h"
#include "skeleton/spine_skeleton.h"
#include "skeleton/spine_skeleton_data.h"

// ---- event buffer -----------------------------------------------------------------------

SpineEventBuffer* SpineEventBuffer_Create(int32_t capacity) {
    // The doubling in SpineEventBuffer_Add needs a start of at least 1: a capacity of 0 would stay
    // 0 and the next write would fall outside the block.
    if (capacity < 1) capacity = 1;
    SpineEventBuffer* buffer = SPINE_NEW(SpineEventBuffer);
    buffer->capacity = capacity;
    buffer->items = SPINE_CALLOC(SpineEvent*, static_cast<size_t>(capacity));
    return buffer;
}

void SpineEventBuffer_Dispose(SpineEventBuffer* buffer) {
    if (!buffer) return;
    Spine_Free(buffer->items);
    Spine_Free(buffer);
}

void SpineEventBuffer_Add(SpineEventBuffer* buffer, SpineEvent* event) {
    if (buffer->count == buffer->capacity) {
        // A buffer made with capacity 1 grows to 2, 4, 8 and so on. The items block may move, so a
        // pointer to it must not be kept across an add.
        buffer->capacity *= 2;
        buffer->items = SPINE_REALLOC(SpineEvent*, buffer->items, static_cast<size_t>(buffer->capacity));
    }
    buffer->items[buffer->count++] = event;
}

// ---- timelines --------------------------------------------------------------------------

void SpineTimeline_Init(SpineTimeline* timeline, SpineTimelineType type, int32_t frameCount, int32_t frameStride,
                        const uint64_t* ids, int32_t idCount, SpineTimelineApply apply) {
    // dispose and setBezier are not set here. They stay null only because SPINE_NEW zero-fills the
    // record, so a record from SPINE_MALLOC must not be passed in.
    timeline->apply = apply;
    timeline->type = type;
    timeline->frameCount = frameCount;
    timeline->frameStride = frameStride;
    timeline->frames = SPINE_CALLOC(float, static_cast<size_t>(frameCount) * static_cast<size_t>(frameStride));
    timeline->keyIdCount = idCount;
    // keyIds has three places, so idCount must not exceed 3.
    for (int32_t i = 0; i < idCount; ++i) timeline->keyIds[i] = ids[i];
}

void SpineCurveTimeline_Init(SpineCurveTimeline* timeline, SpineTimelineType type, int32_t frameCount,
                             int32_t frameStride, int32_t bezierCount, const uint64_t* ids, int32_t idCount,
                             SpineTimelineApply apply) {
    SpineTimeline_Init(timeline, type, frameCount, frameStride, ids, idCount, apply);
    if (bezierCount < 0) bezierCount = 0;
    timeline->setBezier = SpineCurveTimeline_SetBezier;
    // Each Bezier takes nine x, y pairs. With 4 frames and 2 Beziers the table has 4 + 36 = 40
    // floats, and the samples start at 4 and at 22.
    timeline->curveCount = frameCount + bezierCount * 18;
    timeline->curves = SPINE_CALLOC(float, static_cast<size_t>(timeline->curveCount));
    // The last frame has no next key to interpolate towards. The other frames keep the zero of the
    // fresh table, which means linear.
    if (frameCount > 0) timeline->curves[frameCount - 1] = 1;
}

namespace {
// Decides whether SpineTimeline_Dispose may cast the record to SpineCurveTimeline. A new kind
// without a curve table must be added here, or its dispose would read a curves pointer that the
// record does not have.
bool IsCurveKind(SpineTimelineType type) {
    return type != SPINE_TIMELINE_ATTACHMENT && type != SPINE_TIMELINE_EVENT && type != SPINE_TIMELINE_DRAW_ORDER;
}
}  // namespace

void SpineTimeline_Apply(SpineTimeline* timeline, SpineSkeleton* skeleton, float lastTime, float time,
                         SpineEventBuffer* events, float alpha, SpineMixBlend blend, SpineMixDirection direction) {
    // This guard lets ApplyBoneTimeline read frames[0] without a check of its own.
    if (timeline->frameCount < 1) return;
    timeline->apply(timeline, skeleton, lastTime, time, events, alpha, blend, direction);
}

void SpineTimeline_SetCurve(SpineTimeline* timeline, int32_t bezier, int32_t frame, int32_t value, float time1,
                            float value1, float cx1, float cy1, float cx2, float cy2, float time2, float value2) {
    if (timeline->setBezier)
        timeline->setBezier(timeline, bezier, frame, value, time1, value1, cx1, cy1, cx2, cy2, time2, value2);
}

float SpineTimeline_LastFrameTime(const SpineTimeline* timeline) {
    if (timeline->frameCount < 1) return 0;
    // Frames lie one after another with the time first, so with 3 frames of stride 2 the last time
    // is at index 4.
    return timeline->frames[(timeline->frameCount - 1) * timeline->frameStride];
}

void SpineTimeline_Dispose(SpineTimeline* timeline) {
    if (!timeline) return;
    // The kind's own release runs while the record and its tables still exist. It must leave
    // frames and curves alone, because they are freed just below.
    if (timeline->dispose) timeline->dispose(timeline);
    if (IsCurveKind(timeline->type)) Spine_Free(static_cast<SpineCurveTimeline*>(timeline)->curves);
    Spine_Free(timeline->frames);
    Spine_Free(timeline);
}

int32_t SpineTimeline_Search(const SpineTimeline* timeline, float time) {
    // Linear from the start: the first frame whose time is greater than t
    // ends the scan, so the result is the same for unsorted hand-made frames.
    const int32_t stride = timeline->frameStride;
    const float* frames = timeline->frames;
    // Frame 0 is never tested, so a time before it also gives 0, and callers compare with
    // frames[0] first. With key times 0, 1 and 2, time 1 gives frame 1 and time 5 gives frame 2.
    for (int32_t f = 1; f < timeline->frameCount; ++f)
        if (frames[f * stride] > time) return f - 1;
    return timeline->frameCount - 1;
}

void SpineCurveTimeline_SetStepped(SpineCurveTimeline* timeline, int32_t frame) {
    // On a Bezier frame this only replaces the reference to the samples; they stay in the table,
    // unread.
    if (frame >= 0 && frame < timeline->frameCount) timeline->curves[frame] = 1;
}

float SpineCurveTimeline_GetCurveType(const SpineCurveTimeline* timeline, int32_t frame) {
    // There is no range check here, so frame must be from 0 to frameCount - 1.
    return timeline->curves[frame];
}

void SpineTimeline_SetFrameValues(SpineTimeline* timeline, int32_t frame, float time, const float* values) {
    if (frame < 0 || frame >= timeline->frameCount) return;
    // The product is taken in size_t, so a large table does not overflow 32 bits. values must hold
    // frameStride - 1 floats, since the time is passed separately.
    float* out = timeline->frames + static_cast<size_t>(frame) * timeline->frameStride;
    out[0] = time;
    for (int32_t i = 1; i < timeline->frameStride; ++i) out[i] = values[i - 1];
}

void SpineCurveTimeline_SetFrameValue(SpineCurveTimeline* timeline, int32_t frame, float time, float value) {
    // Only one float stands behind &value, so a wider stride would read past it; such timelines
    // are left unchanged.
    if (timeline->frameStride == 2) SpineTimeline_SetFrameValues(timeline, frame, time, &value);
}

void SpineCurveTimeline_SetFramePair(SpineCurveTimeline* timeline, int32_t frame, float time, float value1,
                                     float value2) {
    const float values[2] = {value1, value2};
    if (timeline->frameStride == 3) SpineTimeline_SetFrameValues(timeline, frame, time, values);
}

void SpineCurveTimeline_SetBezier(SpineTimeline* base, int32_t bezier, int32_t frame, int32_t value, float time1,
                                  float value1, float cx1, float cy1, float cx2, float cy2, float time2, float value2) {
    auto* timeline = static_cast<SpineCurveTimeline*>(base);
    int32_t i = timeline->frameCount + 18 * bezier;
    // The whole block of 18 floats must fit in the table, so a timeline made with too few Beziers
    // ignores the extra ones.
    if (bezier < 0 || frame < 0 || frame >= timeline->frameCount || i + 18 > timeline->curveCount) return;
    float* curves = timeline->curves;
    // The start index is stored with 2 added, which keeps 0 and 1 free for linear and stepped.
    // Only the first value's start is stored; CurveValue finds the next value 18 floats further
    // on, so the Beziers of one frame need consecutive indices. With 4 frames, Bezier 0 stores 6,
    // and the second value is read from 22, where Bezier 1 begins.
    if (value == 0) curves[frame] = static_cast<float>(i + 2);
    // Each product with a double constant is taken in double and stored in
    // single precision; the rest is single precision.
    const float tmpx = static_cast<float>((time1 - cx1 * 2 + cx2) * 0.03);
    // The factors 0.3, 0.03 and 0.006 belong to a curve parameter step of 0.1, so the nine samples
    // lie at 0.1 to 0.9. The end points are not stored because the key frames hold them. With
    // time1 0, cx1 1/3, cx2 2/3 and time2 1, the higher differences vanish and x advances by 0.1.
    const float tmpy = static_cast<float>((value1 - cy1 * 2 + cy2) * 0.03);
    const float dddx = static_cast<float>(((cx1 - cx2) * 3 - time1 + time2) * 0.006);
    const float dddy = static_cast<float>(((cy1 - cy2) * 3 - value1 + value2) * 0.006);
    float ddx = tmpx * 2 + dddx, ddy = tmpy * 2 + dddy;
    float dx = static_cast<float>((cx1 - time1) * 0.3 + tmpx + dddx * 0.16666667);
    float dy = static_cast<float>((cy1 - value1) * 0.3 + tmpy + dddy * 0.16666667);
    float x = time1 + dx, y = value1 + dy;
    for (int32_t n = i + 18; i < n; i += 2) {
        curves[i] = x;
        curves[i + 1] = y;
        // The order matters: the first difference takes the old second difference before that one
        // is advanced, and the position moves last. Swapping the steps would bring the third
        // difference in one sample early and bend the curve.
        dx += ddx;
        dy += ddy;
        ddx += dddx;
        ddy += dddy;
        x += dx;
        y += dy;
    }
}

float SpineCurveTimeline_CurveValue(const SpineCurveTimeline* timeline, int32_t frame, int32_t k, float time) {
    const int32_t stride = timeline->frameStride;
    const float* frames = timeline->frames;
    const int32_t fi = frame * stride;
    // The last frame has no segment after it: it holds.
    if (frame >= timeline->frameCount - 1) return frames[fi + k];
    const float type = timeline->curves[frame];
    if (type == 1) return frames[fi + k];
    const float* curves = timeline->curves;
    const auto lerp = [time](float x0, float y0, float x1, float y1) { return y0 + (time - x0) / (x1 - x0) * (y1 - y0); };
    if (type >= 2) {
        // Undoes the offset of 2 and moves on 18 floats for each value after the first; k starts
        // at 1 because offset 0 is the time.
        const int64_t i = static_cast<int64_t>(type - 2) + 18 * static_cast<int64_t>(k - 1);
        // Keeps a bad curve type from reading outside the table or taking the type entries for
        // samples.
        if (i >= timeline->frameCount && i + 18 <= timeline->curveCount) {
            // Before the first sample the line starts at the key itself, since the table leaves
            // out the end points.
            if (curves[i] > time) return lerp(frames[fi], frames[fi + k], curves[i], curves[i + 1]);
            for (int64_t j = i + 2; j <= i + 16; j += 2)
                if (curves[j] >= time) return lerp(curves[j - 2], curves[j - 1], curves[j], curves[j + 1]);
            // The time lies after the ninth sample, so the last piece runs to the next key.
            return lerp(curves[i + 16], curves[i + 17], frames[fi + stride], frames[fi + stride + k]);
        }
        // A curve type that names no samples reads as linear.
    }
    // With frames in time order the divisor is not zero: of two keys at the same time,
    // SpineTimeline_Search picks the later, so the chosen segment has a length.
    return lerp(frames[fi], frames[fi + k], frames[fi + stride], frames[fi + stride + k]);
}

// ---- bone timelines ---------------------------------------------------------------------

namespace {

// What a bone kind writes: one or two bone fields, and whether it scales.
struct BoneKind {
    SpineTimelineType type;
    // Counts the time as well, so it is 2 for one value and 3 for a pair. With 2, the second
    // entries of the arrays below are empty and must not be followed.
    int32_t stride;
    uint32_t property[2];
    float SpineBone::*field[2];
    float SpineBoneData::*setup[2];
    // Chooses MixScale, because scale keys are factors of the setup scale while the other keys are
    // offsets from the setup value.
    bool scale;
};

// Entry k of property, field and setup must describe the same value. Single-axis kinds share their
// property bits with the pair kinds, so a translate and a translateX timeline on one bone are seen
// to key the same x.
constexpr BoneKind kBoneKinds[] = {
    {SPINE_TIMELINE_ROTATE, 2, {SPINE_PROPERTY_ROTATE, 0}, {&SpineBone::rotation, nullptr},
     {&SpineBoneData::rotation, nullptr}, false},
    {SPINE_TIMELINE_TRANSLATE, 3, {SPINE_PROPERTY_X, SPINE_PROPERTY_Y}, {&SpineBone::x, &SpineBone::y},
     {&SpineBoneData::x, &SpineBoneData::y}, false},
    {SPINE_TIMELINE_TRANSLATEX, 2, {SPINE_PROPERTY_X, 0}, {&SpineBone::x, nullptr}, {&SpineBoneData::x, nullptr},
     false},
    {SPINE_TIMELINE_TRANSLATEY, 2, {SPINE_PROPERTY_Y, 0}, {&SpineBone::y, nullptr}, {&SpineBoneData::y, nullptr},
     false},
    {SPINE_TIMELINE_SCALE, 3, {SPINE_PROPERTY_SCALEX, SPINE_PROPERTY_SCALEY},
     {&SpineBone::scaleX, &SpineBone::scaleY}, {&SpineBoneData::scaleX, &SpineBoneData::scaleY}, true},
    {SPINE_TIMELINE_SCALEX, 2, {SPINE_PROPERTY_SCALEX, 0}, {&SpineBone::scaleX, nullptr},
     {&SpineBoneData::scaleX, nullptr}, true},
    {SPINE_TIMELINE_SCALEY, 2, {SPINE_PROPERTY_SCALEY, 0}, {&SpineBone::scaleY, nullptr},
     {&SpineBoneData::scaleY, nullptr}, true},
    {SPINE_TIMELINE_SHEAR, 3, {SPINE_PROPERTY_SHEARX, SPINE_PROPERTY_SHEARY},
     {&SpineBone::shearX, &SpineBone::shearY}, {&SpineBoneData::shearX, &SpineBoneData::shearY}, false},
    {SPINE_TIMELINE_SHEARX, 2, {SPINE_PROPERTY_SHEARX, 0}, {&SpineBone::shearX, nullptr},
     {&SpineBoneData::shearX, nullptr}, false},
    {SPINE_TIMELINE_SHEARY, 2, {SPINE_PROPERTY_SHEARY, 0}, {&SpineBone::shearY, nullptr},
     {&SpineBoneData::shearY, nullptr}, false},
};

const BoneKind* FindBoneKind(SpineTimelineType type) {
    for (const BoneKind& kind : kBoneKinds)
        if (kind.type == type) return &kind;
    // SpineBoneTimeline_Create refuses such a type, which is why ApplyBoneTimeline uses the result
    // without a null check.
    return nullptr;
}

float Sign(float x) { return x > 0 ? 1.0f : (x < 0 ? -1.0f : 0.0f); }

// Rule 2: an offset from the setup value.
float MixOffset(float c, float s, float v, float alpha, SpineMixBlend blend) {
    // With setup 10, key 20, alpha 0.5 and a current value of 50, setup gives 20, first and
    // replace give 40, and add gives 60.
    switch (blend) {
        case SPINE_MIX_SETUP: return s + v * alpha;
        case SPINE_MIX_FIRST:
        case SPINE_MIX_REPLACE: return c + (v + s - c) * alpha;
        case SPINE_MIX_ADD: return c + v * alpha;
    }
    return c;
}

// Rule 3: a factor of the setup scale; mixing in keeps the incoming key's
// sign, mixing out keeps the bone's.
float MixScale(float c, float s, float v, float alpha, SpineMixBlend blend, SpineMixDirection direction) {
    // From here v is an absolute scale: a key of 1.5 on a setup of 2 becomes 3.
    v *= s;
    // At full weight the key's own sign is taken, even when mixing out.
    if (alpha == 1) return blend == SPINE_MIX_ADD ? c + v - s : v;
    if (blend == SPINE_MIX_ADD) return c + (v - s) * alpha;
    if (direction == SPINE_MIX_OUT) {
        const float b = blend == SPINE_MIX_SETUP ? s : c;
        // Only the size moves towards the key. From 2 towards -1 at alpha 0.5 this gives 1.5, so
        // the bone does not flip while the animation fades out.
        return b + (std::fabs(v) * Sign(b) - b) * alpha;
    }
    // The start takes the key's sign before mixing. From -2 towards 1 at alpha 0.5 it starts at 2
    // and gives 1.5; a plain mix would give -0.5 and pass through zero on the way.
    const float b = (blend == SPINE_MIX_SETUP ? std::fabs(s) : std::fabs(c)) * Sign(v);
    return b + (v - b) * alpha;
}

void ApplyBoneTimeline(SpineTimeline* base, SpineSkeleton* skeleton, float, float time, SpineEventBuffer*, float alpha,
                       SpineMixBlend blend, SpineMixDirection direction) {
    auto* timeline = static_cast<SpineBoneTimeline*>(base);
    if (timeline->boneIndex < 0 || timeline->boneIndex >= skeleton->boneCount) return;
    SpineBone* bone = skeleton->bones[timeline->boneIndex];
    if (!bone->active) return;
    const BoneKind* kind = FindBoneKind(timeline->type);
    const int32_t values = kind->stride - 1;
    // Before the first key the target is the setup value. Replace and add leave the bone as
    // earlier timelines set it. With first, a current 40, setup 0 and alpha 0.25 give 30.
    if (time < timeline->frames[0]) {
        for (int32_t k = 0; k < values; ++k) {
            float& c = bone->*kind->field[k];
            const float s = bone->data->*kind->setup[k];
            if (blend == SPINE_MIX_SETUP) c = s;
            else if (blend == SPINE_MIX_FIRST) c = c + (s - c) * alpha;
        }
        return;
    }
    const int32_t frame = SpineTimeline_Search(timeline, time);
    for (int32_t k = 0; k < values; ++k) {
        float& c = bone->*kind->field[k];
        const float s = bone->data->*kind->setup[k];
        // The offset is k + 1 because the frame's time comes before its values.
        const float v = SpineCurveTimeline_CurveValue(timeline, frame, k + 1, time);
        c = kind->scale ? MixScale(c, s, v, alpha, blend, direction) : MixOffset(c, s, v, alpha, blend);
    }
}

}  // namespace

SpineBoneTimeline* SpineBoneTimeline_Create(SpineTimelineType type, int32_t frameCount, int32_t bezierCount,
                                            int32_t boneIndex) {
    const BoneKind* kind = FindBoneKind(type);
    if (!kind || frameCount < 1) return nullptr;
    uint64_t ids[2];
    int32_t idCount = 0;
    // A property of 0 marks an unused second place. Skipping it keeps a false id out of the
    // animation's list.
    for (uint32_t property : kind->property)
        if (property) ids[idCount++] = SpineProperty_Id(property, static_cast<uint32_t>(boneIndex));
    SpineBoneTimeline* timeline = SPINE_NEW(SpineBoneTimeline);
    SpineCurveTimeline_Init(timeline, type, frameCount, kind->stride, bezierCount, ids, idCount, ApplyBoneTimeline);
    timeline->boneIndex = boneIndex;
    return timeline;
}

// ---- animations -------------------------------------------------------------------------

namespace {
template <typename Array, typename T>
void GrowingAdd(Array* array, T value) {
    if (array->count == array->capacity) {
        // The new capacity must be greater than the old, also from 0, since the arrays below may
        // be created empty.
        array->capacity = SpineArray_GrownCapacity(array->capacity);
        array->items = static_cast<T*>(Spine_Realloc(array->items, sizeof(T) * static_cast<size_t>(array->capacity)));
    }
    array->items[array->count++] = value;
}
}  // namespace

SpineTimelineArray* SpineTimelineArray_Create(int32_t capacity) {
    if (capacity < 0) capacity = 0;
    SpineTimelineArray* array = SPINE_NEW(SpineTimelineArray);
    array->capacity = capacity;
    array->items = SPINE_CALLOC(SpineTimeline*, static_cast<size_t>(capacity));
    return array;
}

void SpineTimelineArray_Dispose(SpineTimelineArray* array) {
    if (!array) return;
    Spine_Free(array->items);
    Spine_Free(array);
}

void SpineTimelineArray_Add(SpineTimelineArray* array, SpineTimeline* timeline) { GrowingAdd(array, timeline); }

SpinePropertyIdArray* SpinePropertyIdArray_Create(int32_t capacity) {
    if (capacity < 0) capacity = 0;
    SpinePropertyIdArray* array = SPINE_NEW(SpinePropertyIdArray);
    array->capacity = capacity;
    array->items = SPINE_CALLOC(uint64_t, static_cast<size_t>(capacity));
    return array;
}

void SpinePropertyIdArray_Dispose(SpinePropertyIdArray* array) {
    if (!array) return;
    Spine_Free(array->items);
    Spine_Free(array);
}

void SpinePropertyIdArray_Add(SpinePropertyIdArray* array, uint64_t id) { GrowingAdd(array, id); }

bool SpinePropertyIdArray_Contains(const SpinePropertyIdArray* array, uint64_t id) {
    for (int32_t i = 0; i < array->count; ++i)
        if (array->items[i] == id) return true;
    return false;
}

SpineAnimation* SpineAnimation_Create(const char* name, SpineTimelineArray* timelines, float duration) {
    SpineAnimation* animation = SPINE_NEW(SpineAnimation);
    animation->name = SPINE_COPY_TEXT(name);
    // An animation made here has a timeline array even when none is given, so code that walks it
    // needs no null check.
    animation->timelines = timelines ? timelines : SpineTimelineArray_Create(1);
    animation->allKeyIds = SpinePropertyIdArray_Create(16);
    for (int32_t i = 0; i < animation->timelines->count; ++i) {
        const SpineTimeline* timeline = animation->timelines->items[i];
        // The ids are copied once. A timeline added to the array later would be applied, but its
        // properties would be missing when the animation state compares animations.
        for (int32_t k = 0; k < timeline->keyIdCount; ++k)
            SpinePropertyIdArray_Add(animation->allKeyIds, timeline->keyIds[k]);
    }
    animation->duration = duration;
    return animation;
}

void SpineAnimation_Dispose(SpineAnimation* animation) {
    if (!animation) return;
    if (animation->timelines) {
        // The timelines go first, because disposing the array frees only the list of pointers.
        for (int32_t i = 0; i < animation->timelines->count; ++i) SpineTimeline_Dispose(animation->timelines->items[i]);
        SpineTimelineArray_Dispose(animation->timelines);
    }
    SpinePropertyIdArray_Dispose(animation->allKeyIds);
    Spine_Free(animation->name);
    Spine_Free(animation);
}

bool SpineAnimation_KeysAnyOf(const SpineAnimation* animation, const uint64_t* ids, int32_t count) {
    // A record without an id list counts as keying nothing.
    if (!animation->allKeyIds) return false;
    for (int32_t i = 0; i < count; ++i)
        if (SpinePropertyIdArray_Contains(animation->allKeyIds, ids[i])) return true;
    return false;
}
