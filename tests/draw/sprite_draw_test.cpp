// Sprite drawing on the headless device: frame selection by each form,
// culling against the frustum, the numbered failure messages, the nine-slice
// refusal, and pictures compared with checked-in 128 x 128 PNGs.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "core/memory_manager.h"
#include "draw/background_table.h"
#include "draw/nine_slice.h"
#include "draw/sprite_draw.h"
#include "draw/sprite_table.h"
#include "graphics/batch_hooks.h"
#include "graphics/graphics_backend.h"
#include "graphics/matrix_math.h"
#include "graphics/matrix_set.h"
#include "graphics/primitives.h"
#include "graphics/texture_table.h"
#include "graphics/vertex_batch.h"
#include "support/capture_console.h"
#include "support/error_capture.h"
#include "support/graphics_device.h"
#include "support/test_env.h"
#include "value/gc_barrier.h"
#include "value/instance.h"

namespace {

// The quadrants of the 64 x 64 page: red (with a magenta mark at its
// top-left), green, blue and yellow, 28 x 28 each at (2, 2) and (34, 34) between white
// lines; as frames of one sprite, each frame's target x is its number so
// that the first vertex tells which frame was drawn at x = 0.
struct SpriteDrawFixture {
    TexturePageEntry quads[4];
    TexturePageEntry cropped;  // red with 6 texels cropped at the left, 4 at the top
    CSprite sprite;            // four frames, 28 x 28, origin (14, 14)
    CSprite part;              // one cropped frame

