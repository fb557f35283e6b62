// Fonts: the font record (CFont) shared by bitmap fonts of the FONT chunk,
// sprite fonts made by scripts, font-file fonts rasterised through the glyph
// cache (draw/glyph_cache.h) and the built-in default font; glyph records and
// their lookup with the U+25AF fallback and kerning; and the font table
// (font id = index, with a parallel name table).
//
// Glyph records have the same 16-byte little-endian layout in the game file
// and in memory, followed by their kerning pairs. Chunk fonts point into the
// loaded game file and must not outlive it (a record at an odd offset is
// copied into the font, so that its 16-bit fields are read aligned); the
// loader checks every record, pair list, name and page entry against the
// file's bounds first.
//
// Sprite fonts reach the sprite table only through FontSpriteServices, which
// the sprite subsystem fills (every member may be null: then no sprite exists).
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/support_utils.h"

struct TexturePageEntry;
struct RValue;
class ScriptObject;
class GlyphCache;
struct GlyphSlot;

#pragma pack(push, 1)
struct GlyphRecord {
    uint16_t code;
    int16_t x, y, w, h, shift, offset, kerning;  // kerning: number of pairs that follow
};
#pragma pack(pop)
static_assert(sizeof(GlyphRecord) == 16, "glyph records are 16 bytes");

// The kerning amount of (preceding, glyph) from the glyph's sorted pairs; 0 none.
int32_t Glyph_Kerning(const GlyphRecord* glyph, uint32_t preceding);

constexpr uint32_t kFallbackGlyph = 0x25AF;

// Per-font SDF effect settings; colours are script colours 0xBBGGRR (alpha apart).
struct FontEffectSettings {
    bool enabled = false;
    float thickness = 0.0f;
    uint32_t coreColour = 0xFFFFFFFFu;
    float coreAlpha = 1.0f;
    bool glowEnable = false;
    float glowStart = 0.0f, glowEnd = 32.0f;
    uint32_t glowColour = 0xFFFFFFFFu;
    float glowAlpha = 1.0f;
    bool outlineEnable = false;
    float outlineDistance = 1.0f;
    uint32_t outlineColour = 0xFFFFFFFFu;
    float outlineAlpha = 1.0f;
    bool dropShadowEnable = false;
    float dropShadowSoftness = 0.0f, dropShadowOffsetX = 0.0f, dropShadowOffsetY = 0.0f;
    uint32_t dropShadowColour = 0xFF000000u;
    float dropShadowAlpha = 1.0f;
};

// What fonts need of the sprite table. Frames are numbered from 0.
struct FontSpriteServices {
    bool (*exists)(int32_t sprite);
    const char* (*name)(int32_t sprite);
    int32_t (*frameCount)(int32_t sprite);
    // The frame's page entry (null: the frame has none, e.g. a vector frame).
    const TexturePageEntry* (*frameEntry)(int32_t sprite, int32_t frame);
    bool (*isVector)(int32_t sprite);
    // Horizontal bounding-box extent of a vector frame.
    void (*vectorExtent)(int32_t sprite, int32_t frame, float* left, float* right);
    int32_t (*width)(int32_t sprite);
    int32_t (*height)(int32_t sprite);
    int32_t (*xOrigin)(int32_t sprite);
    int32_t (*yOrigin)(int32_t sprite);
    // The sprite's ordinary draw of one frame (origin applied).
    void (*draw)(int32_t sprite, int32_t frame, float x, float y, float xScale, float yScale, float angle,
                 uint32_t colour, float alpha);
    // The whole frame drawn with four corner colours (top-left, top-right,
    // bottom-right, bottom-left) from its top-left corner at (x, y), angle in degrees.
    void (*drawGeneral)(int32_t sprite, int32_t frame, float x, float y, float xScale, float yScale, float angle,
                        uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha);
};
void Font_SetSpriteServices(const FontSpriteServices& services);
const FontSpriteServices& Font_GetSpriteServices();
bool Font_SpriteExists(int32_t sprite);

class CFont {
public:
    CFont();
    virtual ~CFont();
    CFont(const CFont&) = delete;
    CFont& operator=(const CFont&) = delete;

