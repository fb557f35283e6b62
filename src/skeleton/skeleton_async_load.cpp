#include "skeleton/skeleton_async_load.h"

void SkeletonAsyncLoad_Start(SkeletonSpriteData*, const std::string&, const std::string&, int32_t) {}
void SkeletonAsyncLoad_RecordPage(SpineAtlasPage*, const char*) {}
