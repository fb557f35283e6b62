/*
 * Builds a skeleton sprite's record from its payload and gives the atlas pages their textures. A
 * loader first fills the list of pending page sources, then ReadTexts unscrambles the texts and
 * reads the atlas; the atlas reader calls CreatePage for its pages, which takes the sources in
 * order. The skeleton document is read last, through a reader made over that atlas. The page hooks
 * must be installed before the first load, and the pending list is shared state, so payload loads
 * cannot overlap. Disposal runs the other way and frees page objects only while its thread's flag
 * is set.
 */
#include "skeleton/skeleton_sprite_data.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/memory_manager.h"
#include "graphics/image_codecs.h"
#include "graphics/texture_object.h"
#include "graphics/texture_table.h"
#include "graphics/texture_upload.h"
#include "skeleton/skeleton_async_load.h"
#include "skeleton/skeleton_file_loading.h"
#include "skeleton/spine_alloc.h"
#include "skeleton/spine_atlas.h"
#include "skeleton/spine_skeleton_clipping.h"
#include "skeleton/spine_skeleton_data.h"
#include "skeleton/spine_skeleton_json.h"

namespace {

constexpr uint8_t kKeyStart = 0x5B;

// The cast wraps the key at 256: 0x5B (91) is followed by 91 * 5 + 45 = 500, kept as 0xF4, and
// then by 0xF1.
uint8_t NextKey(uint8_t key) { return static_cast<uint8_t>(key * 5 + 0x2D); }

// The page sources of the payload being read, handed to the atlas's pages in
// order while its text is read (main thread only).
struct PendingPage {
    TexturePageEntry* entry;
    int32_t width, height;
    const uint8_t* image = nullptr;  // an encoded page image (older payloads), or null
    size_t imageLength = 0;
};
std::vector<PendingPage> s_pending;
size_t s_position = 0;
// Page disposal frees renderer objects only inside a record's disposal; per
// thread, since a load request dropped while a job holds it is disposed on
// that job's thread.
thread_local bool s_disposing = false;

}  // namespace

bool SkeletonPage_CreateFromImage(SpineAtlasPage* page, const uint8_t* image, size_t length) {
    int32_t width = 0, height = 0;
    // The decoder takes a signed 32-bit length, so a longer buffer is cut to 0x7FFFFFFF instead of
    // turning negative.
    const auto bounded = static_cast<int32_t>(std::min<size_t>(length, 0x7FFFFFFF));
    uint8_t* pixels = Image_DecodeEncoded(image, bounded, false, &width, &height);
    if (!pixels) return false;
    const bool made = SkeletonPage_CreateFromPixels(page, pixels, width, height);
    // The decoded pixels are released whether or not a texture was made from them.
    MemoryManager::Free(pixels);
    return made;
}

bool SkeletonPage_CreateFromPixels(SpineAtlasPage* page, const uint8_t* pixels, int32_t width, int32_t height) {
    // The size is checked before the byte count is multiplied out below; a 64 x 32 page takes 8192
    // bytes.
    if (!pixels || !Image_SizeAllowed(width, height)) return false;
    const int32_t texture = GR_Texture_CreateFromPixels(width, height, pixels, width * height * 4, kFormatRGBA8, 0);
    if (texture < 0) return false;
    // The page gets its object and size only once the texture exists, so a failure leaves it
    // unchanged.
    page->renderHandle = new SkeletonPageObject{nullptr, texture, false};
    page->width = width;
    page->height = height;
    return true;
}

namespace {

void CreatePage(SpineAtlasPage* page, const char* path) {
    // A load request reading the atlas on a job records the page for later.
    if (page->atlas && page->atlas->renderHandle) return SkeletonAsyncLoad_RecordPage(page, path);
    // Without a payload being read there are no pending sources, and the page's image comes from
    // the file at path.
    if (s_pending.empty()) return SkeletonPage_LoadImageFile(page, path);
    const PendingPage& source = s_pending[s_position];
    // The position stops at the last source: with two sources, a third page gets the second one
    // again.
    if (s_position + 1 < s_pending.size()) ++s_position;
    if (source.image) {
        SkeletonPage_CreateFromImage(page, source.image, source.imageLength);
        return;
    }
    // The image lives in a texture page, so texture is -1 and DisposePage deletes only this
    // object, not a texture.
    page->renderHandle = new SkeletonPageObject{source.entry, -1, false};
    page->width = source.width;
    page->height = source.height;
}

void DisposePage(SpineAtlasPage* page) {
    // Outside SkeletonSpriteData_Dispose the page keeps its renderHandle, so nothing is freed
    // here.
    if (!s_disposing || !page->renderHandle) return;
    auto* object = static_cast<SkeletonPageObject*>(page->renderHandle);
    if (object->texture != -1 && !object->borrowed) GR_Texture_Free(object->texture);
    delete object;
    page->renderHandle = nullptr;
}

// Sizes and lengths are stored unsigned; 0x80000000 becomes 0x7FFFFFFF rather than a negative
// number.
int32_t Clamp32(uint32_t value) { return value > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(value); }

// Assembles the bytes lowest first, whatever the alignment or the machine's byte order: 00 01 00
// 00 gives 256.
uint32_t ReadU32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Steps 4 to 6 of a chunk load, the pending sources already set.
SkeletonSpriteData* ReadTexts(uint8_t* texts, uint32_t jsonLength, uint32_t atlasLength) {
    // Two calls, because the key restarts for each text; one pass over both would garble the atlas
    // text.
    SkeletonText_Unscramble(texts, jsonLength);
    SkeletonText_Unscramble(texts + jsonLength, atlasLength);
    auto* record = new SkeletonSpriteData();
    // Creating the atlas runs CreatePage, which uses up the pending sources, so they must be set
    // before this and cleared only after it.
    record->atlas = SpineAtlas_Create(reinterpret_cast<const char*>(texts + jsonLength), Clamp32(atlasLength), "",
                                      nullptr);
    s_pending.clear();
    s_position = 0;
    record->reader = SpineSkeletonJson_Create(record->atlas);
    // A bounded, terminated copy: the stored text need not end in a zero.
    const std::string json(reinterpret_cast<const char*>(texts), jsonLength);
    // A failed read leaves data null but still returns the record, so that
    // SkeletonSpriteData_Error can fetch the reader's message.
    record->data = SpineSkeletonJson_ReadSkeletonData(record->reader, json.c_str());
    return record;
}

void* HookAlloc(size_t size, const char* file, int line) { return MemoryManager::Alloc(size, file, line, false); }
// The realloc hook is given no caller position, so blocks are reported under this line.
void* HookRealloc(void* block, size_t size) { return MemoryManager::ReAlloc(block, size, __FILE__, __LINE__); }

}  // namespace

