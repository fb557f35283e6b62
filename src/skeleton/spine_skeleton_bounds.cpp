/*
 * Collects the bounding-box attachments of a posed skeleton as world-space polygons and runs point
 * and segment tests on them. Update fills two parallel arrays, attachments and polygons, valid up
 * to count, and the queries return the attachment beside the first polygon that matches. Polygons
 * past count stay allocated for later updates, so readers stop at count while disposal runs to
 * capacity.
 */
#include "skeleton/spine_skeleton_bounds.h"

#include <cmath>

#include "skeleton/spine_alloc.h"
#include "skeleton/spine_attachment_geometry.h"
#include "skeleton/spine_attachment_kinds.h"
#include "skeleton/spine_skeleton.h"
#include "skeleton/spine_slot.h"

namespace {

constexpr float kEmptyMin = 2147483648.0f;

void DisposePolygon(SpinePolygon* polygon) {
    if (!polygon) return;
    Spine_Free(polygon->vertices);
    Spine_Free(polygon);
}

// Allocates at least one float even for an empty polygon; count is left for the caller to set.
SpinePolygon* CreatePolygon(int32_t capacity) {
    SpinePolygon* polygon = SPINE_NEW(SpinePolygon);
    polygon->capacity = capacity;
    polygon->vertices = SPINE_CALLOC(float, static_cast<size_t>(capacity > 0 ? capacity : 1));
    return polygon;
}

// Polygon pointers move over so their buffers can be reused; attachment pointers are dropped
// because Update refills them from entry 0. New polygon entries are null, which Update takes as
// not yet made.
void Grow(SpineSkeletonBounds* bounds, int32_t slotCount) {
    Spine_Free(bounds->boundingBoxes);
    bounds->boundingBoxes = SPINE_CALLOC(SpineBoundingBoxAttachment*, static_cast<size_t>(slotCount));
    SpinePolygon** polygons = SPINE_CALLOC(SpinePolygon*, static_cast<size_t>(slotCount));
    for (int32_t i = 0; i < bounds->capacity; ++i) polygons[i] = bounds->polygons[i];
    Spine_Free(bounds->polygons);
    bounds->polygons = polygons;
    bounds->capacity = slotCount;
}

}  // namespace

SpineSkeletonBounds* SpineSkeletonBounds_Create() { return SPINE_NEW(SpineSkeletonBounds); }

void SpineSkeletonBounds_Dispose(SpineSkeletonBounds* bounds) {
    if (!bounds) return;
    for (int32_t i = 0; i < bounds->capacity; ++i) DisposePolygon(bounds->polygons[i]);
    Spine_Free(bounds->polygons);
    Spine_Free(bounds->boundingBoxes);
    Spine_Free(bounds);
}

void SpineSkeletonBounds_Update(SpineSkeletonBounds* bounds, const SpineSkeleton* skeleton, bool updateBox) {
    if (bounds->capacity < skeleton->slotCount) Grow(bounds, skeleton->slotCount);
    bounds->minX = bounds->minY = kEmptyMin;
    bounds->maxX = bounds->maxY = -kEmptyMin;
    bounds->count = 0;
    for (int32_t s = 0; s < skeleton->slotCount; ++s) {
        const SpineSlot* slot = skeleton->slots[s];
        if (!slot->bone || !slot->bone->active) continue;
        SpineAttachment* attachment = slot->attachment;
        if (!attachment || attachment->type != SPINE_ATTACHMENT_BOUNDING_BOX) continue;
        auto* box = static_cast<SpineBoundingBoxAttachment*>(attachment);
        const int32_t n = box->worldFloatCount > 0 ? box->worldFloatCount : 0;
        const int32_t i = bounds->count;
        bounds->boundingBoxes[i] = box;
        // A reference, so a replacement lands in the array itself. A buffer of 8 floats also
        // serves a box of 6, but a box of 12 gets a new one.
        SpinePolygon*& polygon = bounds->polygons[i];
        if (!polygon || polygon->capacity < n) {
            DisposePolygon(polygon);
            polygon = CreatePolygon(n);
        }
        polygon->count = n;
        SpineVertexAttachment_ComputeWorldVertices(box, slot, 0, n, polygon->vertices, 0, 2);
        // Without updateBox the box stays at its inverted start values even when polygons were
        // found.
        if (updateBox) {
            for (int32_t v = 0; v + 1 < n; v += 2) {
                const float x = polygon->vertices[v], y = polygon->vertices[v + 1];
                // fmin and fmax return the other operand when one is NaN, so a NaN coordinate does
                // not spoil the box.
                bounds->minX = std::fmin(bounds->minX, x);
                bounds->minY = std::fmin(bounds->minY, y);
                bounds->maxX = std::fmax(bounds->maxX, x);
                bounds->maxY = std::fmax(bounds->maxY, y);
            }
        }
        ++bounds->count;
    }
}

