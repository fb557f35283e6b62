// Skeleton bounds: the world polygons of the bounding-box attachments shown
// in a posed skeleton's active slots, their axis-aligned box, and point and
// segment queries against them. The engine's skeleton collision and the
// bounding boxes of skeleton instances are built on these.
//
// Update walks the slots in slot order (not draw order) and reuses the
// polygons of earlier updates when they are large enough, so a skeleton whose
// attachments do not grow allocates nothing frame after frame. With no
// bounding box count is 0 and the box keeps its empty start values
// (min 2^31, max -2^31): callers test count first.
//
// Queries: a point is inside by the crossing-number rule with half-open
// edges (a point on an edge's higher end counts, on its lower end does not);
// a segment meets a polygon when its intersection with an edge lies within
// both, ends included. Non-finite vertices fail those range tests, so a
// degenerate polygon never reports a hit it does not have.
#pragma once

#include <cstdint>

struct SpineBoundingBoxAttachment;
struct SpineSkeleton;

struct SpinePolygon {
    float* vertices;
    int32_t count;     // floats in use, two per vertex
    int32_t capacity;  // floats allocated
};

struct SpineSkeletonBounds {
    int32_t count;                                // polygons in use
    SpineBoundingBoxAttachment** boundingBoxes;   // entry i is polygon i's attachment
    SpinePolygon** polygons;
    float minX, minY, maxX, maxY;
    int32_t capacity;  // entries of both arrays
};

SpineSkeletonBounds* SpineSkeletonBounds_Create();
void SpineSkeletonBounds_Dispose(SpineSkeletonBounds* bounds);
void SpineSkeletonBounds_Update(SpineSkeletonBounds* bounds, const SpineSkeleton* skeleton, bool updateBox);
// The first bounding box whose polygon holds the point, or null.
SpineBoundingBoxAttachment* SpineSkeletonBounds_ContainsPoint(const SpineSkeletonBounds* bounds, float x, float y);
// The first bounding box whose outline meets the segment, or null.
SpineBoundingBoxAttachment* SpineSkeletonBounds_IntersectsSegment(const SpineSkeletonBounds* bounds, float x1,
                                                                  float y1, float x2, float y2);
bool SpinePolygon_ContainsPoint(const SpinePolygon* polygon, float x, float y);
bool SpinePolygon_IntersectsSegment(const SpinePolygon* polygon, float x1, float y1, float x2, float y2);

// Rotates every polygon vertex by angle degrees about (cx, cy) and makes the
// box that of the rotated vertices. Nothing when there is no polygon.
void SkeletonInstance_RotateBounds(SpineSkeletonBounds* bounds, float angle, float cx, float cy);
