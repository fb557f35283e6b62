// Attachment geometry. Computed once when an attachment is made, linked or
// changed: a region's corner texture coordinates and local corners, and a
// mesh's page texture coordinates from its region-local ones, accounting for
// how the atlas packed the region (its rotation on the page and the
// whitespace stripped around it). Computed every frame from the posed bones:
// the world positions of region and vertex attachments, written into caller
// arrays at any offset and stride so they can go straight into interleaved
// vertex data; these allocate nothing.
//
// Corner order: a region's local corners (offset) are bottom-left,
// upper-left, upper-right, bottom-right; its uvs and world corners are
// bottom-right, bottom-left, upper-left, upper-right (bottom = smaller local
// y; v grows downward, so the bottom edge has v2).
//
// Single precision throughout; differences of the integer region fields are
// taken in integers first. Vertex data is not trusted: counts and bone
// indices are read only within their arrays, and a vertex whose data runs
// out is left at (0, 0) or at the bone-less part of its sum.
#pragma once

#include <cstdint>

struct SpineBone;
struct SpineMeshAttachment;
struct SpineRegionAttachment;
struct SpineSlot;
struct SpineVertexAttachment;

// Fills uvs; degrees of exactly 90 means packed rotated on the page.
void SpineRegionAttachment_SetUVs(SpineRegionAttachment* region, float u, float v, float u2, float v2, float degrees);
// Fills offset from the placement, size and the six region integers. A full
// width or height of 0 takes the packed one (as the atlas reader does when
// both are 0).
void SpineRegionAttachment_UpdateOffset(SpineRegionAttachment* region);
// Writes the four world corners: corner k at worldVertices[offset + k * stride].
void SpineRegionAttachment_ComputeWorldVertices(const SpineRegionAttachment* region, const SpineBone* bone,
                                                float* worldVertices, int32_t offset, int32_t stride);
// Writes the world positions of count / 2 vertices starting with the one
// whose x is at float index start; vertex i of the run at
// worldVertices[offset + i * stride]. The slot's deform values are added to
// weighted vertices and replace unweighted ones when it has any.
void SpineVertexAttachment_ComputeWorldVertices(const SpineVertexAttachment* attachment, const SpineSlot* slot,
                                                int32_t start, int32_t count, float* worldVertices, int32_t offset,
                                                int32_t stride);

// Replaces the mesh's uvs by a new array of worldFloatCount floats made from
// its localUVs, page corners, packing and page rotation (90, 180 and 270 as
// such; any other value as 0).
void SpineMeshAttachment_UpdateUVs(SpineMeshAttachment* mesh);
