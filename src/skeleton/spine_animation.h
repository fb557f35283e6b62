// Animations and their timelines: a named, timed collection of timelines,
// owned by the skeleton data and found by name. A timeline keys one property
// (or a small group) of a bone, slot, attachment or constraint, or the
// skeleton's events or draw order, at a list of frames. Applying a timeline
// at a time writes the keyed value into the skeleton's pose, mixed with what
// the pose holds by an alpha, a blend and a mix direction.
//
// Frames: frameCount x frameStride floats, the first float of each frame its
// time in seconds. Curve timelines add a curve table: one curve type per
// frame (0 linear, 1 stepped, n >= 2 a Bezier whose nine samples start at
// curves[n - 2]) followed by 18 floats per Bezier. Bezier curves are sampled
// once at load (forward differencing with double-precision constants, float
// storage) so that evaluation is at most nine comparisons and one lerp.
//
// The frame that applies at time t (t at or after the first frame) is the
// last one whose time is at or before t; past the last frame the last holds.
//
// Property ids: the kind bit in the high 32 bits, an index in the low 32
// (the deform id's index is (slot << 16) + the attachment's id). Two
// timelines that key the same property carry the same id; the animation
// state uses them to decide which timelines key a property first.
//
// Safety: the bone, slot and constraint indices of a timeline come from the
// reader, but apply checks each one against the skeleton, so a hand-made or
// damaged animation cannot write outside the skeleton's arrays; a timeline
// without frames applies nothing.
//
// The slot, deform, event, draw-order and constraint kinds are in
// spine_timelines.h.
#pragma once

#include <cstdint>

struct SpineSkeleton;
struct SpineEvent;

enum SpineMixBlend : int32_t { SPINE_MIX_SETUP = 0, SPINE_MIX_FIRST = 1, SPINE_MIX_REPLACE = 2, SPINE_MIX_ADD = 3 };
enum SpineMixDirection : int32_t { SPINE_MIX_IN = 0, SPINE_MIX_OUT = 1 };

// Property kinds: the high half of a property id.
enum SpinePropertyKind : uint32_t {
    SPINE_PROPERTY_ROTATE = 1,
    SPINE_PROPERTY_X = 2,
    SPINE_PROPERTY_Y = 4,
    SPINE_PROPERTY_SCALEX = 8,
    SPINE_PROPERTY_SCALEY = 16,
    SPINE_PROPERTY_SHEARX = 32,
    SPINE_PROPERTY_SHEARY = 64,
    SPINE_PROPERTY_RGB = 128,
    SPINE_PROPERTY_ALPHA = 256,
    SPINE_PROPERTY_RGB2 = 512,
    SPINE_PROPERTY_ATTACHMENT = 1024,
    SPINE_PROPERTY_DEFORM = 2048,
    SPINE_PROPERTY_EVENT = 4096,
    SPINE_PROPERTY_DRAW_ORDER = 8192,
    SPINE_PROPERTY_IK_CONSTRAINT = 16384,
    SPINE_PROPERTY_TRANSFORM_CONSTRAINT = 32768,
    SPINE_PROPERTY_PATH_POSITION = 65536,
    SPINE_PROPERTY_PATH_SPACING = 131072,
    SPINE_PROPERTY_PATH_MIX = 262144,
};

inline uint64_t SpineProperty_Id(uint32_t kind, uint32_t index) {
    return (static_cast<uint64_t>(kind) << 32) | index;
}
inline uint32_t SpineProperty_Kind(uint64_t id) { return static_cast<uint32_t>(id >> 32); }

