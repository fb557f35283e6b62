/*
 * Loads font files into FreeType faces, rasterises their glyphs into per-font texture pages and
 * brackets SDF draws with shaders. CFont_LoadFontData measures each mapped character up front but
 * leaves its x and y at -1; CacheGlyph later fills in the position and pixels, and calls
 * BuildSlots to lay the grid out again when a larger glyph turns up. The FreeType library, the
 * current spread and the applied shader kind are file-wide state shared by all fonts. Faces have
 * to be released before Font_DoneFreeType, and Font_EndSDFShader has to follow Font_BeginSDFShader
 * before another SDF shader can be applied.
 */
#include "draw/glyph_cache.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/console.h"
#include "core/memory_manager.h"
#include "data/file_access.h"
#include "draw/font.h"
#include "graphics/batch_hooks.h"
#include "graphics/render_states.h"
#include "graphics/shader_manager.h"
#include "graphics/texture_object.h"
#include "graphics/texture_table.h"
#include "vm/builtin_variables_services.h"

namespace {
FT_Library s_library = nullptr;
// Mirrors the spread the library's "bsdf" module holds: read at start-up, then updated whenever
// Font_BeginSDFShader sets another one, so the property is written only on a change.
int32_t s_defaultSpread = 8;
bool s_addAntialias = true;

// The largest side whose RGBA pixels' byte count fits an int32.
constexpr int32_t kLargestPageSide = 23170;

FT_Face Face(void* face) { return static_cast<FT_Face>(face); }
// FreeType metrics are 26.6 fixed point, 64 units to a pixel; this rounds towards positive
// infinity, so 65 gives 2 and -65 gives -1.
int32_t Ceil64(FT_Pos v) { return static_cast<int32_t>(std::ceil(static_cast<double>(v) / 64.0)); }

// Allocates the record and its kerning pairs as one zeroed byte block, the pairs directly behind
// the struct. The list alternates character code and amount: six values make three pairs, kerning
// = 3 and 12 extra bytes. As the block comes from new uint8_t[], it must be released as a byte
// array, not as a GlyphRecord. An x and y of -1 mean the glyph has no place in the texture.
GlyphRecord* NewGlyph(uint32_t code, const std::vector<int16_t>& pairs) {
    auto* block = new uint8_t[sizeof(GlyphRecord) + pairs.size() * 2]();
    auto* g = reinterpret_cast<GlyphRecord*>(block);
    g->code = static_cast<uint16_t>(code);
    g->x = g->y = -1;
    g->kerning = static_cast<int16_t>(pairs.size() / 2);
    if (!pairs.empty()) memcpy(block + sizeof(GlyphRecord), pairs.data(), pairs.size() * 2);
    return g;
}
}  // namespace

int32_t GlyphCache_DefaultSpread() { return s_defaultSpread; }
void Font_SetAddAntialias(bool on) { s_addAntialias = on; }
bool Font_GetAddAntialias() { return s_addAntialias; }

void Font_InitFreeType() {
    if (!s_library) {
        const FT_Error error = FT_Init_FreeType(&s_library);
        if (error) {
            g_DebugConsole->Output("Error while initialising FreeType %d\n", error);
            // Kept null after a failure so that the later null checks hold and the next call tries
            // again.
            s_library = nullptr;
        }
    }
    if (s_library) {
        FT_Int spread = 0;
        const FT_Error error = FT_Property_Get(s_library, "bsdf", "spread", &spread);
        if (error) {
            g_DebugConsole->Output("Couldn't get SDF spread value from FreeType %d\n", error);
        } else {
            s_defaultSpread = spread;
        }
    }
    // Runs even when FreeType failed to start, so the font table is emptied on every call.
    Font_ClearTable();
}

void Font_DoneFreeType() {
    if (s_library) FT_Done_FreeType(s_library);
    s_library = nullptr;
}

// ---- the cache ----

GlyphCache::~GlyphCache() {
    DeleteSlots();
    // The face reads its font file bytes in place, so those bytes and the library must both
    // outlive this call.
    if (face) FT_Done_Face(Face(face));
}

void GlyphCache::DeleteSlots() {
    for (GlyphSlot* s = head; s;) {
        GlyphSlot* next = s->next;
        delete s;
        s = next;
    }
    head = tail = nullptr;
    slotCount = 0;
}

