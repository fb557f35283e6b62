/*
 * Builds a skeleton sprite's record from its atlas, JSON and page images, and answers two
 * questions about a finished record: its size and the attachment names of a slot. A synchronous
 * load creates the atlas first, because the JSON reader is made from the atlas the record holds.
 * Page images go through the same file reader as the texts and end as a texture and a size on the
 * page. An asynchronous load is only started here. Measuring poses a temporary skeleton and leaves
 * the record as it was.
 */
#include "skeleton/skeleton_file_loading.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/console.h"
#include "core/memory_manager.h"
#include "data/file_access.h"
#include "graphics/image_codecs.h"
#include "graphics/texture_table.h"
#include "skeleton/skeleton_async_load.h"
#include "skeleton/skeleton_instance.h"
#include "skeleton/skeleton_sprite_data.h"
#include "skeleton/spine_atlas.h"
#include "skeleton/spine_attachment_geometry.h"
#include "skeleton/spine_attachment_kinds.h"
#include "skeleton/spine_skeleton.h"
#include "skeleton/spine_skeleton_data.h"
#include "skeleton/spine_skeleton_json.h"
#include "skeleton/spine_skin.h"
#include "skeleton/spine_slot.h"

namespace {

// Copies the word because the bytes need not be aligned for a 32-bit read; fewer than four bytes
// give 0.
uint32_t FirstWord(const uint8_t* bytes, int32_t length) {
    uint32_t word = 0;
    if (length >= 4) memcpy(&word, bytes, 4);
    return word;
}

// The extent of the attachments the skeleton shows now.
struct Extent {
    bool found = false;
    float minX = FLT_MAX, minY = FLT_MAX, maxX = -FLT_MAX, maxY = -FLT_MAX;
    // Each limit is truncated toward zero as it is updated. Points at x -10.6 and 20.9 leave minX
    // -10 and maxX 20, which SkeletonSpriteData_ComputeSize turns into 30.5 and then 30.
    void Add(float x, float y) {
        found = true;
        minX = std::trunc(std::min(minX, x)), minY = std::trunc(std::min(minY, y));
        maxX = std::trunc(std::max(maxX, x)), maxY = std::trunc(std::max(maxY, y));
    }
};

// Reads the bones' world transforms as they stand, so the caller must run
// SpineSkeleton_UpdateWorldTransform after the last change of pose or skin.
Extent Measure(const SpineSkeleton* skeleton) {
    Extent extent;
    std::vector<float> vertices;
    for (int32_t i = 0; i < skeleton->slotCount; ++i) {
        const SpineSlot* slot = skeleton->slots[i];
        const SpineAttachment* attachment = slot->attachment;
        if (!attachment) continue;
        // Stays 0 for attachments that are neither region nor mesh, so the loop below adds nothing
        // for them.
        int32_t floats = 0;
        if (attachment->type == SPINE_ATTACHMENT_REGION) {
            vertices.assign(8, 0);
            SpineRegionAttachment_ComputeWorldVertices(static_cast<const SpineRegionAttachment*>(attachment),
                                                       slot->bone, vertices.data(), 0, 2);
            floats = 8;
        } else if (attachment->type == SPINE_ATTACHMENT_MESH) {
            const auto* mesh = static_cast<const SpineVertexAttachment*>(attachment);
            floats = std::max(mesh->worldFloatCount, 0);
            vertices.assign(size_t(floats), 0);
            SpineVertexAttachment_ComputeWorldVertices(mesh, slot, 0, floats, vertices.data(), 0, 2);
        }
        for (int32_t k = 0; k + 1 < floats; k += 2) extent.Add(vertices[size_t(k)], vertices[size_t(k) + 1]);
    }
    return extent;
}

}  // namespace

// The directory is cut off before the dot is looked for, so a dot in a folder name does no harm:
// "art.v2/hero.boss.json" gives "art.v2/" and "hero.boss". A null path gives two empty strings.
void SkeletonPath_Split(const char* path, std::string* directory, std::string* baseName) {
    const std::string whole = path ? path : "";
    const size_t slash = whole.find_last_of("/\\");
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    *directory = whole.substr(0, start);
    std::string rest = whole.substr(start);
    const size_t dot = rest.find_last_of('.');
    *baseName = dot == std::string::npos ? rest : rest.substr(0, dot);
}

// The save area is asked first, so a saved file hides a bundled one of the same name. The caller
// owns the bytes and returns them with MemoryManager::Free.
uint8_t* SkeletonFile_Read(const char* path, int32_t* size) {
    *size = 0;
    uint8_t* bytes = nullptr;
    if (LoadSave_SaveFileExists(path)) bytes = LoadSave_ReadSaveFile(path, size);
    else if (LoadSave_BundleFileExists(path)) bytes = LoadSave_ReadBundleFile(path, size);
    if (!bytes) *size = 0;
    return bytes;
}

bool SkeletonPage_CreateFromFileBytes(SpineAtlasPage* page, const uint8_t* bytes, int32_t length, const char* path) {
    if (!bytes || length <= 0) return false;
    if (FirstWord(bytes, length) != kASTCMagic) return SkeletonPage_CreateFromImage(page, bytes, size_t(length));
    // ASTC goes to the texture whole: the upload sends the blocks where the
    // device samples them and decodes them where it does not.
    ASTCHeader header;
    if (!ReadASTCInfo(bytes, length, &header)) {
        g_DebugConsole->Output("Skeleton page %s: FAILED: Unknown texture format. %08x\n", path, kASTCMagic);
        return false;
    }
    const int32_t texture = GR_Texture_CreateFromFileData(bytes, length);
    if (texture < 0) return false;
    // Handle and size are set only once the texture exists, so an ASTC file that fails leaves the
    // page as it was.
    page->renderHandle = new SkeletonPageObject{nullptr, texture, false};
    page->width = header.width;
    page->height = header.height;
    return true;
}