// Timeline kind numbers.
enum SpineTimelineType : int32_t {
    SPINE_TIMELINE_ATTACHMENT = 0,
    SPINE_TIMELINE_ALPHA = 1,
    SPINE_TIMELINE_PATH_POSITION = 2,
    SPINE_TIMELINE_PATH_SPACING = 3,
    SPINE_TIMELINE_ROTATE = 4,
    SPINE_TIMELINE_SCALEX = 5,
    SPINE_TIMELINE_SCALEY = 6,
    SPINE_TIMELINE_SHEARX = 7,
    SPINE_TIMELINE_SHEARY = 8,
    SPINE_TIMELINE_TRANSLATEX = 9,
    SPINE_TIMELINE_TRANSLATEY = 10,
    SPINE_TIMELINE_SCALE = 11,
    SPINE_TIMELINE_SHEAR = 12,
    SPINE_TIMELINE_TRANSLATE = 13,
    SPINE_TIMELINE_DEFORM = 14,
    SPINE_TIMELINE_IK = 15,
    SPINE_TIMELINE_PATH_MIX = 16,
    SPINE_TIMELINE_RGB2 = 17,
    SPINE_TIMELINE_RGBA2 = 18,
    SPINE_TIMELINE_RGBA = 19,
    SPINE_TIMELINE_RGB = 20,
    SPINE_TIMELINE_TRANSFORM = 21,
    SPINE_TIMELINE_DRAW_ORDER = 22,
    SPINE_TIMELINE_EVENT = 23,
};

// The events fired while one entry is applied. It starts with room for 128
// and grows when full, so no count of keys overruns it.
struct SpineEventBuffer {
    int32_t count;
    int32_t capacity;
    SpineEvent** items;  // not owned: the event timelines own the events
};
SpineEventBuffer* SpineEventBuffer_Create(int32_t capacity);
void SpineEventBuffer_Dispose(SpineEventBuffer* buffer);
void SpineEventBuffer_Add(SpineEventBuffer* buffer, SpineEvent* event);

struct SpineTimeline;
using SpineTimelineApply = void (*)(SpineTimeline* timeline, SpineSkeleton* skeleton, float lastTime, float time,
                                    SpineEventBuffer* events, float alpha, SpineMixBlend blend,
                                    SpineMixDirection direction);
using SpineTimelineDispose = void (*)(SpineTimeline* timeline);
using SpineTimelineSetBezier = void (*)(SpineTimeline* timeline, int32_t bezier, int32_t frame, int32_t value,
                                        float time1, float value1, float cx1, float cy1, float cx2, float cy2,
                                        float time2, float value2);

// The base of every timeline kind.
struct SpineTimeline {
    SpineTimelineApply apply;
    SpineTimelineDispose dispose;      // the kind's own release, or null
    SpineTimelineSetBezier setBezier;  // null for kinds without curves
    uint64_t keyIds[3];
    int32_t keyIdCount;
    float* frames;  // owned
    int32_t frameCount;
    int32_t frameStride;
    SpineTimelineType type;
};

// The base of every kind with interpolation (all but attachment, event and
// draw order).
struct SpineCurveTimeline : SpineTimeline {
    float* curves;  // owned: frameCount + 18 per Bezier
    int32_t curveCount;
};

// The ten bone kinds (rotate, translate, translateX/Y, scale, scaleX/Y,
// shear, shearX/Y) share this record.
struct SpineBoneTimeline : SpineCurveTimeline {
    int32_t boneIndex;
};

// ---- timelines ----------------------------------------------------------------------

void SpineTimeline_Apply(SpineTimeline* timeline, SpineSkeleton* skeleton, float lastTime, float time,
                         SpineEventBuffer* events, float alpha, SpineMixBlend blend, SpineMixDirection direction);
// The kind's set-Bezier operation, when it has one. value is the 0-based
// index of the value within the frame; only value 0 writes the curve type.
// A Bezier index or frame outside the tables is ignored.
void SpineTimeline_SetCurve(SpineTimeline* timeline, int32_t bezier, int32_t frame, int32_t value, float time1,
                            float value1, float cx1, float cy1, float cx2, float cy2, float time2, float value2);
float SpineTimeline_LastFrameTime(const SpineTimeline* timeline);
// The kind's own release, then the curves (curve kinds), the frames and the
// record.
void SpineTimeline_Dispose(SpineTimeline* timeline);
// The frame (0-based) that applies at time (time at or after frame 0).
int32_t SpineTimeline_Search(const SpineTimeline* timeline, float time);