int32_t GlyphCache::Init(int32_t side, int32_t fontSpread) {
    side = std::max(side, 1);
    // White with zero alpha: glyphs differ from the background in alpha alone, so filtering at
    // their edges blends in no dark colour.
    std::vector<uint32_t> pixels(size_t(side) * size_t(side), 0x00FFFFFFu);
    textureSlot = GR_Texture_CreateFromPixels(side, side, reinterpret_cast<const uint8_t*>(pixels.data()),
                                              int32_t(pixels.size() * 4), kFormatRGBA8, 0);
    texture = GR_Texture_GetObject(textureSlot);
    // The sizes are taken from the texture object where there is one, since textureWidth serves as
    // the row stride when CacheGlyph writes pixels.
    textureWidth = texture ? texture->width : side;
    textureHeight = texture ? texture->height : side;
    marginX = marginY = 2;
    largestWidth = largestHeight = -1;
    spread = fontSpread;
    return textureSlot;
}

// Drops every cached glyph and cuts the page into cells of the largest glyph plus a margin on each
// side. With a largest glyph of 20 x 30 and a 256 page, cells are 24 x 34, giving 7 rows of 10
// columns, 70 slots. Without a positive largest size no slots are made and CacheGlyph returns
// null.
void GlyphCache::BuildSlots() {
    // Quads already batched still point at the old positions, so they must be drawn before the
    // cells move and their pixels are overwritten.
    GR_Batch_Flush();
    for (GlyphSlot* s = head; s; s = s->next) {
        // Glyphs are told they lost their place before the slots go; otherwise they would keep
        // coordinates into a grid that no longer exists.
        if (s->glyph) s->glyph->x = s->glyph->y = -1;
        s->glyph = nullptr;
    }
    DeleteSlots();
    if (largestWidth <= 0 || largestHeight <= 0) return;
    const int32_t cellW = largestWidth + 2 * marginX, cellH = largestHeight + 2 * marginY;
    // At least one slot is made even if a cell exceeds the page; the bounds check in CacheGlyph
    // then reports it.
    const int32_t count = std::max(1, (textureHeight / cellH) * (textureWidth / cellW));
    int32_t x = marginX, y = marginY;
    for (int32_t i = 0; i < count; ++i) {
        auto* s = new GlyphSlot();
        s->x = x;
        s->y = y;
        s->prev = tail;
        if (tail) tail->next = s; else head = s;
        tail = s;
        // Wraps when the next column's glyph would run past the right edge. In the 256 example the
        // last column starts at 218: 256 - 20 = 236 is less than 218 + 24 = 242, so the next slot
        // starts a new row.
        if (textureWidth - largestWidth < x + cellW) {
            x = marginX;
            y += cellH;
        } else {
            x += cellW;
        }
    }
    slotCount = count;
}

