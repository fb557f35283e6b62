// Fonts and text below the built-ins: line splitting and measuring with the
// default font, sprite fonts over a stand-in sprite table, font files against
// PIL's metrics of the same FreeType, the glyph cache's slots, and pictures
// of drawn text compared with checked-in PNGs.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "draw/font.h"
#include "draw/glyph_cache.h"
#include "draw/text_drawing.h"
#include "graphics/graphics_backend.h"
#include "graphics/matrix_set.h"
#include "graphics/primitives.h"
#include "graphics/texture_table.h"
#include "support/capture_console.h"
#include "support/graphics_device.h"
#include "vm/builtin_variables_services.h"

namespace {

const char kFontDejaVuSans[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::vector<std::string> Lines(const TextLines& lines) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < lines.Count(); ++i) {
        std::string text;
        for (const uint32_t* p = lines.Line(i); *p; ++p) text += char(*p);
        out.push_back(text);
    }
    return out;
}

// ---- splitting and measuring (the default font: every advance 9, lines 20) ----

// Gives back the default font and the texture slots the fonts took.
class TextSplit : public ::testing::Test {
protected:
    void TearDown() override {
        GR_Text_Free();
        GR_Texture_ResetTable();
    }
};
using TextMeasure = TextSplit;

TEST_F(TextSplit, BreaksPairsAndWrapping) {
    CFont* font = CFont::CreateBuiltin();
    struct Case {
        const char* text;
        int32_t width;
        std::vector<std::string> lines;
    } cases[] = {
        {"", -1, {}},
        {"A\r\nB", -1, {"A", "B"}},
        {"A\n\rB", -1, {"A", "B"}},
        {"A\n\n", -1, {"A", ""}},
        {"A\n", -1, {"A"}},
        {"A\r\rB", -1, {"A", "", "B"}},
        // 63 pixels fit seven characters; the break goes at the last space.
        {"aaa bbb ccc", 63, {"aaa bbb", "ccc"}},
        // Spaces before the break are cut; a break inside the width ends the line.
        {"aa   bbbbbb", 45, {"aa", "bbbbbb"}},
        {"ab\ncd ef", 100, {"ab", "cd ef"}},
        // A word longer than the width stays whole and overflows.
        {"abcdefghij k", 30, {"abcdefghij", "k"}},
        {"abcdefghij", 30, {"abcdefghij"}},
        // Only spaces are break points inside the width; past it any white space ends the word.
        {"ab\tcdefgh", 40, {"ab\tcdefgh"}},
        {"abcdefgh\tx", 30, {"abcdefgh", "x"}},
        // A wrap width of 0 lets only line breaks through.
        {"\nab", 0, {""}},
    };
    CaptureConsole console;
    for (const Case& c : cases) {
        TextLines lines;
        Text_SplitLines(c.text, c.width, font, &lines);
        EXPECT_EQ(Lines(lines), c.lines) << "\"" << c.text << "\" width " << c.width;
    }
    delete font;
}

TEST_F(TextSplit, ALineThatCannotFitReportsTheCallStack) {
    CFont* font = CFont::CreateBuiltin();
    CaptureConsole console;
    TextLines lines;
    Text_SplitLines("ab\ncd", 5, font, &lines);
    EXPECT_TRUE(lines.Count() == 0);
    EXPECT_TRUE(console.Contains("string \"ab\ncd\" with width 5 - unable to fit\ncallstack - allocated_outside_vm:-1\n"))
        << console.Text();
    delete font;
}

TEST_F(TextSplit, TheWhiteSpaceSet) {
    for (uint32_t c : {0u, 9u, 13u, 32u, 0x85u, 0x1680u, 0x180Eu, 0x2000u, 0x2006u, 0x2008u, 0x200Du, 0x2028u, 0x2029u,
                       0x205Fu, 0x3000u})
        EXPECT_TRUE(Text_IsUnicodeSpace(c)) << std::hex << c;
    for (uint32_t c : {8u, 14u, 0xA0u, 0x2007u, 0x200Eu, 0x202Fu, uint32_t('a')})
        EXPECT_FALSE(Text_IsUnicodeSpace(c)) << std::hex << c;
}

