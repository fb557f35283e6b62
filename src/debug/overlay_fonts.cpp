#include "debug/overlay_fonts.h"

#include "core/memory_manager.h"
#include "debug/debug_overlay.h"

namespace {
struct DebugFontRequest {
    DebugFontRequest* next;
    uint8_t* bytes;
    int32_t length;
    int32_t pixelSize;
    int32_t rangeKind;
};
DebugFontRequest* s_pending = nullptr;  // newest first

void FreeRequest(DebugFontRequest* r) {
    MemoryManager::Free(r->bytes);
    delete r;
}
}  // namespace

void DebugOverlay_AddFontGlyphs(uint8_t* bytes, int32_t length, int32_t pixelSize, int32_t rangeKind) {
    s_pending = new DebugFontRequest{s_pending, bytes, length, pixelSize, rangeKind};
}

bool OverlayFonts_BuildPending(ImFontAtlas* atlas) {
    bool changed = false;
    while (DebugFontRequest* r = s_pending) {
        s_pending = r->next;
        changed |= OverlayFonts_AddGlyphs(atlas, r->bytes, r->length, r->pixelSize, r->rangeKind);
        FreeRequest(r);
    }
    return changed;
}

void OverlayFonts_DropPending() {
    while (DebugFontRequest* r = s_pending) {
        s_pending = r->next;
        FreeRequest(r);
    }
}

bool OverlayFonts_AddGlyphs(ImFontAtlas*, const uint8_t*, int32_t, int32_t, int32_t) { return false; }