// Renders first, since only the finished bitmap tells whether the grid must grow, then takes the
// tail slot, clears its cell, copies the bitmap in as alpha and uploads that cell. If rendering
// fails while slots exist, the glyph still gets a blank cell and keeps the metrics from loading.
GlyphSlot* GlyphCache::CacheGlyph(CFont* font, GlyphRecord* glyph) {
    FT_Face f = Face(face);
    bool rendered = false;
    if (f) {
        const FT_UInt index = FT_Get_Char_Index(f, glyph->code);
        if (!FT_Load_Glyph(f, index, 0) &&
            !FT_Render_Glyph(f->glyph, font->antialias ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO)) {
            rendered = true;
            // The second render turns the bitmap just made into a distance field, which is why the
            // "bsdf" module's spread applies. The field is larger than the glyph, and the width
            // and rows read below include that border.
            if (sdf) FT_Render_Glyph(f->glyph, FT_RENDER_MODE_SDF);
        }
    }
    int32_t top = 0;
    if (rendered) {
        // Blank rows between the ascender line and the glyph's top, rounded up: ascender 1200 and
        // bearing 900 leave 300 units, (300 + 63) >> 6 = 5 rows. Clamped at 0 for glyphs that rise
        // above the ascender.
        top = std::max<int32_t>(0, int32_t((f->size->metrics.ascender - f->glyph->metrics.horiBearingY + 63) >> 6));
        const int32_t w = int32_t(f->glyph->bitmap.width), h = int32_t(f->glyph->bitmap.rows) + top;
        if (w > largestWidth || h > largestHeight) {
            largestWidth = std::max(largestWidth, w);
            largestHeight = std::max(largestHeight, h);
            // Every glyph cached so far loses its place here and has to be cached again. The tail
            // is read only afterwards, because the old slots are deleted.
            BuildSlots();
        }
    }
    GlyphSlot* slot = tail;
    if (!slot) return nullptr;
    // Moving the reused slot to the head keeps the list in order of filling, so the tail is the
    // slot filled longest ago. With a single slot, head and tail are the same and nothing moves.
    if (slot != head) {  // to the head
        slot->prev->next = nullptr;
        tail = slot->prev;
        slot->prev = nullptr;
        slot->next = head;
        head->prev = slot;
        head = slot;
    }
    if (slot->glyph) {
        // Quads of this frame may still be waiting with the old glyph's coordinates; they must be
        // drawn before its pixels are replaced.
        if (slot->frame == Font_CurrentFrame()) GR_Batch_Flush();
        slot->glyph->x = slot->glyph->y = -1;
    }
    slot->glyph = glyph;
    glyph->x = int16_t(slot->x);
    glyph->y = int16_t(slot->y);
    const int32_t left = slot->x - marginX, topEdge = slot->y - marginY;
    const int32_t width = largestWidth + 4, height = largestHeight + 4;
    if (left < 0 || topEdge < 0 || left + width > textureWidth || topEdge + height > textureHeight) {
        g_DebugConsole->Output(
            "ERROR: Font cache too small for font glyph - cache size is %dx%d, glyph bounds are %d,%d to %d,%d\n",
            textureWidth, textureHeight, left, topEdge, left + width, topEdge + height);
        // The slot is returned all the same, so a non-null result does not prove that the glyph
        // has a position.
        glyph->x = glyph->y = -1;
        return slot;
    }
    uint32_t* pixels = texture && texture->pixels ? reinterpret_cast<uint32_t*>(texture->pixels) : nullptr;
    if (!pixels) return slot;
    // Clears the whole cell with its margins, not just the new glyph's area, so nothing of a
    // larger previous glyph stays behind.
    for (int32_t row = 0; row < height; ++row)
        std::fill_n(pixels + size_t(topEdge + row) * size_t(textureWidth) + size_t(left), width, 0x00FFFFFFu);
    if (rendered) {
        const FT_Bitmap& b = f->glyph->bitmap;
        // The bitmap's own size replaces the size estimated at load, as a distance field is wider
        // and taller than the outline.
        glyph->w = int16_t(b.width);
        glyph->shift = int16_t(Ceil64(f->glyph->metrics.horiAdvance));
        glyph->offset = int16_t(Ceil64(f->glyph->metrics.horiBearingX));
        glyph->h = int16_t(int32_t(b.rows) + top);
        const int32_t rows = std::min<int32_t>(int32_t(b.rows), largestHeight - top);
        for (int32_t r = 0; r < rows; ++r) {
            // The pitch is signed and may exceed the row's width, so rows are stepped by it in
            // signed arithmetic.
            const uint8_t* src = b.buffer + ptrdiff_t(r) * b.pitch;
            uint32_t* dst = pixels + size_t(slot->y + top + r) * size_t(textureWidth) + size_t(slot->x);
            for (int32_t c = 0; c < int32_t(b.width); ++c) {
                uint32_t a;
                switch (b.pixel_mode) {
                    // One bit a pixel, highest bit first: column 10 is in byte 1 under mask 0x20.
                    case FT_PIXEL_MODE_MONO: a = (src[c >> 3] & (0x80 >> (c & 7))) ? 255 : 0; break;
                    // Two bits a pixel; 85 stretches 0 to 3 over 0 to 255, and 17 below does the
                    // same for the 0 to 15 of four bits.
                    case FT_PIXEL_MODE_GRAY2: a = ((src[c >> 2] >> (6 - 2 * (c & 3))) & 3) * 85; break;
                    case FT_PIXEL_MODE_GRAY4: a = ((src[c >> 1] >> (4 - 4 * (c & 1))) & 15) * 17; break;
                    default: a = src[c]; break;
                }
                dst[c] = 0x00FFFFFFu | (a << 24);
            }
        }
    }
    Graphics::UpdateTexture(texture, left, topEdge, width, height);
    return slot;
}

