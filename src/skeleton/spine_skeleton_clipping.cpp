/*
 * Cuts triangle meshes down to the area of a clipping attachment. ClipStart computes the
 * attachment's world polygon, has the triangulator split it into parts, and prepares each part as
 * a closed clockwise ring. ClipTriangles then intersects every mesh triangle with those parts and
 * leaves a new mesh in clippedVertices, clippedUVs and clippedTriangles, which must be read before
 * the next ClipTriangles call or the end of the clip, since both clear it. One clip runs at a
 * time, until ClipEnd meets its stop slot or ClipEnd2 is called.
 */
#include "skeleton/spine_skeleton_clipping.h"

#include <cmath>
#include <utility>

#include "skeleton/spine_alloc.h"
#include "skeleton/spine_arrays.h"
#include "skeleton/spine_attachment_geometry.h"
#include "skeleton/spine_attachment_kinds.h"
#include "skeleton/spine_slot.h"
#include "skeleton/spine_triangulator.h"

namespace {

constexpr int32_t kMaxIndex = 65536;  // vertex numbers 0 .. 65,535

void AddPoint(SpineFloatArray* array, float x, float y) {
    SpineFloatArray_Add(array, x);
    SpineFloatArray_Add(array, y);
}

// Narrows to 16 bits, so callers check against kMaxIndex first.
void AddIndex(SpineUnsignedShortArray* array, int32_t value) {
    const int32_t at = array->size;
    SpineUnsignedShortArray_SetSize(array, at + 1)->items[at] = static_cast<uint16_t>(value);
}

}  // namespace

SpineSkeletonClipping* SpineSkeletonClipping_Create() {
    SpineSkeletonClipping* c = SPINE_NEW(SpineSkeletonClipping);
    c->triangulator = SpineTriangulator_Create();
    c->clippingPolygon = SpineFloatArray_Create(128);
    c->clipOutput = SpineFloatArray_Create(128);
    c->clippedVertices = SpineFloatArray_Create(128);
    c->clippedUVs = SpineFloatArray_Create(128);
    c->clippedTriangles = SpineUnsignedShortArray_Create(128);
    c->scratch = SpineFloatArray_Create(128);
    return c;
}

// clippingPolygons is not freed here: it is the list that the triangulator's Decompose returned,
// and this record just points to it.
void SpineSkeletonClipping_Dispose(SpineSkeletonClipping* c) {
    if (!c) return;
    SpineTriangulator_Dispose(c->triangulator);
    SpineFloatArray_Dispose(c->clippingPolygon);
    SpineFloatArray_Dispose(c->clipOutput);
    SpineFloatArray_Dispose(c->clippedVertices);
    SpineFloatArray_Dispose(c->clippedUVs);
    SpineUnsignedShortArray_Dispose(c->clippedTriangles);
    SpineFloatArray_Dispose(c->scratch);
    Spine_Free(c);
}

// Sums the shoelace terms, twice the signed area, and reverses the vertex order unless the sum is
// negative. (0,0), (4,0), (4,4) sums to 16 and becomes (4,4), (4,0), (0,0). The inside test in
// ClipTriangle depends on this winding.
void SpineSkeletonClipping_MakeClockwise(SpineFloatArray* polygon) {
    float* v = polygon->items;
    const int32_t n = polygon->size & ~1;
    if (n < 2) return;
    float area = v[n - 2] * v[1] - v[0] * v[n - 1];
    for (int32_t i = 0; i + 3 < n; i += 2) area += v[i] * v[i + 3] - v[i + 2] * v[i + 1];
    if (area < 0) return;
    const int32_t last = n - 2;
    for (int32_t i = 0; i < n / 2; i += 2) {
        std::swap(v[i], v[last - i]);
        std::swap(v[i + 1], v[last - i + 1]);
    }
}

int32_t SpineSkeletonClipping_ClipStart(SpineSkeletonClipping* c, const SpineSlot* slot,
                                        SpineClippingAttachment* clip) {
    // A clip started inside another is ignored, and the 0 tells the caller so.
    if (c->clipAttachment) return 0;
    c->clipAttachment = clip;
    const int32_t n = clip->worldFloatCount > 0 ? clip->worldFloatCount : 0;
    float* polygon = SpineFloatArray_SetSize(c->clippingPolygon, n)->items;
    SpineVertexAttachment_ComputeWorldVertices(clip, slot, 0, n, polygon, 0, 2);
    SpineSkeletonClipping_MakeClockwise(c->clippingPolygon);
    SpineShortArray* triangles = SpineTriangulator_Triangulate(c->triangulator, c->clippingPolygon);
    c->clippingPolygons = SpineTriangulator_Decompose(c->triangulator, c->clippingPolygon, triangles);
    for (int32_t i = 0; i < c->clippingPolygons->size; ++i) {
        SpineFloatArray* part = c->clippingPolygons->items[i];
        SpineSkeletonClipping_MakeClockwise(part);
        // Repeating the first point closes the ring, so ClipTriangle can read every edge as two
        // neighbouring points: a part of 4 vertices grows from 8 floats to 10.
        AddPoint(part, part->items[0], part->items[1]);
    }
    return c->clippingPolygons->size;
}

