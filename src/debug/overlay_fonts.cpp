/*
 * Turns queued font files into extra glyphs of the atlas's first font. Requests wait in a linked
 * list that owns their bytes until they are built or dropped. Building takes two passes, because a
 * glyph's place in the texture is unknown until the atlas is packed: FreeType renders each wanted
 * character into a temporary coverage buffer and a rectangle is reserved for it, then the atlas is
 * built and the coverage is copied into the reserved places.
 */
#include "debug/overlay_fonts.h"

#include <imgui.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <vector>

#include "core/memory_manager.h"
#include "debug/debug_overlay.h"

namespace {
struct DebugFontRequest {
    DebugFontRequest* next;
    // Owned by the request and released with MemoryManager::Free, so it must come from that
    // allocator.
    uint8_t* bytes;
    int32_t length;
    int32_t pixelSize;
    int32_t rangeKind;
};
DebugFontRequest* s_pending = nullptr;  // newest first

// Bounds that keep a hostile request from growing the atlas without end.
constexpr int32_t kMaxPixelSize = 128;
constexpr int32_t kMaxGlyphs = 4096;

void FreeRequest(DebugFontRequest* r) {
    MemoryManager::Free(r->bytes);
    delete r;
}

// Returns pairs of first and last character, both included, ended by a 0.
const ImWchar* Ranges(ImFontAtlas* atlas, int32_t kind) {
    switch (kind) {
    case 0: {
        // This library version has no Greek table: Basic Latin, Latin-1 and Greek and Coptic.
        static const ImWchar kGreek[] = {0x0020, 0x00FF, 0x0370, 0x03FF, 0};
        return kGreek;
    }
    case 1: return atlas->GetGlyphRangesKorean();
    case 2: return atlas->GetGlyphRangesJapanese();
    case 3: return atlas->GetGlyphRangesChineseFull();
    case 4: return atlas->GetGlyphRangesChineseSimplifiedCommon();
    case 5: return atlas->GetGlyphRangesCyrillic();
    case 6: return atlas->GetGlyphRangesThai();
    case 7: return atlas->GetGlyphRangesVietnamese();
    default: return atlas->GetGlyphRangesDefault();
    }
}

struct Glyph {
    int rect;
    int width, height;
    std::vector<uint8_t> coverage;
};
}  // namespace

void DebugOverlay_AddFontGlyphs(uint8_t* bytes, int32_t length, int32_t pixelSize, int32_t rangeKind) {
    s_pending = new DebugFontRequest{s_pending, bytes, length, pixelSize, rangeKind};
}

bool OverlayFonts_BuildPending(ImFontAtlas* atlas) {
    bool changed = false;
    while (DebugFontRequest* r = s_pending) {
        s_pending = r->next;
        // The |= does not short-circuit, so later requests are built after a success too. The
        // bytes can be freed next because the face that reads them is closed before the call
        // returns.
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

bool OverlayFonts_AddGlyphs(ImFontAtlas* atlas, const uint8_t* bytes, int32_t length, int32_t pixelSize,
                            int32_t rangeKind) {
    if (!atlas || !bytes || length <= 0 || pixelSize <= 0 || pixelSize > kMaxPixelSize) return false;
    // The glyphs are merged into font 0, so one must exist.
    if (atlas->Fonts.empty()) atlas->AddFontDefault();
    ImFont* font = atlas->Fonts[0];
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library)) return false;
    FT_Face face = nullptr;
    // Both calls return non-zero on failure. If setting the size fails the face already exists and
    // must be released, ahead of its library.
    if (FT_New_Memory_Face(library, bytes, FT_Long(length), 0, &face) || FT_Set_Pixel_Sizes(face, 0, FT_UInt(pixelSize))) {
        if (face) FT_Done_Face(face);
        FT_Done_FreeType(library);
        return false;
    }
    // Each glyph the face has becomes a custom rectangle of the first font
    // (merged: the font's own glyphs stay), filled in once the atlas is built.
    std::vector<Glyph> glyphs;
    // FreeType gives these metrics in 64ths of a pixel: 768 is 12 pixels.
    const float ascent = float(face->size->metrics.ascender) / 64.0f;
    for (const ImWchar* range = Ranges(atlas, rangeKind); range[0] && int32_t(glyphs.size()) < kMaxGlyphs; range += 2) {
        // The counter is wider than a 16-bit ImWchar, so a range that ends at 0xFFFF still ends
        // the loop.
        for (uint32_t c = range[0]; c <= range[1] && int32_t(glyphs.size()) < kMaxGlyphs; ++c) {
            // Characters the font already has are kept. As each successful request rebuilds the
            // atlas and the newest is built first, a newer request wins over an older one for the
            // same character.
            if (c < 32 || font->FindGlyphNoFallback(ImWchar(c))) continue;
            // Index 0 means that the face lacks the character. The next load overwrites the glyph
            // slot, so the bitmap is copied out below.
            if (!FT_Get_Char_Index(face, c) || FT_Load_Char(face, c, FT_LOAD_RENDER)) continue;
            const FT_Bitmap& b = face->glyph->bitmap;
            if (b.pixel_mode != FT_PIXEL_MODE_GRAY || b.width > 256 || b.rows > 256) continue;
            Glyph g;
            g.width = int(b.width);
            g.height = int(b.rows);
            g.coverage.resize(size_t(g.width) * size_t(g.height));
            for (int y = 0; y < g.height; ++y)
                std::copy_n(b.buffer + ptrdiff_t(y) * b.pitch, g.width, g.coverage.begin() + ptrdiff_t(y) * g.width);
            const float advance = float(face->glyph->advance.x) / 64.0f;
            // The ascent cancels out, leaving the font's Ascent less bitmap_top: 13 - 9 puts the
            // glyph 4 pixels below the top of the line, on the shared baseline.
            const ImVec2 offset(float(face->glyph->bitmap_left),
                                ascent - float(face->glyph->bitmap_top) + font->Ascent - ascent);
            // A space has an empty bitmap but still needs its advance, so it reserves one pixel.
            g.rect = atlas->AddCustomRectFontGlyph(font, ImWchar(c), std::max(g.width, 1), std::max(g.height, 1),
                                                   advance, offset);
            glyphs.push_back(std::move(g));
        }
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    if (glyphs.empty()) return false;
    atlas->Build();
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    atlas->GetTexDataAsRGBA32(&pixels, &width, &height);
    for (const Glyph& g : glyphs) {
        const ImFontAtlasCustomRect* r = atlas->GetCustomRectByIndex(g.rect);
        if (!r || !r->IsPacked()) continue;
        for (int y = 0; y < g.height && r->Y + y < height; ++y)
            for (int x = 0; x < g.width && r->X + x < width; ++x) {
                // Four bytes per pixel: column 10 of row 2 in a 512-wide atlas is at (1024 + 10) *
                // 4 = 4136. White with the coverage as alpha lets the text colour tint the glyph.
                uint8_t* p = pixels + (size_t(r->Y + y) * size_t(width) + size_t(r->X + x)) * 4;
                p[0] = p[1] = p[2] = 255;
                p[3] = g.coverage[size_t(y) * size_t(g.width) + size_t(x)];
            }
    }
    return true;
}
