#include "skeleton/skeleton_plugin.h"

#include "draw/sprite_draw.h"
#include "draw/sprite_table.h"
#include "skeleton/skeleton_async_load.h"
#include "skeleton/skeleton_file_loading.h"
#include "skeleton/skeleton_instance.h"
#include "skeleton/skeleton_sprite_data.h"
#include "skeleton/skeleton_sprite_info.h"
#include "skeleton/spine_animation.h"
#include "skeleton/spine_skeleton.h"
#include "skeleton/spine_skeleton_data.h"
#include "value/instance.h"

namespace {

int32_t SkeletonErrors(const char** lastError) {
    *lastError = Sprite_SkeletonLastError();
    return Sprite_SkeletonErrorCount();
}

SpineSkeletonData* DataOf(const CSprite* sprite) {
    return sprite && sprite->kind == kSpriteKindSpine && sprite->skeletonData ? sprite->skeletonData->data : nullptr;
}

float FirstAnimationDuration(const SkeletonSpriteData* record) {
    const SpineSkeletonData* data = record ? record->data : nullptr;
    return data && data->animationCount > 0 ? data->animations[0]->duration : 0;
}

// ---- what instances ask of their skeleton states ----

SkeletonInstance* Create(int32_t spriteIndex) {
    auto* state = new SkeletonInstance(DataOf(Sprite_Data(spriteIndex)));
    state->m_spriteIndex = spriteIndex;
    return state;
}

bool Matches(const SkeletonInstance* state, int32_t spriteIndex) {
    return state->SkeletonData() == DataOf(Sprite_Data(spriteIndex));
}

float FrameCount(SkeletonInstance* state) { return state->GetTrackFrame(Sprite_Data(state->m_spriteIndex), 0); }

void ScaleFrame(SkeletonInstance* state, float factor) { state->ScaleFrame(factor); }

bool BoundingBox(SkeletonInstance* state, float box[4], float frame, float x, float y, float xscale, float yscale,
                 float angle) {
    SkeletonBusy busy(state);
    return state->GetBoundingBox(box, frame, x, y, xscale, yscale, angle);
}

bool Changed(SkeletonInstance* state, float frame) { return state->PoseChanged(frame); }

// The instance whose skeleton is posed for its bounding box receives the
// skeleton events fired meanwhile, as the instance being drawn does.
Instance* SetCollisionInstance(Instance* inst) {
    Instance* previous = g_DrawingInstance;
    g_DrawingInstance = inst;
    return previous;
}

void InstallChunkHandlers() {
    SkeletonSpriteData_InstallHooks();
    SpineBone_SetYDown(1);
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
    instances.skeletonDelete = SkeletonInstance_Release;
    instances.skeletonMatches = Matches;
    instances.skeletonFrameCount = FrameCount;
    instances.skeletonScaleFrame = ScaleFrame;
    instances.skeletonBBox = BoundingBox;
    instances.skeletonChanged = Changed;
    instances.setSkeletonCollisionInstance = SetCollisionInstance;
    Instance_SetServices(instances);
}

}  // namespace

RunnerPlugin Skeleton_RunnerPlugin() {
    RunnerPlugin plugin{};
    plugin.name = "skeleton";
    plugin.installChunkHandlers = InstallChunkHandlers;
    return plugin;
}
