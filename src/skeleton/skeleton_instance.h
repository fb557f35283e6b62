// Skeleton instances: the per-instance state of a skeleton sprite (its own
// skeleton, animation state, mix table and bounds), built from the sprite's
// skeleton data. Posing (Update) turns an instance's image index into
// animation time, applies the animation state, places the skeleton at the
// instance's position and scale, runs the instance's Animation Update event
// (Other 58) and rebuilds the bounds, rotated by the instance's angle about
// its position (bones are never rotated). Spine events fired while a pose is
// applied become Other 59 events of the instance being drawn, with their data
// in a ds_map named by `event_data`; without an instance being drawn they are
// dropped.
//
// Frames and time: an animation of d seconds has d x r frames, r being the
// sprite's playback speed unless its speed is per game frame, else the game's
// frame rate; the built-ins' frame queries use the game rate truncated. A
// frame step of half the animation or more is taken as a jump (no wrap); a
// step against the last direction is a wrap. A rate that is not positive
// advances nothing.
//
// Scripts run inside Update (Other 58 and 59) may change the sprite or
// destroy the instance, which releases this state: SkeletonInstance_Release
// then waits until the outermost pose returns (Busy marks those spans).
//
// A record whose skeleton data is missing or whose skeleton could not be
// made answers every operation with false, 0 or "".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "skeleton/spine_color.h"

class Instance;
class SkeletonCustomSkin;
struct CSprite;
struct SpineAnimation;
struct SpineAnimationState;
struct SpineAnimationStateData;
struct SpineAtlas;
struct SpineAttachment;
struct SpineSkeleton;
struct SpineSkeletonBounds;
struct SpineSkeletonData;

class SkeletonInstance {
public:
    explicit SkeletonInstance(SpineSkeletonData* data);
    ~SkeletonInstance();
    SkeletonInstance(const SkeletonInstance&) = delete;
    SkeletonInstance& operator=(const SkeletonInstance&) = delete;

    void Setup(SpineSkeletonData* data);

    bool SetAnimation(const char* name, bool loop, Instance* inst) { return SetAnimationOnTrack(name, 0, loop, inst); }
    // True when track 0 starts mixing into the new animation.
    bool SetAnimationOnTrack(const char* name, int32_t track, bool loop, Instance* inst);
    void ClearTrack(int32_t track);
    void SetMix(const char* from, const char* to, float duration);
    // Null: the default skin. An unknown name keeps the skin.
    void SetSkinByName(const char* name);

    // True when the animation state was applied.
    bool Update(Instance* inst, const CSprite* sprite, float frame, float x, float y, float xscale, float yscale,
                float angle);
    // True when the next Update with this frame would re-apply the animation.
    bool PoseChanged(float frame) const;

    // Length in frames of the track's animation; 0 for an empty or invalid track.
    float GetTrackFrame(const CSprite* sprite, int32_t track) const;
    float GetFrame(int32_t track) const;
    void SetFrame(int32_t track, float frame);
    bool IsLooping(int32_t track) const;
    bool IsFinished(int32_t track) const;
    const char* GetTrackAnimationName(int32_t track) const;
    const char* GetSkinName() const;
    float GetAnimationDuration(const char* name) const;
    int32_t GetAnimationFrames(const char* name) const;
    std::vector<float> GetEventFrames(const char* animation, const char* event) const;

    // Poses at the arguments and gives the bounds' box (left, top, right,
    // bottom); false without bounding polygons.
    bool GetBoundingBox(float box[4], float frame, float x, float y, float xscale, float yscale, float angle);
    // Bounds of the last pose, the world transform recomputed first.
    bool GetMinMax(float box[4]);
    int32_t GetNumBounds();
    bool GetBounds(int32_t index, const char** name, int32_t* vertexCount, const float** vertices);

    // Custom attachments and the atlases made for them (owned; the arrays
    // double from 4).
    void AddCustomAttachment(SpineAttachment* attachment, SpineAtlas* atlas);

    // ---- collision (skeleton_collision.cpp) ----
    // Each poses the skeleton (no instance) and tests the bounding polygons
    // in room coordinates. A pose with a zero scale or a value that is not
    // finite never hits.
    struct Pose {
        const CSprite* sprite;  // for the frame rate; null: the game's
        float frame, x, y, xscale, yscale, angle;
    };
    // True when an edge of one of other's polygons crosses one of these.
    bool CollidesWithSkeleton(const Pose& pose, SkeletonInstance& other, const Pose& otherPose);
    // True when a set pixel of the sprite's frame mask, sampled at whole room
    // positions inside both boxes, lies inside a polygon.
    bool CollidesWithMask(const Pose& pose, const CSprite* sprite, const float box[4], int32_t image, float otherX,
                          float otherY, float otherXScale, float otherYScale, float otherAngle);
    bool CollidesWithPoint(const Pose& pose, float px, float py);
    bool CollidesWithLine(const Pose& pose, float x1, float y1, float x2, float y2);
    // The diagonal first, then the four edges.
    bool CollidesWithRectangle(const Pose& pose, float x1, float y1, float x2, float y2);
    // Whole room positions inside the ellipse inscribed in the box, inside a
    // polygon and inside the skeleton's extent.
    bool CollidesWithEllipse(const Pose& pose, float x1, float y1, float x2, float y2);

