/*
 * Works in two stages. The setup functions store results in the attachment: page texture
 * coordinates for meshes, and local corners with texture coordinates for regions. The world
 * functions then read those results, or the raw vertex arrays, and apply bone matrices that must
 * already be posed. They write only to the caller's array, so the setup functions have to run
 * again whenever the size, placement or packing fields change.
 */
#include "skeleton/spine_attachment_geometry.h"

#include <cmath>

#include "skeleton/spine_alloc.h"
#include "skeleton/spine_attachment_kinds.h"
#include "skeleton/spine_skeleton.h"
#include "skeleton/spine_slot.h"

void SpineMeshAttachment_UpdateUVs(SpineMeshAttachment* mesh) {
    const int32_t n = mesh->worldFloatCount > 0 ? mesh->worldFloatCount : 0;
    Spine_Free(mesh->uvs);
    mesh->uvs = SPINE_CALLOC(float, static_cast<size_t>(n));
    // Without region-local coordinates there is nothing to map, but the mesh still gets its own
    // array, left as allocated.
    if (!mesh->localUVs) return;

    const int32_t rotation = mesh->pageRotation;
    const int32_t ox = mesh->packedOffsetX, oy = mesh->packedOffsetY;
    const int32_t pw = mesh->packedWidth, ph = mesh->packedHeight;
    const int32_t fw = mesh->fullWidth, fh = mesh->fullHeight;
    const float spanU = mesh->pageU1 - mesh->pageU0, spanV = mesh->pageV1 - mesh->pageV0;
    // The page's size in texels along u and v: the packed size, swapped only
    // for a quarter turn (a three-quarter turn keeps it unswapped).
    const float textureWidth = static_cast<float>(rotation == 90 ? ph : pw) / spanU;
    const float textureHeight = static_cast<float>(rotation == 90 ? pw : ph) / spanV;
    // Where the full (unstripped) image starts, in pixels before the packed
    // rectangle along u and v, and its extent in texture units.
    int32_t beforeU, beforeV;
    // The stripped margin is counted from the edge where u or v starts. Unrotated, packedOffsetY
    // counts from the bottom while v grows downward, so the margin above is what remains: full
    // height 100, offset 10 and packed height 70 give 100 - 10 - 70 = 20.
    switch (rotation) {
        case 90: beforeU = fh - oy - ph; beforeV = fw - ox - pw; break;
        case 180: beforeU = fw - ox - pw; beforeV = oy; break;
        case 270: beforeU = oy; beforeV = ox; break;
        default: beforeU = ox; beforeV = fh - oy - ph; break;
    }
    // After a quarter turn either way the image's height runs along u and its width along v.
    const bool turned = rotation == 90 || rotation == 270;
    const float width = static_cast<float>(turned ? fh : fw) / textureWidth;
    const float height = static_cast<float>(turned ? fw : fh) / textureHeight;
    // Stepping back by the margin puts the origin at the full image's edge, because local
    // coordinates are fractions of the full image. For an unrotated region with pageU0 0.5, pageU1
    // 0.75 and packed width 64, textureWidth is 256. With full width 80 and offset 8, u is 0.5 -
    // 8/256 = 0.46875 and width is 0.3125, so local 0.1 lands on 0.5 and local 0.9 on 0.75.
    const float u = mesh->pageU0 - static_cast<float>(beforeU) / textureWidth;
    const float v = mesh->pageV0 - static_cast<float>(beforeV) / textureHeight;

    const float* local = mesh->localUVs;
    for (int32_t i = 0; i + 1 < n; i += 2) {
        const float r0 = local[i], r1 = local[i + 1];
        float a, b;  // the vertex's fraction of the full image along u and v
        // Each case undoes the turn on the page. At 90, for example, local (0, 0) becomes a = 0, b
        // = 1, so moving along local x runs backward along v.
        switch (rotation) {
            case 90: a = r1; b = 1 - r0; break;
            case 180: a = 1 - r0; b = 1 - r1; break;
            case 270: a = 1 - r1; b = r0; break;
            default: a = r0; b = r1; break;
        }
        mesh->uvs[i] = u + a * width;
        mesh->uvs[i + 1] = v + b * height;
    }
}

// ---- regions --------------------------------------------------------------------------

void SpineRegionAttachment_SetUVs(SpineRegionAttachment* region, float u, float v, float u2, float v2,
                                  float degrees) {
    float* uvs = region->uvs;
    if (degrees == 90) {
        // The same four corner pairs as the upright list, moved on by one place: the bottom-left
        // corner takes the pair that the bottom-right has when upright.
        const float rotated[8] = {u2, v, u2, v2, u, v2, u, v};
        for (int32_t i = 0; i < 8; ++i) uvs[i] = rotated[i];
    } else {
        const float upright[8] = {u2, v2, u, v2, u, v, u2, v};
        for (int32_t i = 0; i < 8; ++i) uvs[i] = upright[i];
    }
}