TEST_F(TextMeasure, WidthsHeightsAndAlignments) {
    GR_Text_SetFont(-1);
    EXPECT_EQ(GR_Text_Width("", -1), 0);
    EXPECT_EQ(GR_Text_Height("", -1, -1), 0);
    EXPECT_EQ(GR_Text_Width("ab\ncde", -1), 27);
    EXPECT_EQ(GR_Text_Height("ab\ncde", -1, -1), 40);
    EXPECT_EQ(GR_Text_Height("ab\ncde\nf", 7, -1), 34);
    EXPECT_EQ(GR_Text_Width("aaa bbb", 40), 27);
    // Spacing counts between characters only.
    const uint32_t abc[] = {'a', 'b', 'c', 0};
    EXPECT_EQ(Font_GetCurrentOrDefault()->TextWidth(abc, 2), 31);
    for (auto [given, stored] : {std::pair{7, 0}, {1, 1}, {2, 2}, {-1, 0}}) {
        GR_Text_SetHAlign(given);
        GR_Text_SetVAlign(given);
        EXPECT_EQ(GR_Text_GetHAlign(), stored);
        EXPECT_EQ(GR_Text_GetVAlign(), stored);
    }
    GR_Text_Free();
}

// Text tracks: paragraphs, wrapping by words, spacing and justification.
TEST_F(TextMeasure, TrackLayoutWrapsJustifiesAndAligns) {
    GR_Text_SetFont(-1);
    TrackLines track;
    float widest = 0, total = 0;
    GR_Text_LayoutForTrack("aa bb  cc\n\ndd", &track, 50, 100, 3, true, &widest, &total, 0, 2, 5);
    ASSERT_EQ(track.lines.size(), 3u);
    struct Expect {
        std::string text;
        float y, width, gap;
        bool last;
    } expected[] = {{"aa bb", 0, 45, 5, false}, {"cc", 22, 18, 0, true}, {"dd", 76, 18, 0, true}};
    for (size_t i = 0; i < 3; ++i) {
        std::string text;
        for (const uint32_t* p = track.Text(track.lines[i]); *p; ++p) text += char(*p);
        EXPECT_EQ(text, expected[i].text) << i;
        EXPECT_EQ(track.lines[i].y, expected[i].y) << i;
        EXPECT_EQ(track.lines[i].width, expected[i].width) << i;
        EXPECT_EQ(track.lines[i].gapExtra, expected[i].gap) << i;
        EXPECT_EQ(track.lines[i].lastOfParagraph, expected[i].last) << i;
    }
    EXPECT_EQ(widest, 45);
    EXPECT_EQ(total, 96);
    // Right and bottom in the box; without wrapping only the last line ends a paragraph.
    GR_Text_LayoutForTrack("aa bb  cc\n\ndd", &track, 50, 100, 0x202, true, &widest, &total, 0, 2, 5);
    EXPECT_EQ(track.lines[0].x, 5);
    EXPECT_EQ(track.lines[0].y, 4);
    GR_Text_LayoutForTrack("ab\ncde", &track, 0, 0, 1, false, &widest, &total, 1, 2, 5);
    ASSERT_EQ(track.lines.size(), 2u);
    EXPECT_EQ(track.lines[0].width, 19);
    EXPECT_EQ(track.lines[1].width, 29);
    EXPECT_EQ(track.lines[0].x, 5);  // centred on the widest line
    EXPECT_FALSE(track.lines[0].lastOfParagraph);
    EXPECT_TRUE(track.lines[1].lastOfParagraph);
    EXPECT_EQ(total, 42);
    const uint32_t ab[] = {'a', 'b', 0};
    EXPECT_EQ(Font_TextWidthSpaced(Font_GetCurrentOrDefault(), ab, 1, 3), 12);  // the spacing before "b" counts
}

// ---- sprite fonts over a stand-in sprite table ----

// Sprite 3: four frames 10 x 12 whose visible parts start at 1, 0, 2, 0 and are
// 6, 8, 5, 10 wide; origin (2, 4). Draws are recorded.
struct StandInSprites {
    static TexturePageEntry entries[4];
    static std::vector<std::string> draws;
    static FontSpriteServices Services() {
        FontSpriteServices s{};
        s.exists = [](int32_t sprite) { return sprite == 3; };
        s.name = [](int32_t) { return "spr_digits"; };
        s.frameCount = [](int32_t) { return 4; };
        s.frameEntry = [](int32_t, int32_t frame) -> const TexturePageEntry* { return &entries[frame]; };
        s.width = [](int32_t) { return 10; };
        s.height = [](int32_t) { return 12; };
        s.xOrigin = [](int32_t) { return 2; };
        s.yOrigin = [](int32_t) { return 4; };
        s.draw = [](int32_t, int32_t frame, float x, float y, float, float, float, uint32_t, float) {
            draws.push_back(std::to_string(frame) + "@" + std::to_string(int(x)) + "," + std::to_string(int(y)));
        };
        return s;
    }
};
TexturePageEntry StandInSprites::entries[4] = {{0, 0, 6, 12, 1, 0, 6, 12, 10, 12, 0},
                                               {0, 0, 8, 12, 0, 0, 8, 12, 10, 12, 0},
                                               {0, 0, 5, 12, 2, 0, 5, 12, 10, 12, 0},
                                               {0, 0, 10, 12, 0, 0, 10, 12, 10, 12, 0}};
