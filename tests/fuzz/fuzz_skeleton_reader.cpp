// Feeds any bytes to the atlas reader and the skeleton reader: the bytes up to
// the first 0x01 are an atlas text (given as an exact buffer, so reading past
// its length is caught), the rest a skeleton document. A document that reads
// is posed in its setup pose and under every skin, then each of its
// animations is played a few frames through the animation state; every pose
// gathers and rotates the bounding polygons and triangulates them, and clips a
// few triangles against each clipping attachment shown; a read that fails
// must leave an error of at most 255 characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "skeleton/spine_animation_state.h"
#include "skeleton/spine_arrays.h"
#include "skeleton/spine_attachment_kinds.h"
#include "skeleton/spine_atlas.h"
#include "skeleton/spine_skeleton.h"
#include "skeleton/spine_skeleton_data.h"
#include "skeleton/spine_skeleton_json.h"
#include "skeleton/spine_skeleton_bounds.h"
#include "skeleton/spine_skeleton_clipping.h"
#include "skeleton/spine_slot.h"
#include "skeleton/spine_triangulator.h"

namespace {

// The geometry of one pose: bounds (queried and rotated), their polygons
// triangulated and decomposed, and triangles clipped by every clipping
// attachment in draw order.
void Geometry(SpineSkeleton* skeleton, SpineSkeletonBounds* bounds, SpineSkeletonClipping* clipping) {
    SpineSkeletonBounds_Update(bounds, skeleton, true);
    SpineSkeletonBounds_ContainsPoint(bounds, 1, 2);
    SpineSkeletonBounds_IntersectsSegment(bounds, -5, -5, 5, 5);
    SkeletonInstance_RotateBounds(bounds, 33, 1, 1);
    for (int32_t i = 0; i < bounds->count; ++i) {
        SpinePolygon* polygon = bounds->polygons[i];
        SpineFloatArray array{polygon->count, polygon->capacity, polygon->vertices};
        SpineSkeletonClipping_MakeClockwise(&array);
        SpineShortArray* triangles = SpineTriangulator_Triangulate(clipping->triangulator, &array);
        SpineTriangulator_Decompose(clipping->triangulator, &array, triangles);
    }
    const float vertices[] = {0, 0, 50, 0, 0, 50, -20, 30, 10, -40};
    const float uvs[] = {0, 0, 1, 0, 0, 1, 0.5f, 0.5f, 1, 1};
    const uint16_t indices[] = {0, 1, 2, 2, 3, 4, 4, 0, 1};
    for (int32_t i = 0; i < skeleton->slotCount; ++i) {
        SpineSlot* slot = skeleton->drawOrder[i];
        if (slot->attachment && slot->attachment->type == SPINE_ATTACHMENT_CLIPPING)
            SpineSkeletonClipping_ClipStart(clipping, slot, static_cast<SpineClippingAttachment*>(slot->attachment));
        if (SpineSkeletonClipping_IsClipping(clipping))
            SpineSkeletonClipping_ClipTriangles(clipping, vertices, 10, indices, 9, uvs, 2);
        SpineSkeletonClipping_ClipEnd(clipping, slot);
    }
    SpineSkeletonClipping_ClipEnd2(clipping);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    const char* split = static_cast<const char*>(memchr(bytes, 1, size));
    const size_t atlasLength = split ? static_cast<size_t>(split - bytes) : size;
    std::unique_ptr<char[]> atlasText(new char[atlasLength ? atlasLength : 1]);
    if (atlasLength) memcpy(atlasText.get(), bytes, atlasLength);
    SpineAtlas* atlas = SpineAtlas_Create(atlasText.get(), static_cast<int32_t>(atlasLength), "dir", nullptr);
    for (SpineAtlasRegion* region = atlas->regions; region; region = region->next)
        if (SpineAtlas_FindRegion(atlas, region->name) == nullptr) abort();

    std::string document = split ? std::string(split + 1, bytes + size) : std::string();
    SpineSkeletonJson* reader = SpineSkeletonJson_Create(atlas);
    SpineSkeletonData* skeletonData = SpineSkeletonJson_ReadSkeletonData(reader, document.c_str());
    if (!skeletonData) {
        if (!reader->error || strlen(reader->error) > SPINE_JSON_ERROR_MAX) abort();
    } else {
        SpineSkeleton* skeleton = SpineSkeleton_Create(skeletonData);
        SpineSkeletonBounds* bounds = SpineSkeletonBounds_Create();
        SpineSkeletonClipping* clipping = SpineSkeletonClipping_Create();
        SpineSkeleton_UpdateWorldTransform(skeleton);
        Geometry(skeleton, bounds, clipping);
        for (int32_t i = 0; i < skeletonData->skinCount; ++i) {
            SpineSkeleton_SetSkin(skeleton, skeletonData->skins[i]);
            SpineSkeleton_UpdateWorldTransform(skeleton);
            Geometry(skeleton, bounds, clipping);
        }
        SpineAnimationStateData* stateData = SpineAnimationStateData_Create(skeletonData);
        SpineAnimationState* state = SpineAnimationState_Create(stateData);
        for (int32_t i = 0; i < skeletonData->animationCount && i < 4; ++i) {
            SpineAnimationState_SetAnimation(state, 0, skeletonData->animations[i], true);
            for (int frame = 0; frame < 4; ++frame) {
                SpineAnimationState_Update(state, 0.25f);
                SpineAnimationState_Apply(state, skeleton);
                SpineSkeleton_UpdateWorldTransform(skeleton);
                Geometry(skeleton, bounds, clipping);
            }
        }
        SpineSkeletonClipping_Dispose(clipping);
        SpineSkeletonBounds_Dispose(bounds);
        SpineAnimationState_Dispose(state);
        SpineAnimationStateData_Dispose(stateData);
        SpineSkeleton_Dispose(skeleton);
        SpineSkeletonData_Dispose(skeletonData);
    }
    SpineSkeletonJson_Dispose(reader);
    SpineAtlas_Dispose(atlas);
    return 0;
}
