/*
 * Keeps the game's fonts in a table indexed by id and answers glyph lookups, widths and kerning
 * from them. A font is built from the game file, the built-in atlas or a sprite's frames, then
 * Font_Append or Replace takes ownership of it, or deletes it if it is marked invalid. Lookups go
 * from GetGlyph through Find to Take, which also fills the glyph cache for fonts that have one.
 * Glyph records must be sorted by code and kerning pairs by preceding character, because both are
 * found by binary search. Sprite fonts depend on the callbacks in s_sprites, which have to be set
 * before one is made.
 */
#include "draw/font.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/console.h"
#include "core/text_encoding.h"
#include "draw/glyph_cache.h"
#include "graphics/texture_table.h"
#include "runner/game_data_reader.h"
#include "runner/game_file.h"
#include "runner/game_header.h"

namespace {
#include "draw/default_font_atlas.inc"

// Any callback may be null, so each use tests it first and falls back to zero, an empty name or no
// entry.
FontSpriteServices s_sprites{};
// Stamped on a cache slot by Take whenever its glyph is used.
int32_t s_frame = 0;

// The three vectors run in parallel and must keep the same length, as a font id indexes all of
// them. A deleted font leaves a null entry, so the ids after it do not move.
struct FontTable {
    std::vector<CFont*> fonts;
    std::vector<std::string> names;
    std::vector<uint8_t> named;  // 1 where the name is present
};
FontTable s_table;

// Script numbers (separations) can be anything: records hold 16 bits.
int16_t Int16(double v) { return static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0)); }

// The pairs lie directly behind the record in memory, each a character code followed by an amount.
const int16_t* PairsOf(const GlyphRecord* g) { return reinterpret_cast<const int16_t*>(g + 1); }
}  // namespace

// The record's kerning field is the number of pairs, not an amount. With pairs for 65, 84 and 86
// and a preceding 86, the search tries 84, moves right and returns the amount of 86; a missing
// pair gives 0.
int32_t Glyph_Kerning(const GlyphRecord* glyph, uint32_t preceding) {
    if (!glyph || glyph->kerning <= 0) return 0;
    const int16_t* pairs = PairsOf(glyph);
    int32_t lo = 0, hi = glyph->kerning - 1;
    while (lo <= hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        int16_t code, amount;
        memcpy(&code, pairs + mid * 2, 2);
        memcpy(&amount, pairs + mid * 2 + 1, 2);
        // Codes are stored in signed 16 bits; going through uint16_t keeps those from 0x8000 up
        // positive, as the sort order needs.
        const int32_t c = static_cast<uint16_t>(code);
        if (static_cast<uint32_t>(c) == preceding) return amount;
        if (static_cast<uint32_t>(c) < preceding) lo = mid + 1; else hi = mid - 1;
    }
    return 0;
}

void Font_SetSpriteServices(const FontSpriteServices& services) { s_sprites = services; }
const FontSpriteServices& Font_GetSpriteServices() { return s_sprites; }
bool Font_SpriteExists(int32_t sprite) { return s_sprites.exists && s_sprites.exists(sprite); }

int32_t Font_CurrentFrame() { return s_frame; }
void Font_AdvanceFrame() { ++s_frame; }

// ---- the font record ----

CFont::CFont() {
    // Reset leaves the spread alone, so this default lasts until a loader sets another.
    sdfSpread = GlyphCache_DefaultSpread();
    Reset();
}

CFont::~CFont() {
    Reset();
}