void SpineSkeletonClipping_ClipEnd(SpineSkeletonClipping* c, const SpineSlot* slot) {
    if (c->clipAttachment && c->clipAttachment->stopSlot == slot->data) SpineSkeletonClipping_ClipEnd2(c);
}

// Ends the clip whatever the slot. The arrays are emptied but kept for the next clip.
void SpineSkeletonClipping_ClipEnd2(SpineSkeletonClipping* c) {
    if (!c->clipAttachment) return;
    c->clipAttachment = nullptr;
    c->clippingPolygons = nullptr;
    SpineFloatArray_Clear(c->clippedVertices);
    SpineFloatArray_Clear(c->clippedUVs);
    SpineUnsignedShortArray_Clear(c->clippedTriangles);
    SpineFloatArray_Clear(c->clippingPolygon);
}

bool SpineSkeletonClipping_IsClipping(const SpineSkeletonClipping* c) { return c->clipAttachment != nullptr; }

// Cuts the triangle by one clip edge after another, each pass reading the last pass's result.
// False means it lies wholly inside and needs no cutting; true with an empty output means nothing
// is left.
bool SpineSkeletonClipping_ClipTriangle(SpineSkeletonClipping* c, float x1, float y1, float x2, float y2, float x3,
                                        float y3, const SpineFloatArray* clippingArea, SpineFloatArray* output) {
    SpineFloatArray* original = output;
    SpineFloatArray* input;
    const int32_t m = clippingArea->size;
    // Picks the starting buffer so that the last pass writes into the caller's array. A closed
    // ring of 4 edges has 10 floats, so output starts as scratch and the three swaps between its
    // four passes end on the caller's array.
    if (m % 4 >= 2) {
        input = output;
        output = c->scratch;
    } else {
        input = c->scratch;
    }
    bool clipped = false;
    SpineFloatArray_Clear(input);
    AddPoint(input, x1, y1);
    AddPoint(input, x2, y2);
    AddPoint(input, x3, y3);
    AddPoint(input, x1, y1);
    SpineFloatArray_Clear(output);

    const float* edges = clippingArea->items;
    const int32_t lastEdge = m - 4;
    for (int32_t i = 0; i <= lastEdge; i += 2) {
        const float ex = edges[i], ey = edges[i + 1], ex2 = edges[i + 2], ey2 = edges[i + 3];
        const float dx = ex - ex2, dy = ey - ey2;
        const int32_t before = output->size;
        for (int32_t ii = 0; ii + 3 < input->size; ii += 2) {
            const float ix = input->items[ii], iy = input->items[ii + 1];
            const float ix2 = input->items[ii + 2], iy2 = input->items[ii + 3];
            // Positive on the inner side of a clockwise edge; a point exactly on the edge counts
            // as outside.
            const bool side2 = dx * (iy2 - ey2) - dy * (ix2 - ex2) > 0;
            const bool startInside = dx * (iy - ey2) - dy * (ix - ex2) > 0;
            if (startInside && side2) {
                // The start point is not added, because the previous step around the ring has
                // dealt with it.
                AddPoint(output, ix2, iy2);
                continue;
            }
            if (startInside || side2) {
                // The crossing is placed along the clip edge. For the edge (0,0)-(0,4) and a side
                // from (-2,1) to (2,3), s is -16 and ua is 0.5, giving (0,2).
                const float c0 = iy2 - iy, c2 = ix2 - ix;
                const float s = c0 * (ex2 - ex) - c2 * (ey2 - ey);
                if (std::fabs(s) > 0.000001f) {
                    const float ua = (c2 * (ey - iy) - c0 * (ex - ix)) / s;
                    AddPoint(output, ex + (ex2 - ex) * ua, ey + (ey2 - ey) * ua);
                } else {
                    AddPoint(output, ex, ey);
                }
                if (side2) AddPoint(output, ix2, iy2);
            }
            clipped = true;
        }
        if (output->size == before) {
            SpineFloatArray_Clear(original);
            return true;
        }
        // Closes the result so the next pass also sees its last side.
        AddPoint(output, output->items[0], output->items[1]);
        if (i == lastEdge) break;
        std::swap(input, output);
        SpineFloatArray_Clear(output);
    }
    if (original != output) {
        SpineFloatArray_Clear(original);
        SpineFloatArray_AddAllValues(original, output->items, 0, output->size - 2);
    } else {
        // Drops the closing point, so the caller gets each vertex once.
        SpineFloatArray_SetSize(original, original->size - 2);
    }
    return clipped;
}