    // Frees what the font owns and sets the defaults.
    void Reset();
    // Fills the font from a FONT entry at a file offset (the file must be the
    // loaded game file); false when the entry does not fit the file.
    bool LoadFromChunk(uint32_t offset, bool newLayout);
    static CFont* CreateBuiltin();
    static CFont* CreateFromSprite(int32_t sprite, const char* characters, bool proportional, int32_t separation);
    static CFont* CreateFromFile(const char* fileName, bool bold, bool italic, int32_t first, int32_t last,
                                 float size);

    GlyphRecord* GetGlyph(uint32_t code);
    int32_t GetGlyphShift(uint32_t code);
    int32_t LineHeight() const { return Math_TruncateToInt32(double(scaleY) * double(lineHeight)); }
    bool IsSDF() const { return sdfEnabled != 0; }
    bool IsFontFile() const { return glyphSlots != nullptr; }
    bool IsSprite() const { return spriteIndex >= 0; }
    // The page entry to draw with (null: the font's own texture slot, -1 none).
    const TexturePageEntry* PageEntry() const { return pageEntry; }
    void FreeTexture();
    void SetSDFEnabled(bool on);
    void SetSDFSpread(int32_t spread);
    int32_t GetSDFSpread() const { return sdfSpread; }
    // Each effect key the struct holds (colour keys ending in "Colour" or
    // "Color"), clamped to its range; GetEffects gives a new plain struct of
    // every key (colours as "...Colour").
    void SetEffects(ScriptObject* settings);
    void GetEffects(RValue* out) const;

    // Width of one UTF-32 line, kerning ignored.
    int32_t TextWidth(const uint32_t* text, int32_t spacing);

    std::string fontName;
    const TexturePageEntry* pageEntry = nullptr;
    TexturePageEntry* ownedEntry = nullptr;  // the default font's
    GlyphRecord** glyphs = nullptr;
    uint8_t* glyphBlock = nullptr;  // one allocation behind every glyph (built-in and sprite fonts), or behind
                                    // a chunk font's records copied from odd offsets
    uint8_t* fileData = nullptr;
    GlyphCache* cache = nullptr;
    GlyphSlot** glyphSlots = nullptr;
    uint32_t fileSize = 0;
    float size = 12.0f;
    int32_t ascenderOffset = 0, ascender = 0;
    int32_t sdfSpread = 8;
    FontEffectSettings effects;
    int32_t charset = 0, antialias = 0;
    int32_t first = 32, last = 128;
    int32_t spriteIndex = -1;
    int32_t textureWidth = 0, textureHeight = 0;
    int32_t lineHeight = 0;
    int32_t textureSlot = -1;
    int32_t glyphCount = 0;
    float scaleX = 1.0f, scaleY = 1.0f;
    uint8_t bold = 0, italic = 0, valid = 1, sdfEnabled = 0;

private:
    int32_t Find(uint32_t code) const;
    GlyphRecord* Take(int32_t index);
    void TakeRangeWord(uint32_t range);
};

// ---- the font table ----
bool Font_Load(uint8_t* body, uint32_t size, uint8_t* base);
bool Font_Exists(int32_t id);
CFont* Font_Get(int32_t id);
int32_t Font_GetCount();
int32_t Font_Count();
const char* Font_GetName(int32_t id);
int32_t Font_Find(const char* name);
void Font_GetIds(std::vector<int32_t>* ids);
// Appends a font made elsewhere (named "__newfont%d"); an invalid one is destroyed and -1 given.
int32_t Font_Append(CFont* font);
int32_t Font_AddFromFile(const char* fileName, bool bold, bool italic, int32_t first, int32_t last, float size);
int32_t Font_AddFromSprite(int32_t sprite, int32_t first, bool proportional, int32_t separation);
int32_t Font_AddFromSpriteExt(int32_t sprite, const char* characters, bool proportional, int32_t separation);
bool Font_ReplaceFromSprite(int32_t id, int32_t sprite, int32_t first, bool proportional, int32_t separation);
bool Font_ReplaceFromSpriteExt(int32_t id, int32_t sprite, const char* characters, bool proportional,
                               int32_t separation);
bool Font_Delete(int32_t id);
// Destroys every font and name and empties the table.
void Font_ClearTable();
// Shutdown: frees the fonts' textures, then empties the table.
void Font_ResetAll();
// The frame number glyph-cache slots are stamped with.
int32_t Font_CurrentFrame();
void Font_AdvanceFrame();
