#include "skeleton/spine_attachment_geometry.h"

#include "skeleton/spine_alloc.h"
#include "skeleton/spine_attachment_kinds.h"

void SpineMeshAttachment_UpdateUVs(SpineMeshAttachment* mesh) {
    const int32_t n = mesh->worldFloatCount > 0 ? mesh->worldFloatCount : 0;
    Spine_Free(mesh->uvs);
    mesh->uvs = SPINE_CALLOC(float, static_cast<size_t>(n));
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
    switch (rotation) {
        case 90: beforeU = fh - oy - ph; beforeV = fw - ox - pw; break;
        case 180: beforeU = fw - ox - pw; beforeV = oy; break;
        case 270: beforeU = oy; beforeV = ox; break;
        default: beforeU = ox; beforeV = fh - oy - ph; break;
    }
    const bool turned = rotation == 90 || rotation == 270;
    const float width = static_cast<float>(turned ? fh : fw) / textureWidth;
    const float height = static_cast<float>(turned ? fw : fh) / textureHeight;
    const float u = mesh->pageU0 - static_cast<float>(beforeU) / textureWidth;
    const float v = mesh->pageV0 - static_cast<float>(beforeV) / textureHeight;

    const float* local = mesh->localUVs;
    for (int32_t i = 0; i + 1 < n; i += 2) {
        const float r0 = local[i], r1 = local[i + 1];
        float a, b;  // the vertex's fraction of the full image along u and v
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