    void Make(int32_t page) {
        const int16_t p = static_cast<int16_t>(page);
        const int16_t xs[4] = {2, 34, 2, 34}, ys[4] = {2, 2, 34, 34};
        for (int i = 0; i < 4; ++i) quads[i] = {xs[i], ys[i], 28, 28, 0, 0, 28, 28, 28, 28, p};
        cropped = {8, 6, 22, 24, 6, 4, 22, 24, 28, 28, p};
        sprite = CSprite{};
        sprite.name = "spr_quads";
        sprite.width = sprite.height = 28;
        sprite.SetOffset(14, 14);
        sprite.frameCount = 4;
        for (TexturePageEntry& q : quads) sprite.pageEntries.push_back(&q);
        part = CSprite{};
        part.name = "spr_part";
        part.width = part.height = 28;
        part.frameCount = 1;
        part.pageEntries = {&cropped};
    }
};
SpriteDrawFixture s_spriteDrawF;

class SpriteDrawTest : public GraphicsDeviceTest {
protected:
    void SetUp() override {
        GraphicsDeviceTest::SetUp();
        GR_Texture_ResetTable();
        GR_Texture_SetPageLoader({});
        s_spriteDrawF.Make(TestGraphics_PageFromFile("page.png"));
        GR_Draw_Reset();
        GR_Batch_Reset();
        Scene();
    }
    void TearDown() override {
        GR_Batch_Reset();
        GR_Texture_FreeAll();
        GC_FreeAllObjects();  // the instances made here
        GraphicsDeviceTest::TearDown();
    }
    static void Scene() {
        GR_D3D_SetView2D(0, 0, 128, 128, 0);
        GR_D3D_SetViewAreaFromRect(0, 0, 128, 128, 0);
        GR_Draw_Clear(0xFF303030);
    }
};

std::vector<float> Positions() {
    std::vector<float> out;
    const auto* f = reinterpret_cast<const float*>(g_Batch.vertices);
    for (int32_t i = 0; i < g_Batch.count; ++i) out.push_back(f[i * 6]), out.push_back(f[i * 6 + 1]);
    return out;
}

// The frame a draw at x = 0 with origin 0 chose (its left edge), or -1 for nothing drawn.
template <typename F>
int32_t DrawnFrame(F draw) {
    GR_Batch_Reset();
    CSprite& s = s_spriteDrawF.sprite;
    for (int i = 0; i < 4; ++i) s_spriteDrawF.quads[i].targetX = static_cast<int16_t>(i);
    s.originX = s.originY = 0;
    draw(s);
    const std::vector<float> p = Positions();
    GR_Batch_Reset();
    for (int i = 0; i < 4; ++i) s_spriteDrawF.quads[i].targetX = 0;
    s.SetOffset(14, 14);
    return p.empty() ? -1 : static_cast<int32_t>(p[0]);
}

TEST_F(SpriteDrawTest, FrameSelectionFloorsOrTruncatesAndWraps) {
    Instance& inst = *new Instance(100001, -1, false, 0, 0);
    const struct {
        const char* what;
        float image;
        bool sequence;
        int32_t draw, instance, simple, integerForms;
    } cases[] = {
        {"-1 is the last", -1, false, 3, 3, 3, 3},
        {"n + 2 is 2", 6, false, 2, 2, 2, 2},
        {"-0.5: floor, truncation", -0.5f, false, 3, 0, 0, 0},
        {"2.9", 2.9f, false, 2, 2, 2, 2},
        {"sequence, negative", -1, true, -1, 3, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        s_spriteDrawF.sprite.sequenceOffset = c.sequence ? 1 : 0;
        inst.i_imageindex = c.image;
        EXPECT_EQ(DrawnFrame([&](CSprite& s) { s.Draw(0xFFFFFF, c.image, 0, 0, 1, 1, 0, 1); }), c.draw);
        EXPECT_EQ(DrawnFrame([&](CSprite& s) { s.DrawInstance(&inst); }), c.instance);
        EXPECT_EQ(DrawnFrame([&](CSprite& s) { s.DrawInstanceSimple(&inst); }), c.instance);
        EXPECT_EQ(DrawnFrame([&](CSprite& s) { s.DrawSimple(c.image, 0, 0); }), c.simple);
        const int32_t i = static_cast<int32_t>(c.image);
        EXPECT_EQ(DrawnFrame([&](CSprite& s) { s.DrawStretched(i, 0xFFFFFF, 0, 0, 28, 28, 1); }), c.integerForms);
        EXPECT_EQ(DrawnFrame([&](CSprite& s) { s.DrawPart(i, 0xFFFFFF, 0, 0, 28, 28, 0, 0, 1, 1, 1); }),
                  c.integerForms);
    }
    s_spriteDrawF.sprite.sequenceOffset = 0;
    // Nothing for a sprite without frames, or a stretch to no size.
    EXPECT_EQ(DrawnFrame([](CSprite& s) { s.DrawStretched(0, 0xFFFFFF, 0, 0, 0, 28, 1); }), -1);
    CSprite empty;
    empty.Draw(0xFFFFFF, 0, 0, 0, 1, 1, 0, 1);
    EXPECT_EQ(g_Batch.count, 0);
}

TEST_F(SpriteDrawTest, CullingUsesTheRadiusTheWorldScaleAndTheViewFlag) {
    CSprite& s = s_spriteDrawF.sprite;  // radius ceil(sqrt(14^2 + 14^2)) = 20
    ASSERT_EQ(s.boundingRadius, 20);
    auto drawnAt = [&](float x, float scale) {
        GR_Batch_Reset();
        s.Draw(0xFFFFFF, 0, x, 64, scale, scale, 0, 1);
        const bool drawn = g_Batch.count > 0;
        GR_Batch_Reset();
        return drawn;
    };
    g_MatrixSet.view2D = false;
    EXPECT_FALSE(drawnAt(-21, 1));   // further out than its radius
    EXPECT_TRUE(drawnAt(-19, 1));    // just inside
    EXPECT_TRUE(drawnAt(-39, 2));    // scaled by 2: radius 40
    EXPECT_FALSE(drawnAt(149, 1));   // beyond the right plane
    Matrix44 world{};
    Matrix_Identity(&world);
    world.m[0] = world.m[5] = 2;
    GR_D3D_SetMatrix(kMatrixWorld, world);
    g_MatrixSet.view2D = false;
    EXPECT_TRUE(drawnAt(-15, 1));   // at -30 after the world matrix, radius 40
    EXPECT_FALSE(drawnAt(-21, 1));  // at -42
    Matrix_Identity(&world);
    GR_D3D_SetMatrix(kMatrixWorld, world);
    // The simple form culls with the plain radius; DrawGeneral with its part's.
    g_MatrixSet.view2D = false;
    GR_Batch_Reset();
    s.DrawSimple(0, -21, 64);
    s.DrawGeneral(0, ~0u, ~0u, ~0u, ~0u, 0, 0, 28, 28, -29, 64, 1, 1, 0, 1);  // centre -15, radius 19.8
    EXPECT_EQ(g_Batch.count, 6);
    // With the 2-D view flag, far outside is still submitted.
    g_MatrixSet.view2D = true;
    EXPECT_TRUE(drawnAt(-5000, 1));
}

// Transforms for DrawThrough: a turn by 90 degrees with x doubled, moved;
// a shear; a turn by 30 degrees with a mirror.
Matrix44 Affine(float a, float b, float c, float d, float x, float y) {
    Matrix44 m;
    Matrix_Identity(&m);
    m.m[0] = a, m.m[1] = b, m.m[4] = c, m.m[5] = d, m.m[12] = x, m.m[13] = y;
    return m;
}
const Matrix44 kThroughTransforms[] = {
    Affine(0, 2, -1, 0, 50, 10),
    Affine(1, 0, 0.5f, 1, 70, 60),
    Affine(-0.8660254f, 0.5f, 0.5f, 0.8660254f, 40, 90),
};

TEST_F(SpriteDrawTest, DrawThroughCarriesTheTransformIntoTheCornersAndTheCulling) {
    CSprite& s = s_spriteDrawF.sprite;  // origin (14, 14): a draw at (14, 14) covers (0, 0)-(28, 28)
    ASSERT_TRUE(s.DrawThrough(kThroughTransforms[0], 0xFFFFFF, 0, 14, 14, 1));
    // (x, y) goes to (50 - y, 10 + 2x): TL, TR, BR, BR, BL, TL.
    EXPECT_EQ(Positions(), (std::vector<float>{50, 10, 50, 66, 22, 66, 22, 66, 22, 10, 50, 10}));
    GR_Batch_Reset();

    // Culled with the centre and radius (20) carried through the transform, then the world matrix.
    auto drawnMovedBy = [&](float dx) {
        GR_Batch_Reset();
        g_MatrixSet.view2D = false;
        EXPECT_TRUE(s.DrawThrough(Affine(1, 0, 0, 1, dx, 0), 0xFFFFFF, 0, 14, 64, 1));
        const bool drawn = g_Batch.count > 0;
        GR_Batch_Reset();
        return drawn;
    };
    EXPECT_FALSE(drawnMovedBy(-35));  // centre -21
    EXPECT_TRUE(drawnMovedBy(-33));   // centre -19
    EXPECT_FALSE(drawnMovedBy(135));  // centre 149
    Matrix44 world;
    Matrix_Identity(&world);
    world.m[0] = world.m[5] = 2;
    GR_D3D_SetMatrix(kMatrixWorld, world);
    EXPECT_TRUE(drawnMovedBy(-29));   // centre -15, -30 in the world, radius 40
    EXPECT_FALSE(drawnMovedBy(-35));  // -42 in the world
    Matrix_Identity(&world);
    GR_D3D_SetMatrix(kMatrixWorld, world);
    g_MatrixSet.view2D = true;

    // What the world matrix must do instead: nothing drawn, false.
    CSprite vector;
    vector.frameCount = 1;
    vector.kind = kSpriteKindVector;
    vector.pageEntries = {&s_spriteDrawF.quads[0]};
    CSprite whole;  // frames as texture slots, no page entries
    whole.frameCount = 1;
    Matrix44 deep = kThroughTransforms[0];
    deep.m[14] = 3;
    Matrix44 projective = kThroughTransforms[0];
    projective.m[3] = 0.01f;
    const struct {
        const char* what;
        CSprite* sprite;
        const Matrix44& local;
    } refused[] = {
        {"a vector sprite", &vector, kThroughTransforms[0]},
        {"a sprite without page entries", &whole, kThroughTransforms[0]},
        {"a transform moving depth", &s, deep},
        {"a projective transform", &s, projective},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.what);
        GR_Batch_Reset();
        EXPECT_FALSE(r.sprite->DrawThrough(r.local, 0xFFFFFF, 0, 14, 14, 1));
        EXPECT_EQ(g_Batch.count, 0);
    }
}

// The pixels of DrawThrough are those of Draw under the same world matrix,
// including a cropped frame.
TEST_F(SpriteDrawTest, DrawThroughDrawsTheWorldMatrixPixels) {
    auto underWorld = [] {
        Scene();
        for (const Matrix44& m : kThroughTransforms) {
            GR_D3D_SetMatrix(kMatrixWorld, m);
            s_spriteDrawF.sprite.Draw(0x80FFFF, 1, 14, 14, 1, 1, 0, 0.75f);
            s_spriteDrawF.part.Draw(0xFFFFFF, 0, 30, 0, 1, 1, 0, 1);
        }
        Matrix44 identity;
        Matrix_Identity(&identity);
        GR_D3D_SetMatrix(kMatrixWorld, identity);
    };
    auto through = [] {
        Scene();
        for (const Matrix44& m : kThroughTransforms) {
            s_spriteDrawF.sprite.DrawThrough(m, 0x80FFFF, 1, 14, 14, 0.75f);
            s_spriteDrawF.part.DrawThrough(m, 0xFFFFFF, 0, 30, 0, 1);
        }
        GR_Batch_Flush();
    };
    uint8_t* expected = TestGraphics_RenderPixels(underWorld, 128, 128);
    uint8_t* drawn = TestGraphics_RenderPixels(through, 128, 128);
    ASSERT_TRUE(expected && drawn);
    int32_t lit = 0, differing = 0;
    for (int32_t i = 0; i < 128 * 128; ++i) {
        const uint32_t e = TestGraphics_Pixel(expected, 128, i % 128, i / 128);
        lit += e != TestGraphics_Pixel(expected, 128, 0, 0);
        differing += e != TestGraphics_Pixel(drawn, 128, i % 128, i / 128);
    }
    MEM_FREE(expected);
    MEM_FREE(drawn);
    EXPECT_GT(lit, 2000);
    EXPECT_EQ(differing, 0);
}

TEST_F(SpriteDrawTest, AMissingPagePrintsTheNumberedMessage) {
    CSprite s = std::move(s_spriteDrawF.sprite);  // made again by the next SetUp
    s.pageEntries = {nullptr, nullptr, nullptr, nullptr};
    Instance& inst = *new Instance(100001, -1, false, 10, 10);
    CaptureConsole console;
    s.Draw(0xFFFFFF, 0, 10, 10, 1, 1, 0, 1);
    s.DrawInstance(&inst);
    s.DrawSimple(0, 10, 10);
    s.DrawStretched(0, 0xFFFFFF, 0, 0, 4, 4, 1);
    s.DrawTiled(0, true, true, 0xFFFFFF, 0, 0, 1, 1, 0, 0, 128, 128, 1);
    EXPECT_EQ(console.Text(),
              "Error attempting to draw sprite spr_quads\n"
              "Error attempting to draw sprite (3) spr_quads\n"
              "Error attempting to draw sprite (7) spr_quads\n"
              "Error attempting to draw sprite (10) spr_quads\n"
              "Error attempting to draw sprite (16) spr_quads\n");
    // A sprite of texture slots: the other numbers.
    console.Clear();
    s.pageEntries.clear();
    s.textures = {-1};
    s.DrawInstance(&inst);
    s.DrawSimple(0, 10, 10);
    s.DrawPart(0, 0xFFFFFF, 0, 0, 4, 4, 0, 0, 1, 1, 1);
    EXPECT_EQ(console.Text(),
              "Error attempting to draw sprite (4) spr_quads\n"
              "Error attempting to draw sprite (6) spr_quads\n"
              "Error attempting to draw sprite (13) spr_quads\n");
    EXPECT_EQ(g_Batch.count, 0);
}

TEST_F(SpriteDrawTest, Pictures) {
    const struct {
        const char* name;
        void (*draw)();
    } pictures[] = {
        {"sprite_ext", [] {
             Scene();
             CSprite& s = s_spriteDrawF.sprite;
             s.Draw(0xFFFFFF, 0, 20, 20, 1, 1, 0, 1);
             s.Draw(0xFFFFFF, 1, 70, 24, 1.5f, 0.5f, 30, 1);
             s.Draw(0x00FFFF, -2, 28, 90, -1, 1, 0, 0.5f);
             s.Draw(0xFF80FF, 7, 96, 96, 0.75f, 0.75f, 200, 0.8f);
             s_spriteDrawF.part.Draw(0xFFFFFF, 0, 100, 56, 1, 1, 0, 1);  // the crop keeps its place
             GR_Batch_Flush();
         }},
        {"sprite_part_general_stretched", [] {
             Scene();
             s_spriteDrawF.part.DrawPart(0, 0xFFFFFF, 0, 0, 20, 20, 4, 4, 2, 2, 1);  // clipped by the crop
             s_spriteDrawF.part.DrawPart(0, 0x8080FF, 10, 10, 30, 30, 60, 4, 1, 1, 0.7f);
             s_spriteDrawF.sprite.DrawGeneral(3, 0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF, 4, 4, 20, 20, 8, 60, 1.5f,
                                              1.5f, 20, 1);
             s_spriteDrawF.sprite.DrawStretched(1, 0xFFFFFF, 70, 70, 50, 20, 1);
             s_spriteDrawF.sprite.DrawStretched(2, 0xFFFFFF, 90, 96, 10, 30, 0.5f);
             GR_Batch_Flush();
         }},
        {"sprite_tiled_background", [] {
             Scene();
             s_spriteDrawF.sprite.DrawTiled(2, true, false, 0xFFFFFF, 5, 10, 0.5f, 0.5f, 0, 0, 128, 128, 1);
             s_spriteDrawF.sprite.DrawTiled(3, true, true, 0xFFFFFF, 0, 0, 0.25f, 0.25f, 0, 0, 128, 128, 0.3f);
             CBackground background;
             background.pageEntry = &s_spriteDrawF.quads[1];
             background.DrawGeneral(0xFFFFFF, 0xFFFFFF, 0x0000FF, 0x0000FF, 2, 2, 24, 24, 40, 40, 2, 2, 15, 1);
             GR_Batch_Flush();
         }},
    };
    for (const auto& p : pictures)
        EXPECT_EQ(TestGraphics_CompareGolden(p.name, p.draw, 2, 128), "") << p.name;
}

class SpriteRefusalTest : public ErrorTest {};

TEST_F(SpriteRefusalTest, NineSliceSpritesRefuseTheFormsWithoutIt) {
    CSprite s;
    s.name = "spr_nine";
    s.frameCount = 1;
    s.width = s.height = 8;
    auto* nine = new NineSlice();
    nine->enabled = true;
    s.SetNineSlice(nine);
    const std::string refused =
        "This function can't be used to draw sprites that have nine-slice drawing enabled";
    auto message = [](auto f) {
        std::string thrown = ThrownMessage(f);
        return thrown == "<no exception>" ? LastError() : thrown;
    };
    // Vector sprites draw no part and no general part, silently.
    s.kind = kSpriteKindVector;
    EXPECT_EQ(message([&] {
                  s.DrawPart(0, 0xFFFFFF, 0, 0, 4, 4, 0, 0, 1, 1, 1);
                  s.DrawGeneral(0, ~0u, ~0u, ~0u, ~0u, 0, 0, 4, 4, 0, 0, 1, 1, 0, 1);
              }),
              "");
    s.kind = kSpriteKindBitmap;
    EXPECT_NE(message([&] { s.DrawPart(0, 0xFFFFFF, 0, 0, 4, 4, 0, 0, 1, 1, 1); }).find(refused), std::string::npos);
    EXPECT_NE(message([&] { s.DrawTiled(0, true, true, 0xFFFFFF, 0, 0, 1, 1, 0, 0, 8, 8, 1); }).find(refused),
              std::string::npos);
}

}  // namespace