// ---- font files ----

namespace {
// Starts the library without emptying the font table, which Font_InitFreeType would do while a
// font is being added.
void Font_InitFreeTypeLibraryOnly() {
    if (!s_library && FT_Init_FreeType(&s_library)) s_library = nullptr;
}
}  // namespace

// Returns a font object even on failure; callers tell by valid being 0. The range is held to 0 to
// 255, and the save area is tried before the bundle.
CFont* CFont::CreateFromFile(const char* fileName, bool boldOn, bool italicOn, int32_t firstChar, int32_t lastChar,
                             float pointSize) {
    auto* font = new CFont();
    font->fontName = fileName ? fileName : "";
    font->size = pointSize;
    font->bold = boldOn;
    font->italic = italicOn;
    font->first = std::max(firstChar, 0);
    font->last = std::min(lastChar, 255);
    font->charset = 0;
    font->antialias = s_addAntialias ? 3 : 0;
    int32_t length = 0;
    uint8_t* block = nullptr;
    if (!font->fontName.empty() && LoadSave_SaveFileExists(font->fontName.c_str()))
        block = LoadSave_ReadSaveFile(font->fontName.c_str(), &length);
    if (!block && !font->fontName.empty()) block = LoadSave_ReadBundleFile(font->fontName.c_str(), &length);
    if (!block || length <= 0) {
        MemoryManager::Free(block);
        g_DebugConsole->Output("FreeType :: unable to find font file %s\n", font->fontName.c_str());
        font->valid = 0;
        return font;
    }
    // The font owns its bytes as a new[] array, while the file block belongs to MemoryManager, so
    // they are copied before the block is freed.
    auto* data = new uint8_t[size_t(length)];
    memcpy(data, block, size_t(length));
    MemoryManager::Free(block);
    CFont_LoadFontData(font, data, uint32_t(length));
    return font;
}