// Frees all the font owns and returns it to an empty, valid state; the destructor and
// LoadFromChunk both rely on it. Spread, charset and antialiasing are not touched.
void CFont::Reset() {
    fontName.clear();
    delete cache;  // the face and the cache texture's slot
    cache = nullptr;
    // Only a font with cache slots has its records allocated one by one. Elsewhere they lie in
    // glyphBlock or in the game file and must not be deleted singly. This has to run while glyphs
    // and glyphCount still hold.
    if (glyphSlots) {
        for (int32_t i = 0; i < glyphCount; ++i) delete[] reinterpret_cast<uint8_t*>(glyphs[i]);
    }
    delete[] glyphSlots;
    glyphSlots = nullptr;
    delete[] fileData;
    fileData = nullptr;
    fileSize = 0;
    delete[] glyphs;
    glyphs = nullptr;
    delete[] glyphBlock;
    glyphBlock = nullptr;
    glyphCount = 0;
    // pageEntry is only dropped, never deleted: it points either at this owned entry or into the
    // game file.
    delete ownedEntry;
    ownedEntry = nullptr;
    pageEntry = nullptr;
    // Must come before textureSlot is set to -1 below, or the texture would never be freed.
    FreeTexture();
    size = 12.0f;
    scaleX = scaleY = 1.0f;
    ascenderOffset = ascender = 0;
    bold = italic = 0;
    first = 32;
    last = 128;
    valid = 1;
    spriteIndex = -1;
    lineHeight = 0;
    textureSlot = -1;
}

// Can be called repeatedly, since the slot is -1 after the first call.
void CFont::FreeTexture() {
    if (textureSlot >= 0) GR_Texture_Free(textureSlot);
    textureSlot = -1;
}

// Returns a position in glyphs, not a code, or -1. An empty font starts with hi at -1 and never
// enters the loop.
int32_t CFont::Find(uint32_t code) const {
    int32_t lo = 0, hi = glyphCount - 1;
    while (lo <= hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        const uint32_t c = glyphs[mid]->code;
        if (c == code) return mid;
        if (c < code) lo = mid + 1; else hi = mid - 1;
    }
    return -1;
}

// The index must come from Find, as it is not checked.
GlyphRecord* CFont::Take(int32_t index) {
    GlyphRecord* g = glyphs[index];
    if (glyphSlots && cache) {
        // A position of -1, -1 marks a glyph with a picture that is not in the cache yet, so it is
        // put there on first use. Glyphs without area, such as a blank, are skipped. One still at
        // -1, -1 afterwards is tried again next time.
        if (g->w > 0 && g->h > 0 && g->x == -1 && g->y == -1) glyphSlots[index] = cache->CacheGlyph(this, g);
        // A cached glyph (x at or above 0) is in the slot it was cached into.
        if (g->x >= 0 && glyphSlots[index]) glyphSlots[index]->frame = Font_CurrentFrame();
    }
    return g;
}

// An unknown character is shown as the fallback glyph; null comes back only if that is missing too
// or the font has no glyphs.
GlyphRecord* CFont::GetGlyph(uint32_t code) {
    if (!glyphs) return nullptr;
    int32_t i = Find(code);
    if (i < 0) {
        if (code == kFallbackGlyph) return nullptr;
        i = Find(kFallbackGlyph);
        if (i < 0) return nullptr;
    }
    return Take(i);
}

int32_t CFont::GetGlyphShift(uint32_t code) {
    const GlyphRecord* g = GetGlyph(code);
    return g ? g->shift : 0;
}

// The text must end in a zero word; an empty one is 0 wide. Measuring goes through GetGlyph, so it
// can also cache glyphs and stamp them as used.
int32_t CFont::TextWidth(const uint32_t* text, int32_t spacing) {
    float r = 0.0f, z = 0.0f;
    for (const uint32_t* p = text; *p; ++p) {
        r = static_cast<float>(GetGlyphShift(*p)) * scaleX + z;
        // The position is cut to a whole pixel before the next glyph, and spacing goes only
        // between glyphs. Two glyphs of shift 7 at scale 1.5 with spacing 2 give 10.5, then 12 +
        // 10.5 = 22.5, so 22.
        if (p[1]) z = static_cast<float>(int64_t{Math_TruncateToInt32(r)} + spacing);
    }
    return Math_TruncateToInt32(r);
}

// The first character is in the low 16 bits, then a byte of charset and a byte of antialiasing
// plus one. A zero byte means not given and keeps the current value.
void CFont::TakeRangeWord(uint32_t range) {
    first = static_cast<int32_t>(range & 0xFFFF);
    if ((range >> 16) & 0xFF) charset = static_cast<int32_t>((range >> 16) & 0xFF);
    if (range >> 24) antialias = static_cast<int32_t>(range >> 24) - 1;
}