void SkeletonPage_LoadImageFile(SpineAtlasPage* page, const char* path) {
    int32_t size = 0;
    uint8_t* bytes = SkeletonFile_Read(path, &size);
    SkeletonPage_CreateFromFileBytes(page, bytes, size, path);
    MemoryManager::Free(bytes);
}

SkeletonSpriteData* SkeletonSpriteData_LoadFromFile(const char* path, int32_t requestId) {
    auto* record = new SkeletonSpriteData();
    std::string directory, base;
    SkeletonPath_Split(path, &directory, &base);
    // The request's jobs fill the record later, so the caller cannot count on its atlas or data on
    // return.
    if (requestId >= 0) {
        SkeletonAsyncLoad_Start(record, directory, base, requestId);
        return record;
    }
    const std::string atlasName = directory + base + ".atlas", jsonName = directory + base + ".json";
    int32_t atlasSize = 0, jsonSize = 0;
    uint8_t* atlasText = SkeletonFile_Read(atlasName.c_str(), &atlasSize);
    uint8_t* jsonText = SkeletonFile_Read(jsonName.c_str(), &jsonSize);
    if (atlasText && jsonText) {
        // Page lines load their images by file (no pending page sources).
        record->atlas = SpineAtlas_Create(reinterpret_cast<const char*>(atlasText), atlasSize, directory.c_str(),
                                          nullptr);
        if (const SpineAtlasRegion* region = record->atlas ? record->atlas->regions : nullptr)
            g_DebugConsole->Output("First region name: %s, x: %d, y: %d\n", region->name, region->x, region->y);
        if (const SpineAtlasPage* page = record->atlas ? record->atlas->pages : nullptr)
            g_DebugConsole->Output("First page name: %s, size: %d, %d\n", page->name, page->width, page->height);
        SkeletonSpriteData_ReadJson(record, reinterpret_cast<const char*>(jsonText), jsonSize);
    }
    MemoryManager::Free(atlasText);
    MemoryManager::Free(jsonText);
    return record;
}

bool SkeletonSpriteData_ReadJson(SkeletonSpriteData* record, const char* text, int32_t length) {
    // The reader stays in the record even when parsing fails, since the error message is fetched
    // through the record.
    record->reader = SpineSkeletonJson_Create(record->atlas);
    // A negative length is taken as 0; as a size_t it would become a huge count.
    const std::string json(text, size_t(std::max(length, 0)));  // bounded and terminated
    record->data = SpineSkeletonJson_ReadSkeletonData(record->reader, json.c_str());
    if (!record->data) {
        g_DebugConsole->Output("Error: %s\n", SkeletonSpriteData_Error(record));
        return false;
    }
    if (record->data->mainSkin) g_DebugConsole->Output("Default skin name: %s\n", record->data->mainSkin->name);
    return true;
}

bool SkeletonSpriteData_ComputeSize(const SkeletonSpriteData* record, int32_t* width, int32_t* height) {
    *width = *height = 0;
    if (!record || !record->data) return false;
    // The order matters: the setup pose chooses the attachments, the transform update places the
    // bones, and only then can Measure read world positions.
    SpineSkeleton* skeleton = SpineSkeleton_Create(record->data);
    SkeletonInstance_SetSlotsToSetupPose(skeleton);
    SpineSkeleton_UpdateWorldTransform(skeleton);
    Extent extent = Measure(skeleton);
    // Runs only when the first measurement found nothing, and stops at the first skin that gives
    // bounds, so later skins do not widen the result.
    for (int32_t i = 0; !extent.found && i < record->data->skinCount; ++i) {
        // From no skin, so that the skin's setup attachments are shown (a
        // change from another skin only swaps what that skin showed).
        SpineSkeleton_SetSkin(skeleton, nullptr);
        SpineSkeleton_SetSkin(skeleton, record->data->skins[i]);
        SpineSkeleton_UpdateWorldTransform(skeleton);
        extent = Measure(skeleton);
    }
    SpineSkeleton_Dispose(skeleton);
    if (!extent.found) return false;
    *width = static_cast<int32_t>(extent.maxX - extent.minX + 0.5f);
    *height = static_cast<int32_t>(extent.maxY - extent.minY + 0.5f);
    return true;
}

// A null record, missing data, a null name and an unknown slot all give the empty list. The names
// are copied, so the result may outlive the record.
std::vector<std::string> SkeletonSpriteData_FillSpriteInfo(const SkeletonSpriteData* record, const char* slotName) {
    std::vector<std::string> names;
    const SpineSkeletonData* data = record ? record->data : nullptr;
    const SpineSlotData* slot = data && slotName ? SpineSkeletonData_FindSlot(data, slotName) : nullptr;
    if (!slot) return names;
    for (int32_t i = 0; i < data->skinCount; ++i)
        for (const SpineSkinEntry* e = SpineSkin_GetAttachments(data->skins[i]); e; e = e->next)
            if (e->slotIndex == slot->index && e->name) names.emplace_back(e->name);
    // std::unique drops only neighbouring equals, so the sort must come first.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}