    // ---- skins, attachments, slots and bones (skeleton_instance_edit.cpp) ----
    // A new custom skin combining the named skins of the data (unknown names
    // are reported and skipped).
    SkeletonCustomSkin* CreateSkin(const char* name, const std::vector<std::string>& skins);
    // Uses the custom skin (one more user of it); slots back to setup pose.
    void SetCustomSkin(SkeletonCustomSkin* skin);
    SkeletonCustomSkin* CustomSkin() const { return m_customSkin; }
    // Null attachment: clears the slot. Searches the current skin, the
    // data's other skins, then the custom attachments (customOnly: those alone).
    void SetAttachment(const char* slot, const char* attachment, bool customOnly);
    // The attachment name when such an attachment exists, else null.
    const char* HasAttachment(const char* slot, const char* attachment, bool customOnly) const;
    const char* GetSlotAttachmentName(const char* slot) const;
    // A custom region attachment from one frame of a bitmap sprite.
    void CreateAttachmentFromSprite(const char* name, const CSprite* sprite, int32_t image, uint32_t colour,
                                    bool replace, float xOrigin, float yOrigin, float xScale, float yScale,
                                    float rotation, float alpha);
    void CreateCustomAttachment(const char* name, const char* pageName, int32_t texture, int32_t width,
                                int32_t height, bool replace, float u, float v, float u2, float v2, float x, float y,
                                float xScale, float yScale, float rotation, SpineColor colour);
    bool DestroyCustomAttachment(const char* name);
    int32_t CustomAttachmentCount() const { return m_customCount; }
    SpineAttachment* CustomAttachment(int32_t i) const { return m_customAttachments[i]; }
    void SetSlotColour(const char* slot, uint32_t colour);
    void SetSlotAlpha(const char* slot, float alpha);
    uint32_t GetSlotColour(const char* slot) const;
    float GetSlotAlpha(const char* slot) const;
    bool GetBoneData(const char* bone, int32_t map) const;
    bool SetBoneData(const char* bone, int32_t map);
    bool GetBoneState(const Instance* inst, const char* bone, int32_t map) const;
    bool SetBoneState(const Instance* inst, const char* bone, int32_t map);
    // Copies the source's data, tracks, skin, custom attachments, slot
    // attachments, mixes and pose into this record, made empty.
    void CopyFrom(const SkeletonInstance& source);
    float Angle() const { return m_angle; }
    void MarkDirty() { m_dirty = true; }

    // Scales the stored frame (the frame count changed under the image index).
    void ScaleFrame(float factor) { m_frame *= factor; }

    SpineSkeletonData* SkeletonData() const { return m_skeletonData; }
    SpineSkeleton* Skeleton() const { return m_skeleton; }
    SpineAnimationState* State() const { return m_state; }
    SpineSkeletonBounds* Bounds() const { return m_bounds; }
    float Frame() const { return m_frame; }
    bool Dirty() const { return m_dirty; }

    // Engine bookkeeping: the sprite the state was made for, and the spans in
    // which scripts may run (see SkeletonInstance_Release).
    int32_t m_spriteIndex = -1;
    int32_t m_busy = 0;
    bool m_releasePending = false;
    bool m_drawCollision = false;

private:
    float Rate(const CSprite* sprite) const;
    void Rewind(float seconds);
    // World transform, bounds and their rotation from the current pose.
    void Repose();
    bool ReadBox(float box[4]) const;
    void ReleaseCustomSkin();
    int32_t FindCustom(const char* name) const;
    void DisposeCustom(int32_t index);

    float m_frame = 0;
    int32_t m_lastDirection = 0;
    bool m_dirty = false;
    float m_angle = 0;
    int32_t m_customCount = 0, m_customCapacity = 0;
    SpineAttachment** m_customAttachments = nullptr;
    SpineAtlas** m_customAtlases = nullptr;
    SpineSkeleton* m_skeleton = nullptr;
    SpineSkeletonBounds* m_bounds = nullptr;
    SpineAnimation* m_currentAnimation = nullptr;
    SpineAnimationState* m_state = nullptr;
    SpineAnimationStateData* m_mixTable = nullptr;
    SpineSkeletonData* m_skeletonData = nullptr;
    SkeletonCustomSkin* m_customSkin = nullptr;
};

// Draw order, slot colours and attachments back to the setup pose.
void SkeletonInstance_SetSlotsToSetupPose(SpineSkeleton* skeleton);

// Deletes the state now, or, inside a span in which scripts run on its
// behalf, when the outermost span ends.
void SkeletonInstance_Release(SkeletonInstance* state);
// Marks a span in which scripts may run on the state's behalf.
class SkeletonBusy {
public:
    explicit SkeletonBusy(SkeletonInstance* state) : m_state(state) { ++state->m_busy; }
    ~SkeletonBusy();
    SkeletonBusy(const SkeletonBusy&) = delete;
    SkeletonBusy& operator=(const SkeletonBusy&) = delete;

private:
    SkeletonInstance* m_state;
};

// The frame count of a skeleton sprite's first animation at the sprite's
// rate (what a fresh state with its default animation reports); 0 without
// animations.
float SkeletonInstance_DefaultFrameCount(const CSprite* sprite);
