// A small skeleton for the animation tests, with every kind of thing a
// timeline keys: bones root (0) and arm (1, setup rotation 10, scale 2),
// slots "hand" (0, on the arm, two-colour, setup attachment "p1"), "body"
// (1, on the root, setup attachment "mesh") and "spare" (2, no attachment);
// a default skin with point attachments "p1", "p2" for the hand and an
// unweighted four-float mesh for the body; one IK, one transform and one
// path constraint on the arm. Plus shorthands that make timelines from
// lists of frames.
#pragma once

#include <vector>

#include "skeleton/spine_alloc.h"
#include "skeleton/spine_animation.h"
#include "skeleton/spine_attachment_kinds.h"
#include "skeleton/spine_skeleton.h"
#include "skeleton/spine_skin.h"
#include "skeleton/spine_timelines.h"
#include "skeleton_data_builder.h"

struct AnimationRig {
    SkeletonDataBuilder builder;
    SpineMeshAttachment* mesh = nullptr;
    SpineSkeleton* skeleton = nullptr;

    AnimationRig() {
        builder.Bone("root", -1);
        builder.Bone("arm", 0, SPINE_TRANSFORM_NORMAL, {0, 0, 10, 2, 2}, 10);
        SpineSlotData* hand = builder.Slot("hand", 1, "p1");
        hand->dark = SpineColor_Create();
        *hand->dark = SpineColor{0.25f, 0.5f, 0.75f, 1};
        builder.Slot("body", 0, "mesh");
        builder.Slot("spare", 0);
        SpineSkin* skin = builder.Skin("default");
        SpineSkin_SetAttachment(skin, 0, "p1", SpinePointAttachment_Create("p1"));
        SpineSkin_SetAttachment(skin, 0, "p2", SpinePointAttachment_Create("p2"));
        mesh = SpineMeshAttachment_Create("mesh");
        mesh->vertices = SPINE_CALLOC(float, 4);
        for (int i = 0; i < 4; ++i) mesh->vertices[i] = static_cast<float>(i + 1);
        mesh->vertexDataCount = 4;
        mesh->worldFloatCount = 4;
        SpineSkin_SetAttachment(skin, 1, "mesh", mesh);
        SpineIkConstraintData* ik = builder.Ik("ik", 0, {1}, 0);
        ik->mix = 0.5f;
        ik->softness = 2;
        builder.Transform("tc", 1, {1}, 0);
        builder.Path("path", 2, {1}, 2);
    }
    ~AnimationRig() { SpineSkeleton_Dispose(skeleton); }

    // Made after the animations are added (the skeleton reads the data).
    SpineSkeleton* Make() {
        skeleton = SpineSkeleton_Create(builder.data());
        return skeleton;
    }
};

// Frames are {time, value...}; linear segments unless stepped.
template <typename T>
T* Fill(T* timeline, const std::vector<std::vector<float>>& frames, bool stepped = false) {
    for (size_t f = 0; f < frames.size(); ++f) {
        SpineTimeline_SetFrameValues(timeline, static_cast<int32_t>(f), frames[f][0], frames[f].data() + 1);
        if (stepped) SpineCurveTimeline_SetStepped(timeline, static_cast<int32_t>(f));
    }
    return timeline;
}

inline SpineBoneTimeline* BoneKeys(SpineTimelineType type, int32_t bone, const std::vector<std::vector<float>>& frames,
                                   bool stepped = false) {
    return Fill(SpineBoneTimeline_Create(type, static_cast<int32_t>(frames.size()), 0, bone), frames, stepped);
}

inline SpineAttachmentTimeline* AttachmentKeys(int32_t slot, const std::vector<std::pair<float, const char*>>& keys) {
    SpineAttachmentTimeline* timeline = SpineAttachmentTimeline_Create(static_cast<int32_t>(keys.size()), slot);
    for (size_t f = 0; f < keys.size(); ++f)
        SpineAttachmentTimeline_SetFrame(timeline, static_cast<int32_t>(f), keys[f].first, keys[f].second);
    return timeline;
}
