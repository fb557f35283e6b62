// The clipper: while a clipping attachment is in force (from the slot that
// shows it to its end slot), the triangles of every slot drawn are clipped
// against the attachment's world polygon, split into convex parts by the
// triangulator. A triangle wholly inside a part is copied unchanged; one
// wholly outside every part gives nothing; one that crosses an edge is cut
// and its pieces fanned again, their texture coordinates interpolated from
// the triangle's corners.
//
// Output triangle indices are 16 bits: the clipped output of one call stops
// at the triangle that would number a vertex past 65,535, rather than
// wrapping into wrong triangles. Input triangles naming a vertex outside the
// given vertex count are skipped.
#pragma once

#include <cstdint>

struct SpineClippingAttachment;
struct SpineFloatArray;
struct SpineFloatArrayArray;
struct SpineSlot;
struct SpineTriangulator;
struct SpineUnsignedShortArray;

struct SpineSkeletonClipping {
    SpineTriangulator* triangulator;
    SpineFloatArray* clippingPolygon;  // the clip attachment's world polygon
    SpineFloatArray* clipOutput;       // one triangle's clipped outline
    SpineFloatArray* clippedVertices;
    SpineFloatArray* clippedUVs;
    SpineUnsignedShortArray* clippedTriangles;
    SpineFloatArray* scratch;  // the polygon clipper's second buffer
    SpineClippingAttachment* clipAttachment;  // in force, or null
    SpineFloatArrayArray* clippingPolygons;   // closed convex parts (the triangulator's), or null
};

SpineSkeletonClipping* SpineSkeletonClipping_Create();
void SpineSkeletonClipping_Dispose(SpineSkeletonClipping* clipping);
// The number of convex parts of the clip; 0 (and nothing changed) when a clip
// is already in force.
int32_t SpineSkeletonClipping_ClipStart(SpineSkeletonClipping* clipping, const SpineSlot* slot,
                                        SpineClippingAttachment* clip);
// Ends the clip when slot is the clip attachment's end slot.
void SpineSkeletonClipping_ClipEnd(SpineSkeletonClipping* clipping, const SpineSlot* slot);
// Ends any clip in force.
void SpineSkeletonClipping_ClipEnd2(SpineSkeletonClipping* clipping);
bool SpineSkeletonClipping_IsClipping(const SpineSkeletonClipping* clipping);
// vertices and uvs: verticesLength floats, vertex k's x and y at k * stride
// and k * stride + 1 of each. Fills the clipped vertices, uvs (two floats per
// vertex) and triangles.
void SpineSkeletonClipping_ClipTriangles(SpineSkeletonClipping* clipping, const float* vertices,
                                         int32_t verticesLength, const uint16_t* triangles, int32_t trianglesLength,
                                         const float* uvs, int32_t stride);
// Clips one triangle against one closed convex polygon (its first vertex
// repeated at the end) into output; true when the triangle was cut or lies
// wholly outside (output then empty).
bool SpineSkeletonClipping_ClipTriangle(SpineSkeletonClipping* clipping, float x1, float y1, float x2, float y2,
                                        float x3, float y3, const SpineFloatArray* clippingArea,
                                        SpineFloatArray* output);
// Reverses the vertex order of a polygon (x, y pairs) unless it is already
// clockwise in the engine's y-down frame (negative shoelace sum).
void SpineSkeletonClipping_MakeClockwise(SpineFloatArray* polygon);
