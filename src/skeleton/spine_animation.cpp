#include "skeleton/spine_animation.h"

#include "skeleton/spine_alloc.h"

void SpineAnimation_Dispose(SpineAnimation* animation) {
    if (!animation) return;
    Spine_Free(animation->name);
    Spine_Free(animation);
}
