// Texture groups: the TGIN chunk lists every group with its load type, the
// texture pages that belong to it and the sprites, fonts and tile sets drawn
// from them. Pages of the default group ("__QB__") lie in the game file and
// load with the game; pages of a dynamic group lie in files named after the
// group and load on use or on request (texture_load_manager.h).
//
// Each group carries three flags, recomputed by TextureGroup_UpdateStatus
// whenever one of its pages is loaded, uploaded, flushed or freed:
//   loaded   every page has a texture object of its own;
//   fetched  loaded, and every page's texture is on the GPU (flag 0x80);
//   failed   some page's load error is set.
// The status the group built-ins report: 0 Unloaded, 1 Loading (a group
// request of the loader exists), 2 Loaded, 3 Fetched; -1 when it cannot be
// told (no such group, or no loader yet).
//
// The TGIN chunk is untrusted: counts, offsets, lists and names must lie in
// the game file, and a version above 1 is refused, before anything is kept.
// Main thread only, except TextureGroup_GetStatus's look at the loader's
// list, which takes the loader's mutex.
#pragma once

#include <cstdint>
#include <vector>

constexpr int32_t kTextureGroupDefault = 0;  // load type: pages in the game file
constexpr int32_t kTextureGroupDynamic = 1;  // load type: pages in files

// Group statuses.
constexpr int32_t kTextureGroupUnloaded = 0;
constexpr int32_t kTextureGroupLoading = 1;
constexpr int32_t kTextureGroupLoaded = 2;
constexpr int32_t kTextureGroupFetched = 3;

struct TextureGroup {
    const char* name = "";             // in the game file ("" when the chunk names none)
    const char* directory = nullptr;   // folder of the page files, or null
    const char* extension = nullptr;   // extension of the page files, or null
    int32_t loadType = kTextureGroupDefault;
    uint8_t loaded = 0, fetched = 0, failed = 0;
    // Page numbers as read; slot indices once TextureGroup_RemapTextureIndices ran.
    std::vector<int32_t> textures;
    std::vector<int32_t> sprites, fonts, tilesets;  // asset indices
};

// TGIN: false (the chunk is malformed) for a version above 1 or anything that
// leaves the game file; the table stays empty then. When the TXTR pages are
// already there the lists are remapped at once.
bool TextureGroup_ParseChunk(uint8_t* body, uint32_t size, uint8_t* base);
// Every list entry below the number of TXTR pages becomes that page's slot.
void TextureGroup_RemapTextureIndices();
// Each listed slot records its group and whether that is the default group.
void TextureGroup_AssignSlots();
// What the TXTR reader calls once its slots exist: the two above.
void TextureGroup_TexturesLoaded();
// The table goes (teardown).
void TextureGroup_Clear();

int32_t TextureGroup_Count();
TextureGroup* TextureGroup_Get(int32_t group);  // null outside the table
const char* TextureGroup_Name(int32_t group);   // null outside the table
bool TextureGroup_IsDynamic(int32_t group);
// Case-insensitive; writes the index (-1 when none).
TextureGroup* TextureGroup_FindByName(const char* name, int32_t* index);
// The first group whose list holds the slot, or null.
TextureGroup* TextureGroup_FindByTexture(int32_t slot);

void TextureGroup_UpdateStatus(int32_t group);
// The same for the group of an in-use slot; every upload and flush calls it.
void TextureGroup_UpdateStatusForTexture(int32_t slot);
int32_t TextureGroup_GetStatus(int32_t group);
// Loads a dynamic group with prefetch (the loader's asynchronous setting);
// -1 and default groups do nothing.
void TextureGroup_Prefetch(int32_t group);
