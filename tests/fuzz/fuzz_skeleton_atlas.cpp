// Feeds any bytes to the atlas reader as one exact buffer (reading past its
// length is caught), then checks every region's page and look-up and that
// UVs of a page with a size stay finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "skeleton/spine_atlas.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    std::unique_ptr<char[]> text(new char[size ? size : 1]);
    if (size) memcpy(text.get(), data, size);
    SpineAtlas* atlas = SpineAtlas_Create(text.get(), static_cast<int32_t>(size), "pages", nullptr);
    for (SpineAtlasRegion* region = atlas->regions; region; region = region->next) {
        if (!region->page || SpineAtlas_FindRegion(atlas, region->name) == nullptr) abort();
        if (!std::isfinite(region->u) || !std::isfinite(region->v2)) abort();
    }
    SpineAtlas_Dispose(atlas);
    return 0;
}