// Every offset and count is checked before any field is filled, so a false return leaves the font
// as Reset made it.
bool CFont::LoadFromChunk(uint32_t offset, bool newLayout) {
    Reset();
    DataReader file(g_GameFileBase, g_GameFileSize);
    // The glyph offsets follow the head, and the head's last word is their count: at 56 in the new
    // layout, at 40 in the old.
    const uint64_t head = newLayout ? 60 : 44;
    if (!file.Has(offset, head)) return false;
    bool ok = true;
    const char* face = GameFile_Text(file.U32(offset + 4), &ok);
    if (!ok) return false;
    const uint32_t entryAt = file.U32(offset + 28);
    if (entryAt && !file.Has(entryAt, sizeof(TexturePageEntry))) return false;
    const int32_t count = file.I32(offset + (newLayout ? 56 : 40));
    // Multiplied in 64 bits, so that a huge count cannot wrap round and pass the check.
    if (count < 0 || !file.Has(offset + head, uint64_t(count) * 4)) return false;
    // A record with its pairs, in bytes.
    auto recordSize = [&file](uint32_t at) {
        // The pair count is in the last two bytes of the 16-byte record and each pair takes 4:
        // three pairs make 28 bytes. A negative count is taken as none.
        const int16_t pairs = file.I16(uint64_t(at) + 14);
        return size_t(16) + size_t(pairs > 0 ? pairs : 0) * 4;
    };
    size_t misaligned = 0;  // bytes of the records at odd offsets
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t at = file.U32(offset + head + uint64_t(i) * 4);
        // The first test must come first, because recordSize itself reads inside those 16 bytes.
        if (!file.Has(at, 16) || !file.Has(at, recordSize(at))) return false;
        if (at & 1) misaligned += recordSize(at);
    }
    // Points into the loaded game file, as most glyph records may too, so the file must stay in
    // memory as long as the font.
    pageEntry = entryAt ? reinterpret_cast<const TexturePageEntry*>(g_GameFileBase + entryAt) : nullptr;
    if (newLayout) {
        // The new layout stores the size as a float that may be negative; only its magnitude is
        // used.
        size = std::fabs(file.F32(offset + 8));
        ascenderOffset = file.I32(offset + 40);
        ascender = file.I32(offset + 44);
        sdfSpread = file.I32(offset + 48);
        sdfEnabled = sdfSpread > 0;
        lineHeight = static_cast<int32_t>(file.U32(offset + 52));
    } else {
        size = static_cast<float>(file.I32(offset + 8));
    }
    bold = file.U32(offset + 12) != 0;
    italic = file.U32(offset + 16) != 0;
    TakeRangeWord(file.U32(offset + 20));
    last = file.I32(offset + 24);
    textureWidth = pageEntry ? pageEntry->sourceWidth : 0;
    textureHeight = pageEntry ? pageEntry->sourceHeight : 0;
    scaleX = file.F32(offset + 32);
    scaleY = file.F32(offset + 36);
    glyphCount = count;
    glyphs = new GlyphRecord*[size_t(count) + 1];
    // Records stay in the file where they lie on an even offset; one at an
    // odd offset is copied (with its pairs) into the font's own block, so
    // that every 16-bit field is read aligned.
    if (misaligned) glyphBlock = new uint8_t[misaligned];
    size_t copied = 0;
    int32_t tallest = 0;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t at = file.U32(offset + head + uint64_t(i) * 4);
        uint8_t* record = g_GameFileBase + at;
        if (at & 1) {
            memcpy(glyphBlock + copied, record, recordSize(at));
            record = glyphBlock + copied;
            // Record sizes are multiples of 4, so each copy in the block starts at an even offset.
            // The test and sizes match the measuring loop above, so the total is exactly what was
            // allocated.
            copied += recordSize(at);
        }
        glyphs[i] = reinterpret_cast<GlyphRecord*>(record);
        tallest = std::max<int32_t>(tallest, glyphs[i]->h);
    }
    fontName = face ? face : "";
    // A height of 0, which the old layout always has at this point, is replaced by the tallest
    // glyph.
    if (lineHeight == 0) lineHeight = tallest;
    return true;
}