std::vector<std::string> StandInSprites::draws;

class SpriteFonts : public ::testing::Test {
protected:
    void SetUp() override { Font_SetSpriteServices(StandInSprites::Services()); }
    void TearDown() override {
        Font_ClearTable();
        Font_SetSpriteServices({});
    }
};

TEST_F(SpriteFonts, ProportionalGlyphsAndTheAddedSpace) {
    // No space in the text: one is added, as wide as the widest glyph.
    CFont* font = CFont::CreateFromSprite(3, "cab", true, 1);
    ASSERT_TRUE(font->valid);
    EXPECT_EQ(font->fontName, "spr_digits");
    EXPECT_EQ(font->glyphCount, 4);
    EXPECT_EQ(font->first, 32);
    EXPECT_EQ(font->last, 36);
    EXPECT_EQ(font->lineHeight, 12);
    struct Expect {
        uint32_t code;
        int frame, shift, offset;
    } expected[] = {{32, 3, 9, 0}, {'a', 1, 9, 0}, {'b', 2, 6, -2}, {'c', 0, 7, -1}};
    for (const Expect& e : expected) {
        const GlyphRecord* g = font->GetGlyph(e.code);
        ASSERT_NE(g, nullptr) << e.code;
        EXPECT_EQ(g->w, e.frame) << e.code;
        EXPECT_EQ(g->shift, e.shift) << e.code;
        EXPECT_EQ(g->offset, e.offset) << e.code;
        EXPECT_EQ(g->h, 12);
    }
    delete font;
    // A space in the text keeps its own frame and width.
    font = CFont::CreateFromSprite(3, "a b", true, 1);
    EXPECT_EQ(font->glyphCount, 3);
    EXPECT_EQ(font->GetGlyph(32)->shift, 9);
    EXPECT_EQ(font->GetGlyph(32)->w, 1);
    delete font;
    // Not proportional: separation plus the sprite's width.
    font = CFont::CreateFromSprite(3, "abcdef", false, 2);
    EXPECT_EQ(font->glyphCount, 5);  // four frames and the space
    EXPECT_EQ(font->GetGlyph('d')->shift, 12);
    EXPECT_EQ(font->GetGlyph('e'), nullptr);
    delete font;
}

TEST_F(SpriteFonts, TheTableAddsReplacesAndDeletes) {
    EXPECT_EQ(Font_AddFromSprite(3, 48, true, 0), 0);
    EXPECT_EQ(Font_Get(0)->first, 32);
    EXPECT_EQ(Font_GetName(0), std::string("__newfont0"));
    EXPECT_EQ(Font_AddFromSpriteExt(9, "ab", true, 0), -1);  // no such sprite
    EXPECT_EQ(Font_GetCount(), 1);
    EXPECT_TRUE(Font_ReplaceFromSpriteExt(0, 3, "xy", false, 0));
    EXPECT_EQ(Font_GetName(0), std::string("__newfont0"));
    EXPECT_NE(Font_Get(0)->GetGlyph('x'), nullptr);
    EXPECT_FALSE(Font_ReplaceFromSprite(0, 9, 48, false, 0));
    EXPECT_FALSE(Font_ReplaceFromSprite(4, 3, 48, false, 0));
    EXPECT_TRUE(Font_Delete(0));
    EXPECT_FALSE(Font_Delete(0));
    EXPECT_EQ(Font_GetName(0), std::string("<undefined>"));
    EXPECT_EQ(Font_AddFromSprite(3, 48, true, 0), 1);
    EXPECT_EQ(Font_Count(), 1);
    EXPECT_EQ(Font_Find("__newfont1"), 1);
}

TEST_F(SpriteFonts, DrawingPlacesFramesAndSkipsSpaces) {
    CFont* font = CFont::CreateFromSprite(3, "ab", true, 1);
    StandInSprites::draws.clear();
    const uint32_t text[] = {'a', ' ', 'b', 'z', 0};
    Font_DrawLine(font, text, 0xFFFFFF, 10, 20, 1);
    // a: frame 0 at its offset -1, advancing 7; the space 9 (the widest); b: frame 1.
    EXPECT_EQ(StandInSprites::draws, (std::vector<std::string>{"0@9,20", "1@26,20"}));
    delete font;
}

