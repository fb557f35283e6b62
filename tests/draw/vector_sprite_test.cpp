// Vector sprites: the data layouts by version, run-length collision masks,
// the bounding radius, refusals of forged and truncated data, and frames
// drawn on the headless device (clip masks, nested masks, a mask left open
// at the frame's end, the fringe at levels 0 and 1, frame -1, gradient and
// bitmap fills of every bitmap format, solids textured with the white texel
// under a script shader), checked pixel by pixel and against golden PNGs.
// The data come from tools/make_vector_fixtures.py.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/memory_manager.h"
#include "draw/sprite_table.h"
#include "draw/surfaces.h"
#include "draw/vector_sprite.h"
#include "graphics/batch_hooks.h"
#include "graphics/graphics_backend.h"
#include "graphics/matrix_set.h"
#include "graphics/primitives.h"
#include "graphics/render_states.h"
#include "graphics/shader_manager.h"
#include "graphics/texture_object.h"
#include "graphics/texture_table.h"
#include "graphics/vertex_batch.h"
#include "support/graphics_device.h"
#include "support/hex_text.h"
#include "support/test_env.h"

namespace {

// Loads hex fixtures into sprites and checks the parsed fields, the error texts of refused data
// and the pixels that drawing leaves on a surface. The data tests patch words of a fixture in
// memory and load it again. The drawing tests go through Render, which fills m_sprite, hands it
// over in s_sprite and s_frame, draws it on a new surface by way of DrawFrame and compares the
// readback with a golden picture. Textures, batch, shader table and fringe settings are
// process-wide, so each test has to start from reset tables and leave none of its own values
// behind.
std::vector<uint8_t> VectorSpriteFixture(const std::string& name) {
    std::ifstream in(Test_DataPath("vector/" + name + ".hex"));
    std::string text;
    std::getline(in, text);
    const std::string bytes = Unhex(text);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Hands over an empty list of page entries, so a fixture whose bitmaps or gradients name an entry
// cannot be loaded this way; the version 8 test calls the parser directly. With a null error the
// message goes to a local string and is lost.
bool Load(CSprite* s, const std::vector<uint8_t>& bytes, std::string* error = nullptr, int32_t ox = 0,
          int32_t oy = 0) {
    std::string ignored;
    return Sprite_LoadVectorData(s, bytes.data(), bytes.size(), ox, oy, {}, error ? error : &ignored);
}

// Overwrites four bytes in place, lowest byte first: 0x01020304 is stored as 04 03 02 01. The
// vector must already reach at + 4, since indexing is unchecked.
void PutU32(std::vector<uint8_t>* bytes, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) (*bytes)[at + size_t(k)] = uint8_t(v >> (8 * k));
}

// The first byte offset of a run of words.
size_t FindWords(const std::vector<uint8_t>& bytes, const std::vector<uint32_t>& words) {
    // The words are laid out low byte first, as PutU32 writes them, so a match gives the offset
    // PutU32 can use directly.
    std::vector<uint8_t> pattern;
    for (uint32_t w : words)
        for (int k = 0; k < 4; ++k) pattern.push_back(uint8_t(w >> (8 * k)));
    // Steps by whole words, so a pattern at an unaligned offset is passed over. Adding the
    // pattern's size on the left, not subtracting it on the right, keeps a pattern longer than the
    // data from wrapping the unsigned bound.
    for (size_t at = 0; at + pattern.size() <= bytes.size(); at += 4)
        if (std::equal(pattern.begin(), pattern.end(), bytes.begin() + std::ptrdiff_t(at))) return at;
    return std::string::npos;
}

TEST(VectorSpriteData, LayoutsByVersionMasksAndRadius) {
    for (int version : {4, 5, 6}) {
        SCOPED_TRACE(version);
        std::vector<uint8_t> bytes = VectorSpriteFixture("v" + std::to_string(version));
        // Byte 3 is the high byte of the first word. Its top bit is set where a version word
        // follows at offset 4, the word that is rewritten further down.
        EXPECT_EQ(bytes[3] & 0x80, version == 4 ? 0 : 0x80) << "version 4 has no version word";
        CSprite s;
        std::string error;
        ASSERT_TRUE(Load(&s, bytes, &error)) << error;
        EXPECT_EQ(s.kind, kSpriteKindVector);
        EXPECT_EQ(s.frameCount, 1);
        EXPECT_EQ(s.width, 128);
        EXPECT_EQ(s.vectorData->version, version);
        ASSERT_EQ(s.vectorData->items.size(), 1u);
        const VectorSubshape& sub = s.vectorData->items[0]->groups[0].subshapes[0];
        // Eight numbers are four vertices of two coordinates each; six indices are two triangles
        // over them.
        EXPECT_EQ(sub.fillVertices.size(), 8u);
        EXPECT_EQ(sub.fillTriangles.size(), 6u);
        if (version > 4) {
            // Read as the previous version, the subshape header is two words short.
            PutU32(&bytes, 4, uint32_t(version - 1));
            // A second sprite keeps sub, which refers into s, valid for the comparison. Either
            // outcome counts: the misread layout is refused, or it loads with different vertices.
            CSprite wrong;
            EXPECT_TRUE(!Load(&wrong, bytes) ||
                        wrong.vectorData->items[0]->groups[0].subshapes[0].fillVertices != sub.fillVertices)
                << "version " << version - 1 << " reading " << version << " data";
        }
    }
    CSprite masked;
    ASSERT_TRUE(Load(&masked, VectorSpriteFixture("masks")));
    EXPECT_EQ(masked.collisionKind, 1);
    EXPECT_EQ(masked.width, 8);
    EXPECT_EQ(masked.height, 1);
    ASSERT_EQ(masked.masks.size(), 1u);
    // The leftmost pixel sits in the highest bit: 11111100 is 0xFC.
    EXPECT_EQ(masked.masks[0], std::vector<uint8_t>{0xFC}) << "six set pixels, then two clear";
    EXPECT_TRUE(masked.masksBuilt);
    // Six set pixels in a picture four wide: four fill row 0 as 0xF0, the other two open row 1 as
    // 0xC0, because each row starts on a new byte.
    EXPECT_EQ(VectorMask_Decode((const uint8_t*)"\x85\x02", 2, 4, 2), (std::vector<uint8_t>{0xF0, 0xC0}))
        << "runs go on across rows; padding bits take no pixels";

    CSprite a, b;
    ASSERT_TRUE(Load(&a, VectorSpriteFixture("radius")));
    // The diagonal of the 30 by 40 box: the square root of 900 + 1600 is 50.
    EXPECT_EQ(a.boundingRadius, 50);
    EXPECT_EQ(a.collisionKind, 0);
    EXPECT_EQ(a.bboxRight, 30);
    EXPECT_EQ(a.bboxBottom, 40);
    float bounds[4];
    a.GetFrameBounds(0, bounds);
    EXPECT_EQ(std::vector<float>(bounds, bounds + 4), (std::vector<float>{0, 0, 30, 40})) << "left, top, right, bottom";
    ASSERT_TRUE(Load(&b, VectorSpriteFixture("radius_small")));
    EXPECT_EQ(b.boundingRadius, 14) << "truncated, not rounded up";
}

// The parser's third argument is the number of page entries the sprite has. The fixture uses entry
// 0 for its bitmap and entry 1 for a gradient, so 2 is the smallest count that passes. With 1 only
// the gradient fails; with 0 the bitmap, which comes earlier in the items, is reported first.
TEST(VectorSpriteData, Version8PageEntriesAreBoundedByThePayloads) {
    const std::vector<uint8_t> bytes = VectorSpriteFixture("v8");
    std::string error;
    std::unique_ptr<VectorSpriteData> data = VectorData_Parse(bytes.data(), bytes.size(), 2, &error);
    ASSERT_NE(data, nullptr) << error;
    EXPECT_EQ(data->version, 8);
    EXPECT_EQ(data->items[0]->pageEntry, 0);
    const VectorStyleGroup& group = data->items[1]->groups[0];
    EXPECT_EQ(group.fills[0]->pageEntry, 1);
    EXPECT_EQ(group.fills[1]->bitmapItem, 0) << "the bitmap fill finds bitmap id 7 among the earlier items";
    EXPECT_EQ(VectorData_Parse(bytes.data(), bytes.size(), 1, &error), nullptr);
    EXPECT_EQ(error, "a vector gradient names a page entry the sprite lacks");
    EXPECT_EQ(VectorData_Parse(bytes.data(), bytes.size(), 0, &error), nullptr);
    EXPECT_EQ(error, "a vector bitmap names a page entry the sprite lacks");
}

TEST(VectorSpriteData, GradientSamples) {
    VectorFillStyle style;
    // A style without ramp stops gives 0, fully transparent.
    EXPECT_EQ(VectorGradient_Sample(style, 10), 0u);
    style.ramp = {{64, 0xFF000000u}, {192, 0xFFFFFFFFu}};
    // Positions outside the stops take the nearest one: 0 lies before 64 and gives the first
    // colour, 300 lies after 192 and gives the last.
    EXPECT_EQ(VectorGradient_Sample(style, 0), 0xFF000000u);
    EXPECT_EQ(VectorGradient_Sample(style, 300), 0xFFFFFFFFu);
    // Halfway: t = 128, each channel 255 x 128 / 256 = 127.
    EXPECT_EQ(VectorGradient_Sample(style, 128), 0xFE7F7F7Fu) << "alpha too: 255 x 128 / 256 twice";
    // Two stops at one ratio leave a span of 100 - 100 = 0, which must not be divided by; the
    // first stop's colour wins.
    style.ramp = {{100, 0xFF0000FFu}, {100, 0xFFFF0000u}};
    EXPECT_EQ(VectorGradient_Sample(style, 100), 0xFF0000FFu) << "equal ratios: t = 0";
}

TEST(VectorSpriteData, ForgedAndTruncatedDataIsRefused) {
    const std::vector<uint8_t> good = VectorSpriteFixture("clip");
    // Every shorter prefix is refused, none reads past its end (ASan).
    for (size_t n = 0; n < good.size(); n += 4) {
        CSprite s;
        // The copy holds exactly n bytes, so a read beyond them leaves the allocation and ASan
        // reports it. The first round, n = 0, covers empty data.
        EXPECT_FALSE(Load(&s, std::vector<uint8_t>(good.begin(), good.begin() + std::ptrdiff_t(n)))) << n;
    }
    struct {
        const char* what;
        std::vector<uint32_t> words;  // found in v6
        size_t word;                  // which of them to replace
        // The huge counts also matter for arithmetic: 0x40000000 elements of 4 bytes wrap to 0 in
        // 32 bits, so a length check on such a product would let them through.
        uint32_t value;
        const char* error;
    } const forged[] = {
        {"a triangle index past the vertices", {0, 1, 2, 0, 2, 3}, 5, 4, "a vector triangle names a vertex the subshape lacks"},
        {"an object naming a missing item", {1, 0, 1, 0, 256}, 1, 7, "a vector frame names an item the sprite lacks"},
        {"a vertex count past the data", {0, 0, 0xFFFFFFFFu, 4}, 3, 0x7FFFFFF0u, "a vector data count exceeds the data"},
        {"an item count past the data", {1, 1, 1}, 0, 0x40000000u, "a vector data count exceeds the data"},
    };
    for (const auto& f : forged) {
        std::vector<uint8_t> bytes = VectorSpriteFixture("v6");
        const size_t at = FindWords(bytes, f.words);
        ASSERT_NE(at, std::string::npos) << f.what;
        // FindWords gives bytes, f.word counts words, hence the factor 4. In the first case word 5
        // lies 20 bytes in and changes index 3 to 4, one past the four vertices 0 to 3.
        PutU32(&bytes, at + 4 * f.word, f.value);
        CSprite s;
        std::string error;
        EXPECT_FALSE(Load(&s, bytes, &error)) << f.what;
        EXPECT_EQ(error, f.error) << f.what;
        // A refused load leaves no half-read data attached to the sprite.
        EXPECT_EQ(s.vectorData, nullptr);
    }
}

// ---- drawing ----

CSprite* s_sprite = nullptr;
// Frame number for the next DrawFrame, set by Render together with s_sprite; -1 picks the last
// frame.
int32_t s_frame = 0;

// Sets a view of one unit per pixel for a 128 x 128 target. It acts on the current target, so the
// surface has to be set first. The stencil is cleared along with the colour because clip masks are
// kept there, and old values would let pixels through or block them.
void VectorSpriteScene() {
    GR_D3D_SetView2D(0, 0, 128, 128, 0);
    GR_D3D_SetViewAreaFromRect(0, 0, 128, 128, 0);
    GR_D3D_Clear(0, 0, kClearColour | kClearDepthStencil, 1.0f);
}

// Draw only collects vertices in g_Batch. Without the flush here they would still be waiting when
// the surface is popped and would miss it.
void DrawFrame() {
    VectorSpriteScene();
    s_sprite->Draw(0xFFFFFF, float(s_frame), 0, 0, 1, 1, 0, 1);
    GR_Batch_Flush();
}

class VectorSpriteDrawTest : public GraphicsDeviceTest {
protected:
    void SetUp() override {
        GraphicsDeviceTest::SetUp();
        GR_Texture_ResetTable();
        GR_Draw_Reset();
        GR_Batch_Reset();
    }
    // Clears s_sprite before the sprite it points to is emptied, and the batch before the textures
    // are freed, since g_Batch holds a texture pointer. The fringe values go back to off and 1 so
    // that the next test does not draw a fringe. The base class goes last because the frees before
    // it belong to its device.
    void TearDown() override {
        s_sprite = nullptr;
        g_SWFAntiAlias = false;
        g_SWFAALevel = 1.0f;
        m_sprite = CSprite{};
        GR_Batch_Reset();
        GR_Texture_FreeAll();
        GraphicsDeviceTest::TearDown();
    }
    // Draws frame `frame` of a fixture into a 128 x 128 surface (which has a
    // stencil buffer) and gives its pixels.
    std::vector<uint32_t> Render(const std::string& name, int32_t frame = 0) {
        // A test may call Render several times; this drops the previous fixture's data before the
        // next load.
        m_sprite = CSprite{};
        EXPECT_TRUE(Load(&m_sprite, VectorSpriteFixture(name))) << name;
        s_sprite = &m_sprite;
        s_frame = frame;
        const int32_t surface = GR_Surface_Create(128, 128, -1, kSurfaceFormatRGBA8);
        EXPECT_TRUE(GR_Surface_SetTarget(0, surface));
        DrawFrame();
        GR_Surface_PopTarget();
        uint8_t* pixels = GR_Surface_ReadRect(surface, 0, 0, 128, 128);
        GR_Surface_Free(surface, true);
        // Filled with a value no expected colour matches, so a failed readback cannot pass for an
        // empty, transparent picture.
        std::vector<uint32_t> out(128 * 128, 0xDEADBEEF);
        if (pixels) {
            for (int32_t y = 0; y < 128; ++y)
                for (int32_t x = 0; x < 128; ++x) out[size_t(y) * 128 + size_t(x)] = TestGraphics_Pixel(pixels, 128, x, y);
            // Frame -1 of "frames" becomes "vector/frames_frame", and "fringe" at level 1 becomes
            // "vector/fringe_aa1". Every frame other than 0 shares one suffix, and a fractional
            // level is cut to its whole part, so two such pictures of one fixture would collide.
            std::string golden = "vector/" + name + (frame ? "_frame" : "");
            if (g_SWFAntiAlias) golden += "_aa" + std::to_string(int(g_SWFAALevel));
            EXPECT_EQ(TestGraphics_MatchGolden(golden, pixels, 128, 128), "");
            // The readback buffer belongs to the caller and comes from the memory manager, so it
            // goes back there.
            MemoryManager::Free(pixels);
        }
        return out;
    }
    static uint32_t At(const std::vector<uint32_t>& p, int x, int y) { return p[size_t(y) * 128 + size_t(x)]; }
    // The pixel, each channel rounded to 0 or 255 when it lies within 4 of it:
    // colours pass through the 8-bit multipliers (x 255 / 256) once.
    static uint32_t Near(const std::vector<uint32_t>& p, int x, int y) {
        // Works channel by channel: 0xFE0000FE becomes 0xFF0000FF, while a middle value such as
        // 0x80 stays as it is and still fails a comparison with a pure colour.
        uint32_t c = At(p, x, y), out = 0;
        for (int k = 0; k < 32; k += 8) {
            uint32_t v = (c >> k) & 0xFF;
            if (v <= 4) v = 0;
            if (v >= 251) v = 255;
            out |= v << k;
        }
        return out;
    }
    CSprite m_sprite;
};

// Alpha is in the high byte and red in the low one. kClear is what VectorSpriteScene leaves where
// nothing is drawn.
constexpr uint32_t kRed = 0xFF0000FF, kGreen = 0xFF00FF00, kBlue = 0xFFFF0000, kClear = 0;

TEST_F(VectorSpriteDrawTest, ClipMasks) {
    // Depths 2 and 3 inside the mask (the left half); depth 4 undoes it and draws everywhere.
    std::vector<uint32_t> p = Render("clip");
    EXPECT_EQ(Near(p, 32, 110), kGreen);
    EXPECT_EQ(Near(p, 32, 64), kBlue);
    EXPECT_EQ(Near(p, 96, 64), kClear);
    EXPECT_EQ(Near(p, 96, 110), kClear);
    // Red appears in both halves, which shows that the mask no longer limits objects drawn after
    // it is undone.
    EXPECT_EQ(Near(p, 32, 8), kRed);
    EXPECT_EQ(Near(p, 96, 8), kRed);
    // Nested masks: only where both cover.
    p = Render("nested");
    EXPECT_EQ(Near(p, 32, 32), kGreen);
    EXPECT_EQ(Near(p, 96, 32), kClear);
    EXPECT_EQ(Near(p, 32, 96), kClear);
    // A mask as the last object: undone after the walk, every state restored.
    g_RenderStates.SetRenderState(kRS_StencilFunc, 5);
    p = Render("mask_last");
    EXPECT_EQ(Near(p, 32, 32), kGreen);
    EXPECT_EQ(Near(p, 96, 96), kGreen);
    EXPECT_EQ(g_RenderStates.GetRenderState(kRS_StencilEnable), 0);
    // The 5 was set before Render, so finding it again proves that the caller's value came back
    // and not a fixed default.
    EXPECT_EQ(g_RenderStates.GetRenderState(kRS_StencilFunc), 5);
    EXPECT_EQ(g_RenderStates.GetRenderState(kRS_StencilPass), 1);
    // If colour writing stayed off after a mask, all later drawing would be invisible.
    EXPECT_NE(g_RenderStates.GetRenderState(kRS_ColourWriteEnable), 0);
}

TEST_F(VectorSpriteDrawTest, FringeLevelsAndFrames) {
    std::vector<uint32_t> p = Render("fringe");
    EXPECT_EQ(Near(p, 64, 64), 0xFFFFFFFFu);
    // Column 31 lies just outside the solid shape, so it can be coloured only by the fringe;
    // column 29, checked below, limits how far the fringe may reach.
    EXPECT_EQ(Near(p, 31, 64), kClear);
    g_SWFAntiAlias = true;
    g_SWFAALevel = 0;
    p = Render("fringe");
    EXPECT_EQ(Near(p, 31, 64), kClear) << "level 0: zero-width quads";
    g_SWFAALevel = 1;
    p = Render("fringe");
    EXPECT_NE(Near(p, 31, 64), kClear) << "level 1: a pixel-wide fringe";
    EXPECT_EQ(Near(p, 29, 64), kClear);
    // Has to be off before the next Render, which would otherwise draw with a fringe and look for
    // a golden picture with an "_aa1" name.
    g_SWFAntiAlias = false;
    p = Render("frames", -1);
    EXPECT_EQ(Near(p, 64, 64), kBlue) << "frame -1 is the last";
}

TEST_F(VectorSpriteDrawTest, GradientAndBitmapFills) {
    const std::vector<uint32_t> p = Render("fills");
    // Sampled a few pixels in from both ends of the ramp, hence limits of 16 and 240 and not
    // exactly 0 and 255.
    const uint32_t dark = At(p, 2, 32), light = At(p, 125, 32);
    EXPECT_LT(dark & 0xFF, 16u);
    EXPECT_GT(light & 0xFF, 240u);
    const char* formats[] = {"jpeg without tables", "jpeg", "jpeg with alpha", "png", "gif", "palette", "raw", "raw 9"};
    for (int k = 0; k < 8; ++k) {
        // Each format fills a column 16 pixels wide, read at its middle: x = 8 for the first, 16 x
        // 7 + 8 = 120 for the last. The tolerance of 12 leaves room for JPEG loss.
        const uint32_t c = At(p, 16 * k + 8, 96);
        EXPECT_NEAR(int(c & 0xFF), 200, 12) << formats[k];
        EXPECT_NEAR(int((c >> 8) & 0xFF), 40, 12) << formats[k];
        EXPECT_NEAR(int((c >> 16) & 0xFF), 90, 12) << formats[k];
    }
}


TEST_F(VectorSpriteDrawTest, ScriptShadersDrawSolidsTexturedWithTheWhiteTexel) {
    // A page whose texel (2, 1) is white, named by the sprite's first page entry.
    std::vector<uint32_t> page(8 * 4, 0xFF000000u);
    // Row 1 times the width 8 plus column 2 is index 10. All other texels are black, so sampling a
    // wrong one would turn the red square black.
    page[1 * 8 + 2] = 0xFFFFFFFFu;
    const int32_t slot = GR_Texture_CreateFromPixels(8, 4, reinterpret_cast<const uint8_t*>(page.data()),
                                                     int32_t(page.size() * 4), kFormatRGBA8, 0);
    TexturePageEntry entry{2, 1, 1, 1, 0, 0, 1, 1, 1, 1, int16_t(slot)};
    const std::vector<uint8_t> bytes = VectorSpriteFixture("v6");
    std::string error;
    ASSERT_TRUE(Sprite_LoadVectorData(&m_sprite, bytes.data(), bytes.size(), 0, 0, {&entry}, &error)) << error;
    // Without a script shader: untextured 16-byte vertices.
    GR_Batch_Reset();
    // Not flushed, so the vertices stay in g_Batch for inspection.
    m_sprite.Draw(0xFFFFFF, 0, 0, 0, 1, 1, 0, 1);
    // Bytes per vertex: three floats of position and a four-byte colour make 16; the two texture
    // coordinates checked later bring it to 24.
    EXPECT_EQ(g_Batch.layout, 16);
    EXPECT_EQ(g_Batch.texture, nullptr);
    GR_Batch_Reset();
    static const char* const kSources[8] = {
        "attribute vec3 in_Position;\nattribute vec4 in_Colour;\nattribute vec2 in_TextureCoord;\n"
        "uniform mat4 wf_Matrices[5];\nvarying vec4 v_c;\nvarying vec2 v_t;\n"
        "void main() { gl_Position = wf_Matrices[4] * vec4(in_Position, 1.0); v_c = in_Colour; v_t = in_TextureCoord; }\n",
        "precision mediump float;\nuniform sampler2D wf_BaseTexture;\nvarying vec4 v_c;\nvarying vec2 v_t;\n"
        "void main() { gl_FragColor = v_c * texture2D(wf_BaseTexture, v_t); }\n"};
    const uint8_t* blocks[4] = {};
    const uint32_t lengths[4] = {};
    ASSERT_TRUE(Shader_Load(Shader_Create("sh_tex", 0, kSources, blocks, lengths,
                                          {"in_Position", "in_Colour", "in_TextureCoord"})));
    // Index 0 is right only while the shader table was empty before Shader_Create, which is why
    // the test clears the table at its end.
    ASSERT_TRUE(Shader_SetCurrent(0));
    m_sprite.Draw(0xFFFFFF, 0, 0, 0, 1, 1, 0, 1);
    EXPECT_EQ(g_Batch.layout, 24);
    ASSERT_NE(g_Batch.texture, nullptr);
    EXPECT_EQ(g_Batch.texture, GR_Texture_GetObject(slot));
    const auto* v = reinterpret_cast<const TexturedVertex*>(g_Batch.vertices);
    ASSERT_GT(g_Batch.count, 0);
    // Texel (2, 1) on a page of 8 x 4 gives u = 2 / 8 = 0.25 and v = 1 / 4 = 0.25.
    EXPECT_FLOAT_EQ(v[0].u, 2.0f / 8.0f);
    EXPECT_FLOAT_EQ(v[0].v, 1.0f / 4.0f);
    // Drawn, the red square keeps its colour through the white texel.
    const int32_t surface = GR_Surface_Create(128, 128, -1, kSurfaceFormatRGBA8);
    // Drops the vertices left from the inspection, which would otherwise be drawn into the surface
    // too.
    GR_Batch_Reset();
    ASSERT_TRUE(GR_Surface_SetTarget(0, surface));
    VectorSpriteScene();
    m_sprite.Draw(0xFFFFFF, 0, 0, 0, 1, 1, 0, 1);
    GR_Batch_Flush();
    GR_Surface_PopTarget();
    uint8_t* pixels = GR_Surface_ReadRect(surface, 32, 32, 1, 1);
    ASSERT_NE(pixels, nullptr);
    // The readback is a single pixel, so its width is 1 and its position (0, 0), although it was
    // taken from (32, 32).
    const uint32_t c = TestGraphics_Pixel(pixels, 1, 0, 0);
    EXPECT_GE(c & 0xFF, 250u) << std::hex << c;
    EXPECT_EQ(c & 0x00FFFF00u, 0u) << std::hex << c;
    MemoryManager::Free(pixels);
    GR_Surface_Free(surface, true);
    // The current shader is deselected before the table that holds it is emptied.
    Shader_ResetCurrent();
    Shader_ClearTable();
}

}  // namespace