void SpineSkeletonClipping_ClipTriangles(SpineSkeletonClipping* c, const float* vertices, int32_t verticesLength,
                                         const uint16_t* triangles, int32_t trianglesLength, const float* uvs,
                                         int32_t stride) {
    SpineFloatArray_Clear(c->clippedVertices);
    SpineFloatArray_Clear(c->clippedUVs);
    SpineUnsignedShortArray_Clear(c->clippedTriangles);
    if (!c->clippingPolygons || stride < 2) return;
    SpineFloatArray* output = c->clipOutput;
    int32_t index = 0;
    for (int32_t i = 0; i + 2 < trianglesLength; i += 3) {
        const int32_t o1 = triangles[i] * stride, o2 = triangles[i + 1] * stride, o3 = triangles[i + 2] * stride;
        // Skips a triangle that points past the vertices. uvs is read at the same offsets, so it
        // must reach as far.
        if (o1 + 1 >= verticesLength || o2 + 1 >= verticesLength || o3 + 1 >= verticesLength) continue;
        const float x1 = vertices[o1], y1 = vertices[o1 + 1], u1 = uvs[o1], v1 = uvs[o1 + 1];
        const float x2 = vertices[o2], y2 = vertices[o2 + 1], u2 = uvs[o2], v2 = uvs[o2 + 1];
        const float x3 = vertices[o3], y3 = vertices[o3 + 1], u3 = uvs[o3], v3 = uvs[o3 + 1];
        for (int32_t p = 0; p < c->clippingPolygons->size; ++p) {
            // Wholly inside this part: the triangle is copied unchanged and the remaining parts
            // are skipped, as they would add nothing new.
            if (!SpineSkeletonClipping_ClipTriangle(c, x1, y1, x2, y2, x3, y3, c->clippingPolygons->items[p],
                                                    output)) {
                if (index + 3 > kMaxIndex) return;
                AddPoint(c->clippedVertices, x1, y1);
                AddPoint(c->clippedVertices, x2, y2);
                AddPoint(c->clippedVertices, x3, y3);
                AddPoint(c->clippedUVs, u1, v1);
                AddPoint(c->clippedUVs, u2, v2);
                AddPoint(c->clippedUVs, u3, v3);
                AddIndex(c->clippedTriangles, index);
                AddIndex(c->clippedTriangles, index + 1);
                AddIndex(c->clippedTriangles, index + 2);
                index += 3;
                break;
            }
            const int32_t k = output->size >> 1;
            if (k == 0) continue;
            // Stops with the mesh built so far rather than let 16-bit indices wrap.
            if (index + k > kMaxIndex) return;
            const float d0 = y2 - y3, d1 = x3 - x2, d2 = x1 - x3, d4 = y3 - y1;
            const float d = 1 / (d0 * d2 + d1 * (y1 - y3));
            for (int32_t j = 0; j < k; ++j) {
                const float x = output->items[j * 2], y = output->items[j * 2 + 1];
                // a, b and cw weigh the triangle's three corners at this point. In (0,0), (4,0),
                // (0,4) the point (2,0) gets 0.5, 0.5 and 0, so its UV is midway between the first
                // two.
                const float a = (d0 * (x - x3) + d1 * (y - y3)) * d;
                const float b = (d4 * (x - x3) + d2 * (y - y3)) * d;
                const float cw = 1 - a - b;
                AddPoint(c->clippedVertices, x, y);
                AddPoint(c->clippedUVs, u1 * a + u2 * b + u3 * cw, v1 * a + v2 * b + v3 * cw);
            }
            // Fans out from the piece's first vertex: 5 vertices give the triangles 0-1-2, 0-2-3
            // and 0-3-4, offset by index.
            for (int32_t j = 1; j + 1 < k; ++j) {
                AddIndex(c->clippedTriangles, index);
                AddIndex(c->clippedTriangles, index + j);
                AddIndex(c->clippedTriangles, index + j + 1);
            }
            index += k;
        }
    }
}
