// Skeleton sprite data: what a skeleton sprite of the game file owns (its
// atlas, the reader made over it and the skeleton data it read), built from
// the sprite's payload; the page textures come from the sprite's texture page
// entries through the pending page sources, or for the older payloads from the
// image encoded after the texts.
//
// Payload texts are stored scrambled: the loaders unscramble them in place in
// the loaded game file (so a payload is loaded once) and read copies bounded
// by their stored lengths, so a text without a terminating zero cannot run
// into what follows it. The caller checks the lengths and page records
// against the file before calling.
#pragma once

#include <cstddef>
#include <cstdint>

struct SpineAtlas;
struct SpineSkeletonData;
struct SpineSkeletonJson;
struct TexturePageEntry;

struct SkeletonSpriteData {
    SpineSkeletonJson* reader = nullptr;
    SpineSkeletonData* data = nullptr;  // null when the document did not read
    SpineAtlas* atlas = nullptr;
    void* clipper = nullptr;  // made by the first draw that meets a clipping attachment
    bool premultiplied = false;
};

// The renderer object of an atlas page.
struct SkeletonPageObject {
    TexturePageEntry* pageEntry;  // the page image in a texture page, or null
    int32_t texture;              // a texture slot of its own, -1 when none
    bool borrowed;                // the texture belongs to someone else
};

// The fixed key of the texts' scrambling, shared with the tool that writes
// game files: each byte has the key added (scrambling) or subtracted, the key
// starting at one value for each text and stepping after every byte.
void SkeletonText_Scramble(uint8_t* text, size_t length);
void SkeletonText_Unscramble(uint8_t* text, size_t length);

// A version 2 or 3 payload: texts = the JSON text followed by the atlas text;
// pageRecords = pageCount records of 12 bytes (width, height, a word not read);
// page i of the atlas takes entries[i] (the last record and entry serve pages
// past them).
SkeletonSpriteData* SkeletonSpriteData_LoadFromChunk(uint8_t* texts, uint32_t jsonLength, uint32_t atlasLength,
                                                     uint32_t pageCount, const uint8_t* pageRecords,
                                                     TexturePageEntry* const* entries, size_t entryCount);
// A version 0 or 1 payload: one page of the given size, without page entry;
// its texture is decoded from image (PNG, QOI, JPEG, GIF or raw; at most
// imageLength bytes are read) and takes the decoded size. An image that does
// not decode leaves the page without renderer object.
SkeletonSpriteData* SkeletonSpriteData_LoadFromChunkV1(uint8_t* texts, uint32_t jsonLength, uint32_t atlasLength,
                                                       uint32_t value, uint32_t pageWidth, uint32_t pageHeight,
                                                       const uint8_t* image, size_t imageLength);
// Disposes the skeleton data, the reader and the atlas (textures of its own
// freed), then the record. Null is fine.
void SkeletonSpriteData_Dispose(SkeletonSpriteData* record);
bool SkeletonSpriteData_IsValid(const SkeletonSpriteData* record);
// The reader's error text of a failed read, or "" when there is none.
const char* SkeletonSpriteData_Error(const SkeletonSpriteData* record);
int32_t SkeletonSpriteData_GetAtlasPageCount(const SkeletonSpriteData* record);
// The texture slot of page n (n <= 0 or past the last page: the first page);
// -1 without pages or when the page has no renderer object.
int32_t SkeletonSpriteData_GetAtlasPageTexture(const SkeletonSpriteData* record, int32_t n);

// A texture of its own for the page from an encoded image (PNG, QOI, JPEG,
// GIF or raw; at most length bytes read); the page takes the decoded size.
// False, and no texture, when the bytes do not decode.
struct SpineAtlasPage;
bool SkeletonPage_CreateFromImage(SpineAtlasPage* page, const uint8_t* image, size_t length);
// The same from RGBA8 pixels of width x height.
bool SkeletonPage_CreateFromPixels(SpineAtlasPage* page, const uint8_t* pixels, int32_t width, int32_t height);

// Installs the page-texture hooks of the atlas reader and the memory manager
// as the runtime's allocator; called once before any payload is loaded.
void SkeletonSpriteData_InstallHooks();