// Makes a font-file font of the bytes (the font owns them from here on).
bool CFont_LoadFontData(CFont* font, uint8_t* data, uint32_t size) {
    font->fileData = data;
    font->fileSize = size;
    if (!s_library) Font_InitFreeTypeLibraryOnly();
    FT_Face face = nullptr;
    FT_Error error = s_library ? FT_New_Memory_Face(s_library, data, FT_Long(size), 0, &face) : FT_Err_Invalid_Library_Handle;
    if (error) {
        g_DebugConsole->Output("FreeType :: error = %08x(%d) :: Unable to open font file %s\n", error, error,
                               font->fontName.c_str());
        font->valid = 0;
        return false;
    }
    // From here the cache owns the face, and its destructor releases it, including after the
    // failures below.
    font->cache = new GlyphCache();
    font->cache->face = face;
    // Points become 26.6 units at 96 dpi: size 12 gives 768 units, which is 12 x 96 / 72 = 16
    // pixels.
    error = FT_Set_Char_Size(face, 0, FT_F26Dot6(Math_TruncateToInt32(double(font->size) * 64.0)), 96, 96);
    if (error) {
        g_DebugConsole->Output("FreeType :: error = %08x(%d) :: Unable to set font pixel size\n", error, error);
        font->valid = 0;
        return false;
    }
    error = FT_Select_Charmap(face, FT_ENCODING_UNICODE);
    if (error) {
        g_DebugConsole->Output("FreeType :: error = %08x(%d) :: Unable to select unicode font character map\n",
                               error, error);
        font->valid = 0;
        return false;
    }
    struct Mapped {
        uint32_t code;
        FT_UInt index;
    };
    std::vector<Mapped> mapped;
    FT_UInt index = 0;
    // Codes from 0x10000 up are left out because a glyph record holds its code in 16 bits.
    for (FT_ULong c = FT_Get_First_Char(face, &index); index != 0; c = FT_Get_Next_Char(face, c, &index))
        if (c < 0x10000) mapped.push_back({uint32_t(c), index});
    std::vector<Mapped> ranged;
    for (const Mapped& m : mapped)
        if (int32_t(m.code) >= font->first && int32_t(m.code) <= font->last) ranged.push_back(m);
    // One more than the mapped characters, for the space record added first. The slot array
    // allocated at the end has the same length.
    const int32_t count = int32_t(mapped.size()) + 1;
    font->glyphs = new GlyphRecord*[size_t(count)];
    font->glyphCount = 0;
    GlyphRecord* space = NewGlyph(32, {});
    // Unlike other records, this space starts at 0,0 with no size instead of -1, so it does not
    // look uncached.
    space->x = space->y = space->w = space->h = 0;
    const FT_UInt spaceIndex = FT_Get_Char_Index(face, 32);
    if (!FT_Load_Glyph(face, spaceIndex, FT_LOAD_DEFAULT)) space->shift = int16_t(Ceil64(face->glyph->metrics.horiAdvance));
    font->glyphs[font->glyphCount++] = space;
    const bool kerning = FT_HAS_KERNING(face);
    std::vector<int16_t> pairs;
    pairs.reserve(256);
    for (const Mapped& m : mapped) {
        pairs.clear();
        // Pairs are gathered only for characters in the font's range, since each is tested against
        // every ranged character; characters outside it are still measured but get no kerning.
        if (kerning && int32_t(m.code) >= font->first && int32_t(m.code) <= font->last) {
            for (const Mapped& p : ranged) {
                FT_Vector v{};
                // The other character is the left one and this glyph the right one, so a record
                // lists the adjustments for characters that may precede it.
                if (!FT_Get_Kerning(face, p.index, m.index, FT_KERNING_DEFAULT, &v) && v.x != 0) {
                    pairs.push_back(int16_t(p.code));
                    pairs.push_back(int16_t((v.x + 63) >> 6));
                }
            }
        }
        GlyphRecord* g = NewGlyph(m.code, pairs);
        if (!FT_Load_Glyph(face, m.index, FT_LOAD_DEFAULT)) {
            const FT_Glyph_Metrics& mt = face->glyph->metrics;
            g->w = int16_t(Ceil64(mt.width));
            // Height is counted from the ascender line down to the glyph's bottom, matching the
            // blank rows CacheGlyph puts above the bitmap.
            g->h = int16_t((face->size->metrics.ascender + mt.height - mt.horiBearingY + 63) >> 6);
            g->shift = int16_t(Ceil64(mt.horiAdvance));
            g->offset = int16_t(Ceil64(mt.horiBearingX));
        }
        font->glyphs[font->glyphCount++] = g;
    }
    // Sorted by code. Stability matters for code 32: if the font maps a space too, the record
    // added first stays ahead of it.
    std::stable_sort(font->glyphs, font->glyphs + font->glyphCount,
                     [](const GlyphRecord* a, const GlyphRecord* b) { return a->code < b->code; });
    font->lineHeight = Ceil64(face->size->metrics.height);
    // With 24 x 24 cells and 96 records the limit is 384 cells: 1024 holds 1820 and 512 holds 455,
    // so the side is halved to 256, which holds 113.
    const int32_t cellW = Ceil64(face->size->metrics.max_advance) + 4, cellH = font->lineHeight + 4;
    // The script's page size (the default for none) halved to about four
    // cells a character, then held to the largest texture the device takes
    // and whose bytes a 32-bit length counts: a huge setting would otherwise
    // allocate and fill side x side pixels.
    int32_t side = g_EngineDisplay.fontTexturePageSize > 0 ? g_EngineDisplay.fontTexturePageSize : 1024;
    while (side > 1 && (int64_t(side) * side) / (int64_t(cellW) * cellH) > 4 * int64_t(count)) side /= 2;
    // At 23170 the page takes 23170 x 23170 x 4 = 2,147,395,600 bytes, just within an int32.
    side = std::min(Graphics::ClampTextureSize(side), kLargestPageSide);
    font->textureSlot = font->cache->Init(side, font->sdfSpread);
    font->glyphSlots = new GlyphSlot*[size_t(count)]();
    return true;
}