// ---- font files ----

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A font-file font of DejaVu Sans without the file layer.
CFont* LoadDejaVu(float points, int32_t first, int32_t last) {
    const std::vector<uint8_t> bytes = ReadFile(kFontDejaVuSans);
    auto* font = new CFont();
    font->fontName = "DejaVuSans.ttf";
    font->size = points;
    font->first = first;
    font->last = last;
    font->antialias = 3;
    auto* data = new uint8_t[bytes.size()];
    std::copy(bytes.begin(), bytes.end(), data);
    EXPECT_TRUE(CFont_LoadFontData(font, data, uint32_t(bytes.size())));
    return font;
}

// The record of a code without caching it.
const GlyphRecord* Record(const CFont* font, uint32_t code) {
    for (int32_t i = 0; i < font->glyphCount; ++i)
        if (font->glyphs[i]->code == code && (code != 32 || i > 0)) return font->glyphs[i];
    return nullptr;
}

class FontFiles : public GraphicsDeviceTest {
protected:
    void TearDown() override {
        GR_Text_Free();
        Font_ClearTable();
        GraphicsDeviceTest::TearDown();
        GR_Texture_ResetTable();
    }
};

TEST_F(FontFiles, MetricsEqualPilsAtThreeSizes) {
    std::ifstream in(std::string(WF_FIXTURE_DIR) + "/fonts/dejavu_sans_metrics.txt");
    int checked = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        int points, code, advance, bearing, height;
        fields >> points >> code >> advance >> bearing >> height;
        CFont* font = LoadDejaVu(float(points), 32, 127);
        const GlyphRecord* g = Record(font, uint32_t(code));
        ASSERT_NE(g, nullptr) << line;
        EXPECT_EQ(g->shift, advance) << line;
        EXPECT_EQ(g->offset, bearing) << line;
        EXPECT_EQ(g->x, -1) << line;  // not cached yet
        EXPECT_EQ(font->lineHeight, height) << line;
        delete font;
        ++checked;
    }
    EXPECT_EQ(checked, 18);
}

TEST_F(FontFiles, KerningOnlyWithinTheRangeAndEveryCharacterMapped) {
    CFont* font = LoadDejaVu(12, 'A', 'Z');
    EXPECT_GT(font->glyphCount, 3000);
    const GlyphRecord* v = Record(font, 'V');
    EXPECT_LT(Glyph_Kerning(v, 'A'), 0);
    EXPECT_EQ(Record(font, 'v')->kerning, 0);
    ASSERT_NE(Record(font, 0x25AF), nullptr);
    // The space of entry 0 is never cached.
    EXPECT_EQ(font->glyphs[0]->code, 32);
    EXPECT_EQ(font->glyphs[0]->w, 0);
    delete font;
    CaptureConsole console;
    font = CFont::CreateFromFile("missing.ttf", false, false, -5, 300, 12);
    EXPECT_FALSE(font->valid);
    EXPECT_EQ(font->first, 0);
    EXPECT_EQ(font->last, 255);
    EXPECT_TRUE(console.Contains("FreeType :: unable to find font file missing.ttf\n")) << console.Text();
    delete font;
}

TEST_F(FontFiles, ALargerGlyphRebuildsTheSlotGrid) {
    CFont* font = LoadDejaVu(12, 32, 127);
    GlyphRecord* dot = font->GetGlyph('.');
    ASSERT_GE(dot->x, 0);
    const int32_t slotsBefore = font->cache->slotCount;
    font->GetGlyph('W');
    EXPECT_EQ(dot->x, -1);  // the grid was rebuilt: the dot is rendered again on its next use
    EXPECT_LT(font->cache->slotCount, slotsBefore);
    EXPECT_GE(font->GetGlyph('.')->x, 0);
    delete font;
}

TEST_F(FontFiles, ACacheSmallerThanOneCellReportsTheGlyph) {
    const int32_t page = g_EngineDisplay.fontTexturePageSize;
    g_EngineDisplay.fontTexturePageSize = 8;
    CFont* font = LoadDejaVu(12, 32, 127);
    CaptureConsole console;
    const GlyphRecord* g = font->GetGlyph('W');
    EXPECT_EQ(g->x, -1);
    EXPECT_TRUE(console.Contains("ERROR: Font cache too small for font glyph - cache size is 8x8, glyph bounds are 0,0 to"))
        << console.Text();
    delete font;
    g_EngineDisplay.fontTexturePageSize = page;
}

// ---- pictures ----

