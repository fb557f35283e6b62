#include "skeleton/skeleton_plugin.h"

#include "draw/sprite_table.h"
#include "skeleton/skeleton_sprite_data.h"
#include "skeleton/spine_skeleton.h"

namespace {

int32_t SkeletonErrors(const char** lastError) {
    *lastError = Sprite_SkeletonLastError();
    return Sprite_SkeletonErrorCount();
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
    Sprite_SetSkeletonServices(services);
    RunnerServices runner = Runner_GetServices();
    runner.skeletonErrors = SkeletonErrors;
    Runner_SetServices(runner);
}

}  // namespace

RunnerPlugin Skeleton_RunnerPlugin() {
    RunnerPlugin plugin{};
    plugin.name = "skeleton";
    plugin.installChunkHandlers = InstallChunkHandlers;
    return plugin;
}