// A change of mode rebuilds the slots, which makes every cached glyph render again in the new
// form.
void CFont::SetSDFEnabled(bool on) {
    if (!IsFontFile()) return;
    sdfEnabled = on;
    if (cache->sdf != uint8_t(on)) {
        cache->sdf = on;
        cache->BuildSlots();
    }
}

void CFont::SetSDFSpread(int32_t value) {
    if (!IsFontFile()) return;
    sdfSpread = value;
    if (cache->spread != value) {
        cache->spread = value;
        // Plain bitmaps do not depend on the spread, so only a font drawing distance fields drops
        // its glyphs.
        if (sdfEnabled) cache->BuildSlots();
    }
}

// ---- SDF shaders ----

namespace {
struct SDFShader {
    ShaderRecord* record = nullptr;
    int32_t uniforms[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
};
SDFShader s_sdf[3];
// The kind between begin and end, -1 when none is applied; Font_EndSDFShader does nothing at -1.
int32_t s_appliedKind = -1;
bool s_sdfLooked = false;
// The base-texture stage's filters the applied SDF shader displaced.
int32_t s_savedStage = -1, s_savedMag = 0, s_savedMin = 0;

const char* const kEffectUniforms[] = {"wf_SDF_DrawGlow",     "wf_SDF_Glow_MinMax", "wf_SDF_Glow_Col",
                                       "wf_SDF_DrawOutline",  "wf_SDF_Outline_Thresh", "wf_SDF_Outline_Col",
                                       "wf_SDF_Core_Thresh",  "wf_SDF_Core_Col"};
const char* const kBlurUniforms[] = {"wf_SDF_Blur_MinMax", "wf_SDF_Blur_Col"};

float Clamp01(float v) { return std::clamp(v, 0.001f, 0.9999f); }
// Red sits in the lowest byte: 0x0080FF gives red 1, green about 0.5 and blue 0. Alpha comes
// separately.
void SetColour(int32_t handle, uint32_t c, float alpha) {
    const float v[4] = {float(c & 0xFF) / 255.0f, float((c >> 8) & 0xFF) / 255.0f, float((c >> 16) & 0xFF) / 255.0f,
                        alpha};
    Shader_SetUniformF(handle, 4, v);
}
void SetFloats(int32_t handle, float a, float b, int32_t n) {
    const float v[2] = {a, b};
    Shader_SetUniformF(handle, n, v);
}
}  // namespace

void Font_ForgetSDFShaders() { s_sdfLooked = false; }

void Font_InitSDFShaders() {
    // Set before the search, so shaders that are absent are not looked for on every draw until
    // Font_ForgetSDFShaders is called.
    s_sdfLooked = true;
    const char* names[3] = {"__qb_sdf_shader", "__qb_sdf_effect_shader", "__qb_sdf_blur_shader"};
    for (int i = 0; i < 3; ++i) {
        s_sdf[i] = SDFShader{};
        const int32_t id = Shader_FindByName(names[i]);
        s_sdf[i].record = id >= 0 ? Shader_Get(id) : nullptr;
    }
    for (int i = 0; i < 8 && s_sdf[1].record; ++i)
        s_sdf[1].uniforms[i] = Shader_GetUniformLocation(s_sdf[1].record, kEffectUniforms[i]);
    for (int i = 0; i < 2 && s_sdf[2].record; ++i)
        s_sdf[2].uniforms[i] = Shader_GetUniformLocation(s_sdf[2].record, kBlurUniforms[i]);
    s_appliedKind = -1;
}

void Font_BeginSDFShader(CFont* font, bool shadowPass, const FontEffectSettings* settings) {
    if (!font) return;
    // Done before the early return below, because glyphs rendered during this draw need the font's
    // spread even when another shader stays in force.
    if (font->IsFontFile() && font->sdfSpread != s_defaultSpread && s_library) {
        FT_Int spread = font->sdfSpread;
        if (!FT_Property_Set(s_library, "bsdf", "spread", &spread)) {
            s_defaultSpread = spread;
        } else {
            g_DebugConsole->Output("Could not set spread value of %d for SDF rendering of font %s\n", font->sdfSpread,
                                   font->fontName.empty() ? "unknown" : font->fontName.c_str());
        }
    }
    if (ShaderManager_CurrentShader() || s_appliedKind >= 0) return;
    if (!s_sdfLooked) Font_InitSDFShaders();
    const FontEffectSettings& e = settings ? *settings : font->effects;
    // Kind 0 is the plain shader with effects off, 1 draws glow, outline and core, and 2 draws the
    // shadow, chosen only in a shadow pass with the drop shadow enabled.
    const int32_t kind = !e.enabled ? 0 : (!shadowPass || !e.dropShadowEnable) ? 1 : 2;
    SDFShader& shader = s_sdf[kind];
    if (!shader.record) return;
    ShaderManager_SetPendingShader(shader.record);
    ShaderManager_CommitShader();
    // Converts pixels to field units: the glyph's edge lies at 0.5 and values fall outwards. With
    // a spread of 8, h is 0.0625, so a thickness of 2 moves the core threshold from 0.5 to 0.375.
    const float h = 1.0f / (2.0f * float(std::max(font->sdfSpread, 1)));
    if (kind == 1) {
        const int32_t glow = e.glowEnable, outline = e.outlineEnable;
        Shader_SetUniformI(shader.uniforms[0], 1, &glow);
        // The glow's end lies farther out than its start, so it gives the lower bound and comes
        // first.
        SetFloats(shader.uniforms[1], Clamp01(1 - ((e.thickness + e.glowEnd) * h + 0.5f)),
                  Clamp01(1 - ((e.thickness + e.glowStart) * h + 0.5f)), 2);
        SetColour(shader.uniforms[2], e.glowColour, e.glowAlpha);
        Shader_SetUniformI(shader.uniforms[3], 1, &outline);
        SetFloats(shader.uniforms[4], Clamp01(1 - ((e.thickness + e.outlineDistance) * h + 0.5f)), 0, 1);
        SetColour(shader.uniforms[5], e.outlineColour, e.outlineAlpha);
        SetFloats(shader.uniforms[6], Clamp01(1 - (e.thickness * h + 0.5f)), 0, 1);
        SetColour(shader.uniforms[7], e.coreColour, e.coreAlpha);
    } else if (kind == 2) {
        // Softness is split evenly around the edge: 4 pixels at a spread of 8 and no thickness
        // give the range 0.375 to 0.625.
        SetFloats(shader.uniforms[0], std::max(0.001f, 1 - ((e.thickness + e.dropShadowSoftness / 2) * h + 0.5f)),
                  1 - ((e.thickness - e.dropShadowSoftness / 2) * h + 0.5f), 2);
        SetColour(shader.uniforms[1], e.dropShadowColour, e.dropShadowAlpha);
    }
    // Distance fields are sampled with linear filtering.
    s_savedStage = ShaderManager_BaseTextureStage();
    if (s_savedStage >= 0) {
        s_savedMag = g_RenderStates.GetSamplerState(s_savedStage, kSS_MagFilter);
        s_savedMin = g_RenderStates.GetSamplerState(s_savedStage, kSS_MinFilter);
        g_RenderStates.SetSamplerState(s_savedStage, kSS_MagFilter, 1);
        g_RenderStates.SetSamplerState(s_savedStage, kSS_MinFilter, 1);
    }
    // Recorded last, so every early return above leaves it at -1 and the matching end call changes
    // nothing.
    s_appliedKind = kind;
}

void Font_EndSDFShader() {
    if (s_appliedKind < 0) return;
    if (s_savedStage >= 0) {
        g_RenderStates.SetSamplerState(s_savedStage, kSS_MagFilter, s_savedMag);
        g_RenderStates.SetSamplerState(s_savedStage, kSS_MinFilter, s_savedMin);
    }
    ShaderManager_SetPendingShader(nullptr);
    ShaderManager_CommitShader();
    s_appliedKind = -1;
}

// A shader already in force rules the pass out, as Font_BeginSDFShader would then apply no shadow
// shader.
bool Font_NeedsShadowPass(const CFont* font, const FontEffectSettings* settings) {
    if (!font || !font->IsSDF() || ShaderManager_CurrentShader()) return false;
    const FontEffectSettings& e = settings ? *settings : font->effects;
    return e.enabled && e.dropShadowEnable;
}