// A 128 x 128 room view of the target, cleared to black.
void Clear() {
    GR_D3D_SetView2D(0, 0, 128, 128, 0);
    GR_D3D_SetViewAreaFromRect(0, 0, 128, 128, 0);
    GR_D3D_Clear(0xFF000000, 0, kClearColour, 1.0f);
}

void DrawDefaultFontText() {
    Clear();
    GR_Text_SetFont(-1);
    GR_Draw_SetColour(0xFFFFFF);
    GR_Draw_SetAlpha(1);
    GR_Text_Draw(2, 0, "Hi!", -1, -1);
    GR_Text_SetHAlign(1);
    GR_Text_Draw(64, 22, "wrap me here", 16, 60);
    GR_Text_SetHAlign(2);
    GR_Text_Draw(126, 56, "right", -1, -1);
    GR_Text_SetHAlign(0);
    GR_Text_DrawTransformed(4, 124, 0.5f, 1.0f, 90, "up", -1, -1);
    GR_Text_DrawColour(30, 80, "Gradient", -1, -1, 0x0000FF, 0xFF0000, 0x00FF00, 0xFFFFFF, 1);
    GR_Text_DrawTransformedColour(30, 102, 1.5f, 1, 0, "Big", -1, -1, 0x00FFFF, 0x00FFFF, 0xFF00FF, 0xFF00FF, 1);
}

TEST_F(FontFiles, TheDefaultFontDrawsPlainWrappedAlignedTransformedAndGradient) {
    EXPECT_EQ(TestGraphics_CompareGolden("text_default_font", DrawDefaultFontText, 2, 128), "");
}

int32_t s_fileFont = -1;
void DrawFontFileText() {
    Clear();
    GR_Text_SetFont(s_fileFont);
    GR_Draw_SetColour(0xFFFFFF);
    GR_Draw_SetAlpha(1);
    GR_Text_Draw(2, 2, "AVA Wj", -1, -1);
    GR_Text_SetVAlign(2);
    GR_Text_Draw(2, 126, "bottom", -1, -1);
    GR_Text_SetVAlign(0);
    GR_Text_DrawTransformed(64, 40, 1, 1, -30, "tilt", -1, -1);
    GR_Text_DrawColour(2, 70, "gradient", -1, -1, 0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF, 1);
}

TEST_F(FontFiles, AFontFileDrawsWithKerningAndAGradient) {
    s_fileFont = Font_Append(LoadDejaVu(12, 32, 127));
    ASSERT_GE(s_fileFont, 0);
    EXPECT_EQ(TestGraphics_CompareGolden("text_font_file", DrawFontFileText, 2, 128), "");
}

// A justified text track with character spacing: the first line stretched to
// the wrap width, the paragraph's last line left as it is.
void DrawTextTrack() {
    Clear();
    GR_Text_SetFont(-1);
    GR_Draw_SetColour(0x00FFFF);
    GR_Draw_SetAlpha(1);
    TrackLines track;
    float widest = 0, total = 0;
    GR_Text_LayoutForTrack("to be or not", &track, 100, 100, 3, true, &widest, &total, 1, 4, 0);
    GR_Text_DrawLines(track, nullptr, 10, 10, 1);
}

TEST_F(FontFiles, ATextTrackDrawsSpacedAndJustified) {
    EXPECT_EQ(TestGraphics_CompareGolden("text_track", DrawTextTrack, 2, 128), "");
}

// More distinct glyphs in one line than the cache has slots: the batch is
// flushed before a slot of the same frame is rewritten, so the picture is the
// one a large cache gives.
void DrawManyGlyphs() {
    Clear();
    GR_Text_SetFont(s_fileFont);
    GR_Draw_SetColour(0xFFFFFF);
    GR_Draw_SetAlpha(1);
    GR_Text_Draw(2, 2, "ABCDEFGHIJKLMNOP", -1, 128);
}

TEST_F(FontFiles, ALineWithMoreGlyphsThanSlotsDrawsAsWithALargeCache) {
    const int32_t page = g_EngineDisplay.fontTexturePageSize;
    for (int32_t side : {1024, 48}) {
        g_EngineDisplay.fontTexturePageSize = side;
        s_fileFont = Font_Append(LoadDejaVu(12, 32, 127));
        EXPECT_EQ(TestGraphics_CompareGolden("text_many_glyphs", DrawManyGlyphs, 2, 128), "") << side;
        if (side == 48) {
            EXPECT_LT(Font_Get(s_fileFont)->cache->slotCount, 16);
        }
    }
    g_EngineDisplay.fontTexturePageSize = page;
}

}  // namespace