bool SpinePolygon_ContainsPoint(const SpinePolygon* polygon, float x, float y) {
    const float* v = polygon->vertices;
    const int32_t n = polygon->count & ~1;
    if (n < 2) return false;
    bool inside = false;
    // Starting from the last vertex makes the first pass test the closing edge.
    int32_t prev = n - 2;
    for (int32_t i = 0; i < n; i += 2) {
        const float yi = v[i + 1], yp = v[prev + 1];
        // The ends lie on different sides of y, so yp - yi is never zero below. Each crossing left
        // of the point flips the answer: for the square (0,0), (4,0), (4,4), (0,4) and the point
        // (1,2), the edge at x = 0 flips it and the edge at x = 4 does not, so the point is
        // inside.
        if ((yi < y && yp >= y) || (yp < y && yi >= y)) {
            const float xi = v[i];
            if (xi + (y - yi) / (yp - yi) * (v[prev] - xi) < x) inside = !inside;
        }
        prev = i;
    }
    return inside;
}

bool SpinePolygon_IntersectsSegment(const SpinePolygon* polygon, float x1, float y1, float x2, float y2) {
    const float* v = polygon->vertices;
    const int32_t n = polygon->count & ~1;
    if (n < 2) return false;
    const float w12 = x1 - x2, h12 = y1 - y2, det1 = x1 * y2 - y1 * x2;
    float x3 = v[n - 2], y3 = v[n - 1];
    for (int32_t i = 0; i < n; i += 2) {
        const float x4 = v[i], y4 = v[i + 1];
        const float det2 = x3 * y4 - y3 * x4;
        const float w34 = x3 - x4, h34 = y3 - y4;
        // Zero for parallel lines: x then comes out infinite or NaN and fails the range tests, so
        // a segment running along an edge can be reported only through another edge.
        const float det3 = w12 * h34 - h12 * w34;
        // Where either line is vertical (or horizontal) the crossing lies on
        // it exactly: rounding must not move it off a zero-width range.
        float x = (det1 * w34 - w12 * det2) / det3;
        if (det3 != 0) x = w12 == 0 ? x1 : w34 == 0 ? x3 : x;
        if (((x >= x3 && x <= x4) || (x >= x4 && x <= x3)) && ((x >= x1 && x <= x2) || (x >= x2 && x <= x1))) {
            // For the segment (0,2)-(6,2) and the edge (4,0)-(4,4), det1 is -12, det2 is 16 and
            // det3 is 24, giving the crossing (4,2).
            float y = (det1 * h34 - h12 * det2) / det3;
            y = h12 == 0 ? y1 : h34 == 0 ? y3 : y;
            if (((y >= y3 && y <= y4) || (y >= y4 && y <= y3)) && ((y >= y1 && y <= y2) || (y >= y2 && y <= y1)))
                return true;
        }
        x3 = x4;
        y3 = y4;
    }
    return false;
}

// Does not consult the box, so it also works after an update without updateBox.
SpineBoundingBoxAttachment* SpineSkeletonBounds_ContainsPoint(const SpineSkeletonBounds* bounds, float x, float y) {
    for (int32_t i = 0; i < bounds->count; ++i)
        if (SpinePolygon_ContainsPoint(bounds->polygons[i], x, y)) return bounds->boundingBoxes[i];
    return nullptr;
}

SpineBoundingBoxAttachment* SpineSkeletonBounds_IntersectsSegment(const SpineSkeletonBounds* bounds, float x1,
                                                                  float y1, float x2, float y2) {
    for (int32_t i = 0; i < bounds->count; ++i)
        if (SpinePolygon_IntersectsSegment(bounds->polygons[i], x1, y1, x2, y2)) return bounds->boundingBoxes[i];
    return nullptr;
}

// Works in place, so repeated calls add up: two turns of 45 degrees make 90, until the next Update
// recomputes the vertices.
void SkeletonInstance_RotateBounds(SpineSkeletonBounds* bounds, float angle, float cx, float cy) {
    if (bounds->count == 0) return;
    const double radians = static_cast<double>(angle) * M_PI / 180.0;
    const auto s = static_cast<float>(std::sin(radians)), c = static_cast<float>(std::cos(radians));
    // The first vertex seeds the box, because the old extremes belong to the unrotated shape and
    // could leave it too large.
    bool first = true;
    for (int32_t p = 0; p < bounds->count; ++p) {
        SpinePolygon* polygon = bounds->polygons[p];
        for (int32_t i = 0; i + 1 < polygon->count; i += 2) {
            const float dx = polygon->vertices[i] - cx, dy = polygon->vertices[i + 1] - cy;
            // 90 degrees about (1,1) takes (3,1) to (1,3).
            const float x = c * dx - s * dy + cx, y = s * dx + c * dy + cy;
            polygon->vertices[i] = x;
            polygon->vertices[i + 1] = y;
            if (first) {
                bounds->minX = bounds->maxX = x;
                bounds->minY = bounds->maxY = y;
                first = false;
            } else {
                bounds->minX = std::fmin(bounds->minX, x);
                bounds->minY = std::fmin(bounds->minY, y);
                bounds->maxX = std::fmax(bounds->maxX, x);
                bounds->maxY = std::fmax(bounds->maxY, y);
            }
        }
    }
}