CFont* CFont::CreateBuiltin() {
    auto* font = new CFont();
    font->textureSlot = GR_Texture_CreateFromFileData(kDefaultFontAtlasPng, int32_t(sizeof kDefaultFontAtlasPng));
    const TextureSlot* slot = GR_Texture_GetEntry(font->textureSlot);
    // If the texture has no entry or no size, 256 by 128 is assumed so that the page entry is
    // still usable.
    const int16_t w = int16_t(slot && slot->width ? slot->width : 256);
    const int16_t h = int16_t(slot && slot->height ? slot->height : 128);
    font->ownedEntry = new TexturePageEntry{0, 0, w, h, 0, 0, w, h, w, h, int16_t(font->textureSlot)};
    font->pageEntry = font->ownedEntry;
    font->size = 11.0f;
    font->bold = 1;
    // Unpacks to first character 32, charset 1 and antialiasing 2.
    font->TakeRangeWord(32u | (1u << 16) | (3u << 24));
    font->last = 127;
    // One glyph for each code from 32 to 127. The cells must be in ascending code order, because
    // nothing sorts them afterwards.
    const int32_t n = 96;
    font->glyphBlock = new uint8_t[size_t(n) * sizeof(GlyphRecord)];
    font->glyphs = new GlyphRecord*[n];
    for (int32_t i = 0; i < n; ++i) {
        auto* g = reinterpret_cast<GlyphRecord*>(font->glyphBlock + size_t(i) * sizeof(GlyphRecord));
        *g = GlyphRecord{uint16_t(kDefaultFontCells[i][0]), kDefaultFontCells[i][1], kDefaultFontCells[i][2], 9, 20,
                         9, 0, 0};
        font->glyphs[i] = g;
        font->lineHeight = std::max<int32_t>(font->lineHeight, g->h);
    }
    font->glyphCount = n;
    font->fontName = "Roboto Mono";
    return font;
}

// Always returns a font; failure is shown by valid being 0, which Font_Append and Replace check.
CFont* CFont::CreateFromSprite(int32_t sprite, const char* characters, bool proportional, int32_t separation) {
    auto* font = new CFont();
    const FontSpriteServices& s = s_sprites;
    const int32_t frames = Font_SpriteExists(sprite) && s.frameCount ? s.frameCount(sprite) : 0;
    bool anyEntry = false;
    for (int32_t i = 0; i < frames && !anyEntry; ++i) anyEntry = s.frameEntry && s.frameEntry(sprite, i);
    // A sprite needs at least one frame with a page entry, unless it is a vector sprite, which is
    // accepted without one.
    if (frames <= 0 || (!anyEntry && !(s.isVector && s.isVector(sprite)))) {
        font->valid = 0;
        return font;
    }
    font->fontName = s.name && s.name(sprite) ? s.name(sprite) : "";
    font->spriteIndex = sprite;
    std::vector<uint32_t> codes;
    for (const char* p = characters ? characters : ""; *p;) codes.push_back(UTF8_DecodeChar(&p));
    // Characters and frames are paired in order, and the surplus of the longer list is ignored.
    const int32_t n = std::min<int32_t>(int32_t(codes.size()), frames);
    const bool hasSpace = std::find(codes.begin(), codes.begin() + n, 32u) != codes.begin() + n;
    // A space is added if the used characters have none: "ABC" on three frames makes four glyphs,
    // the space last.
    const int32_t total = n + (hasSpace ? 0 : 1);
    const int32_t width = s.width ? s.width(sprite) : 0, height = s.height ? s.height(sprite) : 0;
    font->glyphBlock = new uint8_t[size_t(total) * sizeof(GlyphRecord)];
    font->glyphs = new GlyphRecord*[size_t(total)];
    int32_t widest = 0;
    for (int32_t i = 0; i < total; ++i) {
        auto* g = reinterpret_cast<GlyphRecord*>(font->glyphBlock + size_t(i) * sizeof(GlyphRecord));
        // The record's w field takes i, the frame number, and not a width, so a glyph still knows
        // its frame after the sort below.
        const bool added = i == n;
        *g = GlyphRecord{uint16_t(added ? 32 : codes[size_t(i)]), 0, 0, int16_t(i), int16_t(height), 0, 0, 0};
        if (proportional) {
            // Without bounds for the frame, the full sprite width is used.
            float left = 0.0f, right = float(width);
            if (!added) {
                if (s.isVector && s.isVector(sprite)) {
                    if (s.vectorExtent) s.vectorExtent(sprite, i, &left, &right);
                } else if (const TexturePageEntry* e = s.frameEntry ? s.frameEntry(sprite, i) : nullptr) {
                    left = e->targetX;
                    right = float(e->targetX + e->targetWidth);
                }
            }
            // A frame whose picture starts at 4 and is 10 wide, with separation 2, gets shift 12
            // and offset -4, which cancels its left margin.
            g->shift = Int16(double(right) - double(left) + double(separation));
            g->offset = Int16(-double(left));
        } else {
            g->shift = Int16(double(separation) + double(width));
        }
        if (!added && g->code != 32) widest = std::max<int32_t>(widest, g->shift);
        font->glyphs[i] = g;
    }
    // The added space advances as far as the widest other glyph. This must be done before the
    // sort, while it is still at index n.
    if (!hasSpace) font->glyphs[n]->shift = int16_t(widest);
    // Find needs ascending codes; the stable sort keeps repeated characters in the order given.
    std::stable_sort(font->glyphs, font->glyphs + total,
                     [](const GlyphRecord* a, const GlyphRecord* b) { return a->code < b->code; });
    font->glyphCount = total;
    font->lineHeight = height;
    // There is always a glyph 0, since an empty character list still gets the added space.
    font->first = font->glyphs[0]->code;
    font->last = font->first + total;
    return font;
}

