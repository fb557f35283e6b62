// Font bytes queued for the debug overlay, rasterised by FreeType into the
// widget atlas: the first byte chooses the range kind and the pixel size,
// the rest is the font file. No font bytes ever reach the widget library's
// own font parser.
#include <imgui.h>

#include <cstring>
#include <vector>

#include "debug/overlay_fonts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static bool made = false;
    if (!made) {
        ImGui::CreateContext();
        made = true;
    }
    ImFontAtlas atlas;
    atlas.AddFontDefault();
    const int32_t kind = int32_t(data[0] & 15) - 1;  // -1 (unknown) to 14
    const int32_t pixels = 6 + (data[1] & 31);
    std::vector<uint8_t> bytes(data + 2, data + size);  // exact size: reads past it are caught
    OverlayFonts_AddGlyphs(&atlas, bytes.data(), int32_t(bytes.size()), pixels, kind);
    unsigned char* texture = nullptr;
    int w = 0, h = 0;
    atlas.GetTexDataAsRGBA32(&texture, &w, &h);
    return 0;
}
