// The timeline kinds that key slots (colours, attachment, mesh deformation),
// the skeleton as a whole (events, draw order) and the constraints' mixes, on
// the record, frames, curves, frame search and blends of spine_animation.h.
//
// Every kind that keys a slot does nothing while the slot's bone is inactive,
// every constraint kind nothing while the constraint is inactive, and every
// kind nothing when its index is outside the skeleton's lists. A two-colour
// key on a slot without a dark colour sets the light colour only. Draw-order
// keys naming a slot the skeleton does not have leave that draw position.
// Deform keys apply only to the slot's current vertex attachment whose deform
// source is the timeline's attachment, and only when the keyed vertex count
// fits the attachment's setup vertices.
#pragma once

#include <cstdint>

#include "skeleton/spine_animation.h"

struct SpineEvent;
struct SpineVertexAttachment;

// RGBA, RGB, alpha, RGBA2 and RGB2.
struct SpineSlotCurveTimeline : SpineCurveTimeline {
    int32_t slotIndex;
};

// IK, transform, path position, path spacing and path mix.
struct SpineConstraintTimeline : SpineCurveTimeline {
    int32_t constraintIndex;
};

struct SpineDeformTimeline : SpineCurveTimeline {
    int32_t vertexCount;              // floats per frame
    float** frameVertexArrays;        // owned, one per frame
    int32_t slotIndex;
    SpineVertexAttachment* attachment;  // the keyed attachment, not owned
};

struct SpineAttachmentTimeline : SpineTimeline {
    int32_t slotIndex;
    char** frameAttachmentNames;  // owned copies; null removes the attachment
};

struct SpineEventTimeline : SpineTimeline {
    SpineEvent** events;  // owned, one per frame
};

struct SpineDrawOrderTimeline : SpineTimeline {
    int32_t** frameDrawOrders;  // owned, slotCount each; null for the setup order
    int32_t slotCount;
};

// Each Create returns null for a frame count below 1 (or a type not of the
// family).

// type RGBA, RGB, alpha, RGBA2 or RGB2 (light and dark RGB, the light alpha
// left alone).
SpineSlotCurveTimeline* SpineSlotCurveTimeline_Create(SpineTimelineType type, int32_t frameCount,
                                                      int32_t bezierCount, int32_t slotIndex);
void SpineRGBATimeline_SetFrame(SpineSlotCurveTimeline* timeline, int32_t frame, float time, float r, float g, float b,
                                float a);
void SpineRGBTimeline_SetFrame(SpineSlotCurveTimeline* timeline, int32_t frame, float time, float r, float g, float b);
void SpineRGBA2Timeline_SetFrame(SpineSlotCurveTimeline* timeline, int32_t frame, float time, float r, float g,
                                 float b, float a, float r2, float g2, float b2);
void SpineRGB2Timeline_SetFrame(SpineSlotCurveTimeline* timeline, int32_t frame, float time, float r, float g,
                                float b, float r2, float g2, float b2);

// type IK, transform, path position, path spacing or path mix.
SpineConstraintTimeline* SpineConstraintTimeline_Create(SpineTimelineType type, int32_t frameCount,
                                                        int32_t bezierCount, int32_t constraintIndex);
void SpineIkTimeline_SetFrame(SpineConstraintTimeline* timeline, int32_t frame, float time, float mix, float softness,
                              int32_t bendSign, bool compress, bool stretch);
void SpineTransformTimeline_SetFrame(SpineConstraintTimeline* timeline, int32_t frame, float time, float mixRotate,
                                     float mixX, float mixY, float mixScaleX, float mixScaleY, float mixShearY);
void SpinePathMixTimeline_SetFrame(SpineConstraintTimeline* timeline, int32_t frame, float time, float mixRotate,
                                   float mixX, float mixY);

SpineDeformTimeline* SpineDeformTimeline_Create(int32_t frameCount, int32_t vertexCount, int32_t bezierCount,
                                                int32_t slotIndex, SpineVertexAttachment* attachment);
// Stores a copy of vertexCount floats (null stores none).
void SpineDeformTimeline_SetFrame(SpineDeformTimeline* timeline, int32_t frame, float time, const float* vertices);
// The deform sampler: a curve from (time1, 0) to (time2, 1) whatever the
// values given.
void SpineDeformTimeline_SetBezier(SpineTimeline* timeline, int32_t bezier, int32_t frame, int32_t value, float time1,
                                   float value1, float cx1, float cy1, float cx2, float cy2, float time2,
                                   float value2);

SpineAttachmentTimeline* SpineAttachmentTimeline_Create(int32_t frameCount, int32_t slotIndex);
void SpineAttachmentTimeline_SetFrame(SpineAttachmentTimeline* timeline, int32_t frame, float time, const char* name);

SpineEventTimeline* SpineEventTimeline_Create(int32_t frameCount);
// Takes the event (owned); the frame's time becomes the event's time.
void SpineEventTimeline_SetFrame(SpineEventTimeline* timeline, int32_t frame, SpineEvent* event);

SpineDrawOrderTimeline* SpineDrawOrderTimeline_Create(int32_t frameCount, int32_t slotCount);
// Stores a copy of slotCount indices (null: the setup order).
void SpineDrawOrderTimeline_SetFrame(SpineDrawOrderTimeline* timeline, int32_t frame, float time,
                                     const int32_t* drawOrder);