// ---- the table ----

namespace {
// The id must be within the table. Deleting an already empty entry is harmless.
void Destroy(int32_t id) {
    delete s_table.fonts[size_t(id)];
    s_table.fonts[size_t(id)] = nullptr;
}

}  // namespace

// Takes ownership in every case. A new id is always the end of the table, so the id of a deleted
// font is not given out again here.
int32_t Font_Append(CFont* font) {
    if (!font->valid) {
        delete font;
        return -1;
    }
    const int32_t id = int32_t(s_table.fonts.size());
    s_table.fonts.push_back(font);
    char name[32];
    snprintf(name, sizeof name, "__newfont%d", id);
    s_table.names.emplace_back(name);
    s_table.named.push_back(1);
    return id;
}

namespace {

bool Replace(int32_t id, CFont* font) {
    // Tested before the old font is destroyed, so a failed replacement leaves it in use. The name
    // in the table is kept either way.
    if (!font->valid) {
        delete font;
        return false;
    }
    Destroy(id);
    s_table.fonts[size_t(id)] = font;
    return true;
}

// Builds the characters for a sprite font from one starting code, one per frame: first 48 with ten
// frames gives "0123456789".
std::string ConsecutiveText(int32_t sprite, int32_t first) {
    const int32_t frames = Font_SpriteExists(sprite) && s_sprites.frameCount ? s_sprites.frameCount(sprite) : 0;
    std::string text;
    for (int32_t i = 0; i < frames; ++i) {
        char buffer[8] = {};
        char* p = buffer;
        UTF8_EncodeChar(&p, uint32_t(first + i));
        text.append(buffer, size_t(p - buffer));
    }
    return text;
}
}  // namespace

bool Font_Load(uint8_t* body, uint32_t size, uint8_t*) {
    DataReader chunk(body, size);
    const uint32_t count = chunk.U32(0);
    // A list that does not fit is refused before the clear below, so the fonts already loaded
    // survive it.
    if (!chunk.ok || !chunk.Has(4, uint64_t(count) * 4)) {
        g_DebugConsole->Output("FONT chunk: the font list does not fit the chunk\n");
        return false;
    }
    Font_ClearTable();
    s_table.fonts.assign(count, nullptr);
    s_table.names.assign(count, std::string());
    s_table.named.assign(count, 0);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = chunk.U32(4 + uint64_t(i) * 4);
        // A zero offset leaves an empty entry, so that later fonts keep their ids.
        if (!at) continue;
        auto* font = new CFont();
        bool ok = true;
        const char* name = nullptr;
        // The offsets in the chunk count from the start of the file, hence a reader over the whole
        // file.
        if (DataReader(g_GameFileBase, g_GameFileSize).Has(at, 4)) {
            name = GameFile_Text(DataReader(g_GameFileBase, g_GameFileSize).U32(at), &ok);
        } else {
            ok = false;
        }
        if (!ok || !font->LoadFromChunk(at, g_GameHeader.formatVersion > 16)) {
            delete font;
            g_DebugConsole->Output("FONT chunk: font %u does not fit the file\n", i);
            // Loading is all or nothing: one bad font empties the table. The bad font was not in
            // the table yet, so it is deleted separately above.
            Font_ClearTable();
            return false;
        }
        s_table.fonts[i] = font;
        s_table.names[i] = name ? name : "";
        s_table.named[i] = 1;
    }
    return true;
}