void SpineRegionAttachment_UpdateOffset(SpineRegionAttachment* region) {
    // A missing full size would divide by zero: that axis is then unstripped.
    const int32_t fullWidth = region->fullWidth != 0 ? region->fullWidth : region->packedWidth;
    const int32_t fullHeight = region->fullHeight != 0 ? region->fullHeight : region->packedHeight;
    const float width = region->width, height = region->height;
    // Local units per pixel of the full image, scale included. With width 50, full width 100 and
    // scaleX 2 this is 1, so packed offset 10 and packed width 80 give localX = -50 + 10 = -40 and
    // localX2 = 40.
    const float packScaleX = width / static_cast<float>(fullWidth) * region->scaleX;
    const float packScaleY = height / static_cast<float>(fullHeight) * region->scaleY;
    const float localX = -width / 2 * region->scaleX + static_cast<float>(region->packedOffsetX) * packScaleX;
    const float localY = -height / 2 * region->scaleY + static_cast<float>(region->packedOffsetY) * packScaleY;
    const float localX2 = localX + static_cast<float>(region->packedWidth) * packScaleX;
    const float localY2 = localY + static_cast<float>(region->packedHeight) * packScaleY;
    const float radians = region->rotation * 0.017453292f;
    const float cosine = std::cos(radians), sine = std::sin(radians);
    const float corners[8] = {localX, localY, localX, localY2, localX2, localY2, localX2, localY};
    for (int32_t i = 0; i < 8; i += 2) {
        const float px = corners[i], py = corners[i + 1];
        // Scale is already in the corners, so the order is scale, rotate, then move; x and y are
        // themselves neither scaled nor rotated.
        region->offset[i] = px * cosine - py * sine + region->x;
        region->offset[i + 1] = px * sine + py * cosine + region->y;
    }
}

void SpineRegionAttachment_ComputeWorldVertices(const SpineRegionAttachment* region, const SpineBone* bone,
                                                float* worldVertices, int32_t offset, int32_t stride) {
    // Output corner k comes from stored corner order[k] (bottom-right first).
    static constexpr int32_t kOrder[4] = {3, 0, 1, 2};
    for (int32_t k = 0; k < 4; ++k) {
        const float x = region->offset[kOrder[k] * 2], y = region->offset[kOrder[k] * 2 + 1];
        float* out = worldVertices + offset + k * stride;
        out[0] = x * bone->a + y * bone->b + bone->worldX;
        out[1] = x * bone->c + y * bone->d + bone->worldY;
    }
}

// ---- vertex attachments ---------------------------------------------------------------

void SpineVertexAttachment_ComputeWorldVertices(const SpineVertexAttachment* attachment, const SpineSlot* slot,
                                                int32_t start, int32_t count, float* worldVertices, int32_t offset,
                                                int32_t stride) {
    // Both loops stop on the output index, so stride must be positive. A count of 6 with offset 4
    // and stride 8 gives end 28 and writes at 4, 12 and 20.
    const int32_t end = offset + (count / 2) * stride;
    const SpineBone* slotBone = slot->bone;
    const bool deformed = slot->deformFloatCount > 0 && slot->deform;
    const float* deform = deformed ? slot->deform : nullptr;
    const int32_t deformCount = deformed ? slot->deformFloatCount : 0;
    const float* vertices = attachment->vertices;
    const int32_t vertexCount = vertices ? attachment->vertexDataCount : 0;

    if (!attachment->bones) {
        // Unweighted deform values are complete positions, so they take the place of the vertices
        // instead of being added to them.
        const float* source = deformed ? deform : vertices;
        const int32_t sourceCount = deformed ? deformCount : vertexCount;
        for (int32_t v = start, w = offset; w < end; v += 2, w += stride) {
            float x = 0, y = 0;
            // A vertex outside the source keeps local (0, 0), which the transform below puts at
            // the slot bone's world position.
            if (v >= 0 && v + 1 < sourceCount) {
                x = source[v];
                y = source[v + 1];
            }
            if (slotBone) {
                worldVertices[w] = x * slotBone->a + y * slotBone->b + slotBone->worldX;
                worldVertices[w + 1] = x * slotBone->c + y * slotBone->d + slotBone->worldY;
            } else {
                worldVertices[w] = x;
                worldVertices[w + 1] = y;
            }
        }
        return;
    }

    const int32_t* bones = attachment->bones;
    const int32_t boneListLength = attachment->boneListLength;
    const SpineSkeleton* skeleton = slotBone ? slotBone->skeleton : nullptr;
    const int32_t skeletonBones = skeleton ? skeleton->boneCount : 0;
    // Step over the bone lists of the vertices before start.
    int32_t v = 0, skip = 0;
    // start counts floats, two per vertex, whereas the bone list has entries of varying length and
    // must be walked. With bones {2, 0, 3, 1, 5} and start 2, the walk ends at v = 3 with skip =
    // 2, so p starts at 6 and q at 4.
    for (int32_t i = 0; i < start && v < boneListLength; i += 2) {
        const int32_t n = bones[v] > 0 ? bones[v] : 0;
        v += n + 1;
        skip += n;
    }
    int32_t p = skip * 3, q = skip * 2;
    for (int32_t w = offset; w < end; w += stride) {
        float wx = 0, wy = 0;
        int32_t n = v < boneListLength ? bones[v] : 0;
        ++v;
        if (n < 0) n = 0;
        // p and q advance in the loop header, so an influence skipped by continue still uses up
        // its three vertex floats and two deform floats and the later ones stay aligned.
        for (int32_t k = 0; k < n && v < boneListLength; ++k, ++v, p += 3, q += 2) {
            const int32_t index = bones[v];
            // With no slot bone skeletonBones is 0, so this test also keeps the null skeleton from
            // being read.
            if (index < 0 || index >= skeletonBones || p < 0 || p + 2 >= vertexCount) continue;
            const SpineBone* bone = skeleton->bones[index];
            float vx = vertices[p], vy = vertices[p + 1];
            // Deform is stored per vertex and bone pair and is added in that bone's space, before
            // the bone's matrix applies.
            if (deformed && q + 1 < deformCount) {
                vx += deform[q];
                vy += deform[q + 1];
            }
            const float weight = vertices[p + 2];
            // The sum is not divided by the total weight, so the weights of a vertex should add up
            // to 1.
            wx += (vx * bone->a + vy * bone->b + bone->worldX) * weight;
            wy += (vx * bone->c + vy * bone->d + bone->worldY) * weight;
        }
        worldVertices[w] = wx;
        worldVertices[w + 1] = wy;
    }
}