void SkeletonText_Scramble(uint8_t* text, size_t length) {
    uint8_t key = kKeyStart;
    for (size_t i = 0; i < length; ++i, key = NextKey(key)) text[i] = static_cast<uint8_t>(text[i] + key);
}

void SkeletonText_Unscramble(uint8_t* text, size_t length) {
    uint8_t key = kKeyStart;
    for (size_t i = 0; i < length; ++i, key = NextKey(key)) text[i] = static_cast<uint8_t>(text[i] - key);
}

SkeletonSpriteData* SkeletonSpriteData_LoadFromChunk(uint8_t* texts, uint32_t jsonLength, uint32_t atlasLength,
                                                     uint32_t pageCount, const uint8_t* pageRecords,
                                                     TexturePageEntry* const* entries, size_t entryCount) {
    s_pending.assign(pageCount, PendingPage{});
    s_position = 0;
    for (uint32_t i = 0; i < pageCount; ++i) {
        const uint8_t* record = pageRecords + size_t{i} * 12;
        // Records are 12 bytes apart: page 2 has its width at byte 24 and its height at byte 28. A
        // page beyond entryCount gets a null entry but keeps its size.
        s_pending[i] = PendingPage{i < entryCount ? entries[i] : nullptr, Clamp32(ReadU32(record)),
                                   Clamp32(ReadU32(record + 4))};
    }
    return ReadTexts(texts, jsonLength, atlasLength);
}

SkeletonSpriteData* SkeletonSpriteData_LoadFromChunkV1(uint8_t* texts, uint32_t jsonLength, uint32_t atlasLength,
                                                       uint32_t, uint32_t pageWidth, uint32_t pageHeight,
                                                       const uint8_t* image, size_t imageLength) {
    // The single source carries an image, so CreatePage decodes it and the page takes the decoded
    // size, not the one given here.
    s_pending.assign(1, PendingPage{nullptr, Clamp32(pageWidth), Clamp32(pageHeight), image, imageLength});
    s_position = 0;
    return ReadTexts(texts, jsonLength, atlasLength);
}

void SkeletonSpriteData_Dispose(SkeletonSpriteData* record) {
    if (!record) return;
    SpineSkeletonClipping_Dispose(static_cast<SpineSkeletonClipping*>(record->clipper));
    SpineSkeletonData_Dispose(record->data);
    SpineSkeletonJson_Dispose(record->reader);
    // Opens the gate in DisposePage for this thread just while the atlas goes. The atlas is
    // disposed after the reader that was made over it.
    s_disposing = true;
    SpineAtlas_Dispose(record->atlas);
    s_disposing = false;
    delete record;
}

bool SkeletonSpriteData_IsValid(const SkeletonSpriteData* record) {
    // The clipper is not tested, since it stays null until a draw needs it.
    return record && record->reader && record->data && record->atlas;
}

const char* SkeletonSpriteData_Error(const SkeletonSpriteData* record) {
    // The text belongs to the reader, so the pointer must not be kept past the record's disposal.
    return record && record->reader && record->reader->error ? record->reader->error : "";
}

int32_t SkeletonSpriteData_GetAtlasPageCount(const SkeletonSpriteData* record) {
    int32_t count = 0;
    for (const SpineAtlasPage* page = record && record->atlas ? record->atlas->pages : nullptr; page;
         page = page->next)
        ++count;
    return count;
}

int32_t SkeletonSpriteData_GetAtlasPageTexture(const SkeletonSpriteData* record, int32_t n) {
    const SpineAtlasPage* first = record && record->atlas ? record->atlas->pages : nullptr;
    if (!first) return -1;
    const SpineAtlasPage* page = first;
    for (int32_t i = 0; i < n && page; ++i) page = page->next;
    // With three pages, n = 5 runs off the list and falls back to the first page, as does n = 3.
    if (!page) page = first;
    const auto* object = static_cast<const SkeletonPageObject*>(page->renderHandle);
    if (!object) return -1;
    // A page in a texture page reports that page's slot; otherwise its own texture is given.
    return object->pageEntry ? object->pageEntry->page : object->texture;
}

void SkeletonSpriteData_InstallHooks() {
    // The allocator hooks belong before any runtime allocation, so that blocks are released by the
    // same allocator that made them.
    SpineTexture_SetHooks(CreatePage, DisposePage);
    Spine_SetDebugMalloc(HookAlloc);
    Spine_SetRealloc(HookRealloc);
    Spine_SetFree(MemoryManager::Free);
}
