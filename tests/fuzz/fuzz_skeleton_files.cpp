// Fuzzes the file road of run-time skeleton sprites: the input holds an atlas
// text, a JSON text and a page image (two little-endian 16-bit lengths after
// a flag byte, then the three parts), written as f.atlas, f.json and p.img in
// a save area of its own; with the flag's low bit the atlas text is preceded
// by a page line naming p.img, so the image decoders are reached. A record
// that loads is measured and its slots' attachment names listed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "graphics/texture_table.h"
#include "platform/platform_paths.h"
#include "skeleton/skeleton_file_loading.h"
#include "skeleton/skeleton_sprite_data.h"
#include "skeleton/spine_skeleton_data.h"

namespace {

std::string SaveArea() {
    char pattern[] = "/tmp/wf_fuzz_skeleton_files_XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (!dir) abort();
    Platform_SetSaveArea(dir);
    SkeletonSpriteData_InstallHooks();
    return dir;
}

void Write(const std::string& path, const uint8_t* data, size_t size) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                  static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dir = SaveArea();
    if (size < 5 || size > (1u << 20)) return 0;
    const size_t atlasLength = std::min<size_t>(size_t(data[1] | data[2] << 8), size - 5);
    const size_t jsonLength = std::min<size_t>(size_t(data[3] | data[4] << 8), size - 5 - atlasLength);
    const uint8_t* atlas = data + 5;
    const uint8_t* json = atlas + atlasLength;
    const uint8_t* image = json + jsonLength;
    std::string atlasText = (data[0] & 1) ? "p.img\nsize: 64, 64\n" : "";
    atlasText.append(reinterpret_cast<const char*>(atlas), atlasLength);
    Write(dir + "/f.atlas", reinterpret_cast<const uint8_t*>(atlasText.data()), atlasText.size());
    Write(dir + "/f.json", json, jsonLength);
    Write(dir + "/p.img", image, size_t(data + size - image));
    SkeletonSpriteData* record = SkeletonSpriteData_LoadFromFile("f.json", -1);
    if (SkeletonSpriteData_IsValid(record)) {
        int32_t width = 0, height = 0;
        SkeletonSpriteData_ComputeSize(record, &width, &height);
        for (int32_t i = 0; i < record->data->slotListCount; ++i)
            SkeletonSpriteData_FillSpriteInfo(record, record->data->slots[i]->name);
        for (int32_t n = -1; n <= SkeletonSpriteData_GetAtlasPageCount(record); ++n)
            SkeletonSpriteData_GetAtlasPageTexture(record, n);
    }
    SkeletonSpriteData_Dispose(record);
    GR_Texture_ResetTable();
    return 0;
}
