#include "skeleton/spine_skeleton.h"

#include "skeleton/spine_skeleton_data.h"
#include "skeleton/spine_skin.h"

SpineAttachment* SpineSkeleton_GetAttachment(const SpineSkeleton* skeleton, int32_t slotIndex, const char* name) {
    if (slotIndex == -1) return nullptr;
    if (skeleton->skin) {
        if (SpineAttachment* attachment = SpineSkin_GetAttachment(skeleton->skin, slotIndex, name)) return attachment;
    }
    const SpineSkin* defaultSkin = skeleton->data ? skeleton->data->mainSkin : nullptr;
    return defaultSkin ? SpineSkin_GetAttachment(defaultSkin, slotIndex, name) : nullptr;
}
