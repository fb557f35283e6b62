// Font files and their glyph caches. font_add reads a TrueType or OpenType
// file (save area first, then the bundle) into a FreeType face; each glyph is
// rasterised the first time it is drawn into a square RGBA texture owned by
// the font, split into a grid of equal slots sized for the largest glyph met
// so far. When every slot is taken the one filled longest ago is reused; the
// vertex batch is flushed first when that slot was used in the same frame,
// so quads already reserved still find their pixels. Glyphs may be rendered
// as signed distance fields (FreeType's "bsdf" renderer).
//
// Also the SDF shader bracket used around every draw of an SDF font: the
// three game shaders "__qb_sdf_shader", "__qb_sdf_effect_shader" and
// "__qb_sdf_blur_shader" with the effect settings as uniforms.
// Main thread only.
#pragma once

#include <cstdint>

class CFont;
struct GlyphRecord;
struct FontEffectSettings;
struct TextureObject;

struct GlyphSlot {
    GlyphSlot* next = nullptr;
    GlyphSlot* prev = nullptr;
    GlyphRecord* glyph = nullptr;
    int32_t x = 0, y = 0;
    int32_t frame = -1;
};

class GlyphCache {
public:
    GlyphCache() = default;
    ~GlyphCache();  // deletes the slots and the face (the texture is the font's)
    GlyphCache(const GlyphCache&) = delete;
    GlyphCache& operator=(const GlyphCache&) = delete;

    // A texture of side x side kept in memory, every pixel white and transparent; the slot index.
    int32_t Init(int32_t side, int32_t spread);
    void BuildSlots();
    // Renders the glyph into a slot and gives the slot (null: not cached).
    GlyphSlot* CacheGlyph(CFont* font, GlyphRecord* glyph);

    void* face = nullptr;  // FT_Face
    GlyphSlot* head = nullptr;
    GlyphSlot* tail = nullptr;
    TextureObject* texture = nullptr;
    int32_t textureSlot = -1;
    int32_t slotCount = 0;
    int32_t largestWidth = -1, largestHeight = -1;
    int32_t textureWidth = 0, textureHeight = 0;
    int32_t marginX = 2, marginY = 2;
    uint8_t sdf = 0;
    int32_t spread = 8;

private:
    void DeleteSlots();
};

// Makes the font a font-file font of the bytes (allocated with new[]; the
// font owns them from here on); false, with the font invalid, on failure.
bool CFont_LoadFontData(CFont* font, uint8_t* data, uint32_t size);

// The spread new fonts start with (FreeType's "bsdf" spread).
int32_t GlyphCache_DefaultSpread();
// Runs at the start of every game-data load and at shutdown: starts FreeType
// when it is not running, reads the default spread, and empties the font table.
void Font_InitFreeType();
// Shuts FreeType down (after the font table is empty).
void Font_DoneFreeType();
// The font_add antialias setting.
void Font_SetAddAntialias(bool on);
bool Font_GetAddAntialias();

// ---- SDF drawing ----
// Looks the three shaders up (done by the first SDF draw after a load).
void Font_InitSDFShaders();
// The next SDF draw looks the shaders up again.
void Font_ForgetSDFShaders();
void Font_BeginSDFShader(CFont* font, bool shadowPass, const FontEffectSettings* settings);
void Font_EndSDFShader();
bool Font_NeedsShadowPass(const CFont* font, const FontEffectSettings* settings);