bool Font_Exists(int32_t id) { return id >= 0 && size_t(id) < s_table.fonts.size() && s_table.fonts[size_t(id)]; }
CFont* Font_Get(int32_t id) { return Font_Exists(id) ? s_table.fonts[size_t(id)] : nullptr; }
// Counts empty entries too, so it is the bound for ids; Font_Count gives the fonts that exist.
int32_t Font_GetCount() { return int32_t(s_table.fonts.size()); }
int32_t Font_Count() {
    return int32_t(std::count_if(s_table.fonts.begin(), s_table.fonts.end(), [](CFont* f) { return f != nullptr; }));
}
// The text belongs to the table and may move or vanish when fonts are added or deleted, so it
// should not be kept.
const char* Font_GetName(int32_t id) {
    return Font_Exists(id) && s_table.named[size_t(id)] ? s_table.names[size_t(id)].c_str() : "<undefined>";
}
int32_t Font_Find(const char* name) {
    for (size_t i = 0; i < s_table.fonts.size(); ++i)
        if (s_table.fonts[i] && s_table.named[i] && s_table.names[i] == name) return int32_t(i);
    return -1;
}
// Appends in ascending order without clearing what the list already holds.
void Font_GetIds(std::vector<int32_t>* ids) {
    for (size_t i = 0; i < s_table.fonts.size(); ++i)
        if (s_table.fonts[i]) ids->push_back(int32_t(i));
}

int32_t Font_AddFromFile(const char* fileName, bool bold, bool italic, int32_t first, int32_t last, float size) {
    return Font_Append(CFont::CreateFromFile(fileName, bold, italic, first, last, size));
}
int32_t Font_AddFromSprite(int32_t sprite, int32_t first, bool proportional, int32_t separation) {
    // The temporary string lives until the whole call has returned, so its c_str() is valid
    // throughout.
    return Font_AddFromSpriteExt(sprite, ConsecutiveText(sprite, first).c_str(), proportional, separation);
}
int32_t Font_AddFromSpriteExt(int32_t sprite, const char* characters, bool proportional, int32_t separation) {
    return Font_Append(CFont::CreateFromSprite(sprite, characters, proportional, separation));
}
bool Font_ReplaceFromSprite(int32_t id, int32_t sprite, int32_t first, bool proportional, int32_t separation) {
    return Font_ReplaceFromSpriteExt(id, sprite, ConsecutiveText(sprite, first).c_str(), proportional, separation);
}
bool Font_ReplaceFromSpriteExt(int32_t id, int32_t sprite, const char* characters, bool proportional,
                               int32_t separation) {
    // Only the range is tested, so the id of a deleted font can be filled again.
    if (id < 0 || size_t(id) >= s_table.fonts.size()) return false;
    return Replace(id, CFont::CreateFromSprite(sprite, characters, proportional, separation));
}

bool Font_Delete(int32_t id) {
    if (!Font_Exists(id)) return false;
    Destroy(id);
    s_table.names[size_t(id)].clear();
    s_table.named[size_t(id)] = 0;
    return true;
}

void Font_ClearTable() {
    for (size_t i = 0; i < s_table.fonts.size(); ++i) Destroy(int32_t(i));
    s_table = FontTable{};
}

void Font_ResetAll() {
    // FreeTexture sets each slot to -1, so the destructors run by the clear do not free the same
    // texture twice.
    for (CFont* f : s_table.fonts)
        if (f) f->FreeTexture();
    Font_ClearTable();
}
