/*
 * Connects the skeleton code to the runner by filling tables of function pointers that the sprite,
 * instance, runner and collision code call through. The runner receives a plug-in record with two
 * callbacks: one registers the script functions, the other installs the hooks and services. The
 * functions between them are thin adapters that look up a sprite by index, take its data or an
 * instance's pose, and pass the call on to a SkeletonInstance. No state is kept here; the one
 * global assigned directly is g_DrawingInstance.
 */
#include "skeleton/skeleton_plugin.h"

#include <cstring>

#include "data/builtin_support.h"
#include "draw/sprite_draw.h"
#include "draw/sprite_table.h"
#include "skeleton/skeleton_builtins.h"
#include "skeleton/skeleton_draw.h"
#include "skeleton/skeleton_async_load.h"
#include "skeleton/skeleton_file_loading.h"
#include "skeleton/skeleton_instance.h"
#include "skeleton/skeleton_sprite_data.h"
#include "skeleton/skeleton_sprite_info.h"
#include "skeleton/spine_animation.h"
#include "skeleton/spine_skeleton.h"
#include "skeleton/spine_skeleton_data.h"
#include "value/instance.h"
#include "world/collision_tests.h"

namespace {

// Writes through lastError unconditionally, so the caller must pass a valid pointer.
int32_t SkeletonErrors(const char** lastError) {
    *lastError = Sprite_SkeletonLastError();
    return Sprite_SkeletonErrorCount();
}

// Gives null for a null sprite, a sprite of another kind or one without a record. A record whose
// document did not read holds null data itself, so callers have a single case to handle.
SpineSkeletonData* DataOf(const CSprite* sprite) {
    return sprite && sprite->kind == kSpriteKindSpine && sprite->skeletonData ? sprite->skeletonData->data : nullptr;
}

// The 0 covers a null record, unread data and a skeleton without animations, so animations[0] is
// touched only when it exists.
float FirstAnimationDuration(const SkeletonSpriteData* record) {
    const SpineSkeletonData* data = record ? record->data : nullptr;
    return data && data->animationCount > 0 ? data->animations[0]->duration : 0;
}

// ---- what instances ask of their skeleton states ----

SkeletonInstance* Create(int32_t spriteIndex) {
    // The data may be null here, so a state can exist without a skeleton. The caller owns it and
    // gives it back through the skeletonDelete service.
    auto* state = new SkeletonInstance(DataOf(Sprite_Data(spriteIndex)));
    state->m_spriteIndex = spriteIndex;
    return state;
}

bool Matches(const SkeletonInstance* state, int32_t spriteIndex) {
    // Compares data pointers, not sprite indices: a state also matches another index whose sprite
    // shares the same data.
    return state->SkeletonData() == DataOf(Sprite_Data(spriteIndex));
}

// Uses the sprite index stored in the state by Create, not the instance's current sprite; track 0
// supplies the count.
float FrameCount(SkeletonInstance* state) { return state->GetTrackFrame(Sprite_Data(state->m_spriteIndex), 0); }

void ScaleFrame(SkeletonInstance* state, float factor) { state->ScaleFrame(factor); }

bool BoundingBox(SkeletonInstance* state, float box[4], float frame, float x, float y, float xscale, float yscale,
                 float angle) {
    // The guard is destroyed only after GetBoundingBox has returned, so it spans the whole call.
    SkeletonBusy busy(state);
    return state->GetBoundingBox(box, frame, x, y, xscale, yscale, angle);
}

bool Changed(SkeletonInstance* state, float frame) { return state->PoseChanged(frame); }

// The instance whose skeleton is posed for its bounding box receives the
// skeleton events fired meanwhile, as the instance being drawn does.
Instance* SetCollisionInstance(Instance* inst) {
    // The old value is returned so that the caller can put it back with a second call once the
    // posing is done.
    Instance* previous = g_DrawingInstance;
    g_DrawingInstance = inst;
    return previous;
}

SkeletonInstance* Copy(const SkeletonInstance* source) {
    // Starts with null data because CopyFrom then fills the new object from source.
    auto* copy = new SkeletonInstance(nullptr);
    copy->CopyFrom(*source);
    return copy;
}

// ---- the precise collision stage ----

// The pose an instance is tested at: its collision frame, position, scales
// and angle, at its collision sprite's rate.
SkeletonInstance::Pose PoseOf(const Instance* inst) {
    auto* i = const_cast<Instance*>(inst);
    // A mask index of 0 or more replaces the drawn sprite: mask 7 with sprite 3 tests sprite 7,
    // mask -1 tests sprite 3.
    const int32_t sprite = i->i_maskindex >= 0 ? i->i_maskindex : i->i_spriteindex;
    return {Sprite_Data(sprite), i->GetCollisionFrame(false), i->i_x, i->i_y, i->i_imagescalex, i->i_imagescaley,
            i->i_imageangle};
}

// The point, rectangle, ellipse and line tests need a state that is not null; HitsSkeleton and
// HitsMask answer false for a null one.
bool HitsPoint(SkeletonInstance* s, const Instance* inst, float px, float py) {
    return s->CollidesWithPoint(PoseOf(inst), px, py);
}
bool HitsRectangle(SkeletonInstance* s, const Instance* inst, float x1, float y1, float x2, float y2) {
    return s->CollidesWithRectangle(PoseOf(inst), x1, y1, x2, y2);
}
bool HitsEllipse(SkeletonInstance* s, const Instance* inst, float x1, float y1, float x2, float y2) {
    return s->CollidesWithEllipse(PoseOf(inst), x1, y1, x2, y2);
}
bool HitsLine(SkeletonInstance* s, const Instance* inst, float x1, float y1, float x2, float y2) {
    return s->CollidesWithLine(PoseOf(inst), x1, y1, x2, y2);
}
bool HitsSkeleton(SkeletonInstance* a, const Instance* ia, SkeletonInstance* b, const Instance* ib) {
    return a && b && a->CollidesWithSkeleton(PoseOf(ia), *b, PoseOf(ib));
}
bool HitsMask(SkeletonInstance* s, const Instance* inst, const CollisionMaskPose& other) {
    // The other side is a plain mask, so its sprite is looked up here and its frame is cut to a
    // whole number: 2.9 tests frame 2.
    return s && s->CollidesWithMask(PoseOf(inst), Sprite_Data(other.spriteIndex), other.bbox,
                                    static_cast<int32_t>(other.imageIndex), other.x, other.y, other.xscale,
                                    other.yscale, other.angle);
}

void InstallCollision() {
    // Reads the current table, changes only the skeleton members and writes it back, so the
    // services that others have filled in survive.
    CollisionMaskServices masks = Collision_GetMaskServices();
    masks.skeletonPoint = HitsPoint;
    masks.skeletonRectangle = HitsRectangle;
    masks.skeletonEllipse = HitsEllipse;
    masks.skeletonLine = HitsLine;
    masks.skeletonSkeleton = HitsSkeleton;
    masks.skeletonMask = HitsMask;
    Collision_SetMaskServices(masks);
}

void Register(const char* point) {
    // Points with another name are ignored, so the family is registered only when its own point
    // comes up.
    if (strcmp(point, "skeleton.graphic") == 0) Builtins_RegisterFamily(SkeletonBuiltins_Table);
}

void InstallChunkHandlers() {
    SkeletonSpriteData_InstallHooks();
    SpineBone_SetYDown(1);
    // This table starts zeroed and is handed over whole, unlike the runner and instance tables
    // below, which are fetched first to keep their other members.
    SpriteSkeletonServices services{};
    services.loadChunk = SkeletonSpriteData_LoadFromChunk;
    services.loadChunkV1 = SkeletonSpriteData_LoadFromChunkV1;
    services.isValid = SkeletonSpriteData_IsValid;
    services.error = SkeletonSpriteData_Error;
    services.dispose = SkeletonSpriteData_Dispose;
    services.pageCount = SkeletonSpriteData_GetAtlasPageCount;
    services.pageTexture = SkeletonSpriteData_GetAtlasPageTexture;
    services.frameCount = SkeletonInstance_DefaultFrameCount;
    services.firstAnimationDuration = FirstAnimationDuration;
    services.draw = SkeletonDraw_Sprite;
    services.loadFile = SkeletonSpriteData_LoadFromFile;
    services.computeSize = SkeletonSpriteData_ComputeSize;
    services.addInfo = SkeletonSpriteData_AddInfo;
    services.readPages = SkeletonAsyncLoad_ReadPages;
    services.decodePages = SkeletonAsyncLoad_DecodePages;
    services.finishLoad = SkeletonAsyncLoad_Finish;
    services.dropLoad = SkeletonAsyncLoad_Drop;
    Sprite_SetSkeletonServices(services);
    RunnerServices runner = Runner_GetServices();
    runner.skeletonErrors = SkeletonErrors;
    Runner_SetServices(runner);
    InstanceServices instances = Instance_GetServices();
    instances.skeletonCreate = Create;
    instances.skeletonCopy = Copy;
    instances.skeletonDelete = SkeletonInstance_Release;
    instances.skeletonMatches = Matches;
    instances.skeletonFrameCount = FrameCount;
    instances.skeletonScaleFrame = ScaleFrame;
    instances.skeletonBBox = BoundingBox;
    instances.skeletonChanged = Changed;
    instances.setSkeletonCollisionInstance = SetCollisionInstance;
    Instance_SetServices(instances);
    InstallCollision();
}

}  // namespace

RunnerPlugin Skeleton_RunnerPlugin() {
    RunnerPlugin plugin{};
    // Nothing is installed by this call; the work happens when the runner invokes the two
    // callbacks.
    plugin.name = "skeleton";
    plugin.registerBuiltins = Register;
    plugin.installChunkHandlers = InstallChunkHandlers;
    return plugin;
}