// Common set-up of a new timeline record of the kind's size: frames zeroed;
// for curve kinds (bezierCount >= 0) the curve table, linear everywhere but
// the last frame, which is stepped. Kinds call it from their Create.
void SpineTimeline_Init(SpineTimeline* timeline, SpineTimelineType type, int32_t frameCount, int32_t frameStride,
                        const uint64_t* ids, int32_t idCount, SpineTimelineApply apply);
void SpineCurveTimeline_Init(SpineCurveTimeline* timeline, SpineTimelineType type, int32_t frameCount,
                             int32_t frameStride, int32_t bezierCount, const uint64_t* ids, int32_t idCount,
                             SpineTimelineApply apply);

void SpineCurveTimeline_SetStepped(SpineCurveTimeline* timeline, int32_t frame);
// curves[frame] as set (0 linear, 1 stepped, >= 2 Bezier).
float SpineCurveTimeline_GetCurveType(const SpineCurveTimeline* timeline, int32_t frame);
// For timelines with one value per frame.
void SpineCurveTimeline_SetFrameValue(SpineCurveTimeline* timeline, int32_t frame, float time, float value);
// For timelines with two values per frame.
void SpineCurveTimeline_SetFramePair(SpineCurveTimeline* timeline, int32_t frame, float time, float value1,
                                     float value2);
// Writes the time and frameStride - 1 values of a frame (out-of-range frames
// are ignored).
void SpineTimeline_SetFrameValues(SpineTimeline* timeline, int32_t frame, float time, const float* values);
// The value at offset k (1 for the first value) of the segment that starts at
// frame: linear, stepped or the sampled Bezier.
float SpineCurveTimeline_CurveValue(const SpineCurveTimeline* timeline, int32_t frame, int32_t k, float time);
// The Bezier sampler shared by the curve kinds (the deform kind has its own).
void SpineCurveTimeline_SetBezier(SpineTimeline* timeline, int32_t bezier, int32_t frame, int32_t value, float time1,
                                  float value1, float cx1, float cy1, float cx2, float cy2, float time2, float value2);

// A bone timeline of one of the ten bone kinds; null for any other type or a
// frame count below 1.
SpineBoneTimeline* SpineBoneTimeline_Create(SpineTimelineType type, int32_t frameCount, int32_t bezierCount,
                                            int32_t boneIndex);

// ---- animations ---------------------------------------------------------------------

struct SpineTimelineArray {
    int32_t count;
    int32_t capacity;
    SpineTimeline** items;  // owned
};
SpineTimelineArray* SpineTimelineArray_Create(int32_t capacity);
// Frees the storage and the record, not the timelines.
void SpineTimelineArray_Dispose(SpineTimelineArray* array);
void SpineTimelineArray_Add(SpineTimelineArray* array, SpineTimeline* timeline);

struct SpinePropertyIdArray {
    int32_t count;
    int32_t capacity;
    uint64_t* items;
};
SpinePropertyIdArray* SpinePropertyIdArray_Create(int32_t capacity);
void SpinePropertyIdArray_Dispose(SpinePropertyIdArray* array);
// Appends by the timeline arrays' growth rule.
void SpinePropertyIdArray_Add(SpinePropertyIdArray* array, uint64_t id);
bool SpinePropertyIdArray_Contains(const SpinePropertyIdArray* array, uint64_t id);

struct SpineAnimation {
    char* name;      // owned
    float duration;  // seconds
    SpineTimelineArray* timelines;  // owned, in apply order
    SpinePropertyIdArray* allKeyIds;  // every id of every timeline, duplicates kept
};

// Copies the name; takes the timeline array (an empty one of capacity 1 when
// null) and builds the id list from it.
SpineAnimation* SpineAnimation_Create(const char* name, SpineTimelineArray* timelines, float duration);
// Disposes every timeline, the timeline array, the id list, the name and the
// record (a record without arrays is fine).
void SpineAnimation_Dispose(SpineAnimation* animation);
// True when any of the ids is among the animation's ids.
bool SpineAnimation_KeysAnyOf(const SpineAnimation* animation, const uint64_t* ids, int32_t count);
