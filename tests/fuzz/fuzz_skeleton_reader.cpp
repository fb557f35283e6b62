// Feeds any bytes to the atlas reader and the skeleton reader: the bytes up to
// the first 0x01 are an atlas text (given as an exact buffer, so reading past
// its length is caught), the rest a skeleton document. A document that reads
// is posed in its setup pose and under every skin, then each of its
// animations is played a few frames through the animation state; a read that
// fails must leave an error of at most 255 characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "skeleton/spine_animation_state.h"
#include "skeleton/spine_atlas.h"
#include "skeleton/spine_skeleton.h"
#include "skeleton/spine_skeleton_data.h"
#include "skeleton/spine_skeleton_json.h"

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
        SpineSkeleton_UpdateWorldTransform(skeleton);
        for (int32_t i = 0; i < skeletonData->skinCount; ++i) {
            SpineSkeleton_SetSkin(skeleton, skeletonData->skins[i]);
            SpineSkeleton_UpdateWorldTransform(skeleton);
        }
        SpineAnimationStateData* stateData = SpineAnimationStateData_Create(skeletonData);
        SpineAnimationState* state = SpineAnimationState_Create(stateData);
        for (int32_t i = 0; i < skeletonData->animationCount && i < 4; ++i) {
            SpineAnimationState_SetAnimation(state, 0, skeletonData->animations[i], true);
            for (int frame = 0; frame < 4; ++frame) {
                SpineAnimationState_Update(state, 0.25f);
                SpineAnimationState_Apply(state, skeleton);
                SpineSkeleton_UpdateWorldTransform(skeleton);
            }
        }
        SpineAnimationState_Dispose(state);
        SpineAnimationStateData_Dispose(stateData);
        SpineSkeleton_Dispose(skeleton);
        SpineSkeletonData_Dispose(skeletonData);
    }
    SpineSkeletonJson_Dispose(reader);
    SpineAtlas_Dispose(atlas);
    return 0;
}
