// The atlas reader: an atlas text (pages, each followed by its packed regions)
// becomes an atlas record of pages and named regions with page texture
// coordinates. The reader never fails: lines that do not fit are skipped or
// read as far as they go, so a hostile text gives at worst an odd atlas.
//
// Page textures are not the runtime's business: the engine installs two
// hooks (SpineTexture_SetHooks) that create a page's texture right after its
// entry lines (and may set its pixel size, which the region coordinates then
// use) and dispose it with the atlas. Without hooks pages keep no texture.
//
// Entry lines ("key: a, b, c, d") give at most four values; a line with fewer
// values than its key takes reads zero for the rest. Integers saturate to the
// int32 range; a page of width or height 0 gives its regions UVs of 0.
#pragma once

#include <cstdint>

enum SpineAtlasFormat : int32_t {
    SPINE_ATLAS_UNKNOWN_FORMAT = 0,
    SPINE_ATLAS_ALPHA = 1,
    SPINE_ATLAS_INTENSITY = 2,
    SPINE_ATLAS_LUMINANCE_ALPHA = 3,
    SPINE_ATLAS_RGB565 = 4,
    SPINE_ATLAS_RGBA4444 = 5,
    SPINE_ATLAS_RGB888 = 6,
    SPINE_ATLAS_RGBA8888 = 7,
};

enum SpineAtlasFilter : int32_t {
    SPINE_ATLAS_UNKNOWN_FILTER = 0,
    SPINE_ATLAS_NEAREST = 1,
    SPINE_ATLAS_LINEAR = 2,
    SPINE_ATLAS_MIPMAP = 3,
    SPINE_ATLAS_MIPMAP_NEAREST_NEAREST = 4,
    SPINE_ATLAS_MIPMAP_LINEAR_NEAREST = 5,
    SPINE_ATLAS_MIPMAP_NEAREST_LINEAR = 6,
    SPINE_ATLAS_MIPMAP_LINEAR_LINEAR = 7,
};

// 0 when the page has no "repeat" line.
enum SpineAtlasWrap : int32_t {
    SPINE_ATLAS_WRAP_UNSET = 0,
    SPINE_ATLAS_CLAMP = 1,
    SPINE_ATLAS_REPEAT = 2,
};

struct SpineAtlas;

struct SpineAtlasPage {
    SpineAtlas* atlas;
    char* name;  // owned
    SpineAtlasFormat format;
    SpineAtlasFilter minifyFilter, magnifyFilter;
    SpineAtlasWrap wrapU, wrapV;
    void* renderHandle;  // set by the create-texture hook
    int32_t width, height;
    bool pma;
    SpineAtlasPage* next;
};

// A region key the reader does not know, kept with its numbers.
struct SpineKeyValue {
    char* name;  // owned
    float values[5];
};

struct SpineKeyValueArray {
    int32_t size;
    int32_t capacity;
    SpineKeyValue* items;
};

struct SpineAtlasRegion {
    char* name;  // owned
    int32_t x, y, width, height;  // the packed rectangle on its page
    float u, v, u2, v2;
    int32_t xOffset, yOffset;        // of the packed rectangle within the full image
    int32_t fullWidth, fullHeight;   // the full image
    int32_t index;
    int32_t degrees;                 // rotation on the page
    SpineKeyValueArray* extraValues;  // owned, capacity 2 at start
    SpineAtlasPage* page;
    SpineAtlasRegion* next;
};

struct SpineAtlas {
    SpineAtlasPage* pages;      // in file order
    SpineAtlasRegion* regions;  // in file order, over all pages
    void* renderHandle;         // the host's object, read by the hooks
};

// Reads length bytes of atlas text; dir is the folder of the page images
// (joined to a page name with "/" unless empty or already ending in a
// separator). Empty when length <= 0 or the text holds no page.
SpineAtlas* SpineAtlas_Create(const char* text, int32_t length, const char* dir, void* renderHandle);
// Disposes every page's texture through the hook, then the records.
void SpineAtlas_Dispose(SpineAtlas* atlas);
// The first region in file order whose name equals name byte for byte.
SpineAtlasRegion* SpineAtlas_FindRegion(const SpineAtlas* atlas, const char* name);

SpineAtlasPage* SpineAtlasPage_Create(SpineAtlas* atlas, const char* name);
SpineAtlasRegion* SpineAtlasRegion_Create();
void SpineAtlasRegion_Dispose(SpineAtlasRegion* region);

// The engine's page-texture hooks; null for either restores "do nothing".
using SpineTextureCreateHook = void (*)(SpineAtlasPage* page, const char* path);
using SpineTextureDisposeHook = void (*)(SpineAtlasPage* page);
void SpineTexture_SetHooks(SpineTextureCreateHook create, SpineTextureDisposeHook dispose);
void SpineTexture_CreatePage(SpineAtlasPage* page, const char* path);
void SpineTexture_DisposePage(SpineAtlasPage* page);
