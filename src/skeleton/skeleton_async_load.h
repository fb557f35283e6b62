// Skeleton sprites loaded through a sprite load request (sprite_add_ext of a
// ".json" path): the skeleton side of the request's states.
#pragma once

#include <cstdint>
#include <string>

struct SkeletonSpriteData;
struct SpineAtlasPage;

// Starts loading "<directory><baseName>.atlas" and ".json" for request id
// into record (which the load then owns until it is finished or dropped).
void SkeletonAsyncLoad_Start(SkeletonSpriteData* record, const std::string& directory, const std::string& baseName,
                             int32_t requestId);
// The page-texture hook's road while a load request's job reads an atlas:
// the page and its image path are recorded for the request, no texture yet.
void SkeletonAsyncLoad_RecordPage(SpineAtlasPage* page, const char* path);
