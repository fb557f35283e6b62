// Nine-slice drawing on the headless device: the grid of the direct path
// (borders kept, the centre stretched or gone, a mirrored width, a trimmed
// frame), the cached tiles (repeat counts and cuts, trimmed tiles, stored
// modes outside 0..4, the tile cap), the drawing forms that use it, and
// pictures compared with checked-in 128 x 128 PNGs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <set>

#include "core/memory_manager.h"
#include "draw/nine_slice.h"
#include "draw/sprite_table.h"
#include "graphics/batch_hooks.h"
#include "graphics/graphics_backend.h"
#include "graphics/matrix_set.h"
#include "graphics/primitives.h"
#include "graphics/texture_table.h"
#include "graphics/vertex_batch.h"
#include "support/capture_console.h"
#include "support/graphics_device.h"
#include "support/test_env.h"
#include "value/gc_barrier.h"
#include "value/instance.h"
#include "value/variable_names.h"

namespace {

// The 64 x 32 page of tools/make_nine_slice_fixture.py: a 32 x 32 frame with
// borders of 8, and beside it the same frame with 4 transparent columns
// trimmed off by its page entry.
struct NineSliceFixture {
    TexturePageEntry whole{}, trimmed{};
    CSprite sprite, cut;
    NineSlice* nine = nullptr;
    NineSlice* cutNine = nullptr;

    static void Make(CSprite& s, TexturePageEntry* entry, NineSlice* n, const char* name) {
        s = CSprite{};
        s.name = name;
        s.width = s.height = 32;
        s.frameCount = 1;
        s.pageEntries = {entry};
        n->left = n->top = n->right = n->bottom = 8;
        n->enabled = true;
        s.SetNineSlice(n);
    }
    void Make(int32_t page) {
        const auto p = int16_t(page);
        whole = {0, 0, 32, 32, 0, 0, 32, 32, 32, 32, p};
        trimmed = {36, 0, 28, 32, 4, 0, 28, 32, 32, 32, p};
        nine = new NineSlice();
        cutNine = new NineSlice();
        Make(sprite, &whole, nine, "spr_nine");
        Make(cut, &trimmed, cutNine, "spr_cut");
        cut.index = 1;
    }
};
NineSliceFixture s_f;

class NineSliceTest : public GraphicsDeviceTest {
protected:
    void SetUp() override {
        GraphicsDeviceTest::SetUp();
        Variable_InitTables(0, 0, 0);
        GR_Texture_ResetTable();
        GR_Texture_SetPageLoader({});
        s_f.Make(TestGraphics_PageFromFile("nine_slice.png"));
        GR_Draw_Reset();
        GR_Batch_Reset();
        Scene();
    }
    void TearDown() override {
        GR_Batch_Reset();
        GR_Texture_FreeAll();
        s_f.sprite = CSprite{};
        s_f.cut = CSprite{};
        g_NineSliceMaxCellTiles = 16384;
        GC_FreeAllObjects();
        Variable_FreeTables();
        GraphicsDeviceTest::TearDown();
    }
    static void Scene() {
        GR_D3D_SetView2D(0, 0, 128, 128, 0);
        GR_D3D_SetViewAreaFromRect(0, 0, 128, 128, 0);
        GR_Draw_Clear(0xFF404040);
    }
};

std::vector<TexturedVertex> Drawn(const std::function<void()>& draw) {
    GR_Batch_Reset();
    draw();
    const auto* v = reinterpret_cast<const TexturedVertex*>(g_Batch.vertices);
    std::vector<TexturedVertex> out(v, v + g_Batch.count);
    GR_Batch_Reset();
    return out;
}

std::vector<float> Distinct(const std::vector<TexturedVertex>& v, bool x) {
    std::set<float> values;
    for (const TexturedVertex& p : v) values.insert(x ? p.x : p.y);
    return {values.begin(), values.end()};
}

// Twice the signed area of triangle i.
float Winding(const std::vector<TexturedVertex>& v, size_t i) {
    const TexturedVertex &a = v[i * 3], &b = v[i * 3 + 1], &c = v[i * 3 + 2];
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

TEST_F(NineSliceTest, TheDirectGridKeepsBordersAndStretchesTheCentre) {
    NineSlice& n = *s_f.nine;
    auto draw = [&](float w, float h) {
        return Drawn([&] { n.Draw(0xFFFFFF, 0, &s_f.sprite, true, 0, 0, w, h, 0, 1); });
    };
    const struct {
        float w, h;
        std::vector<float> xs, ys;
    } sizes[] = {
        {16, 16, {0, 8, 16}, {0, 8, 16}},         // both borders keep 8, the centre vanishes
        {10, 10, {0, 8, 10}, {0, 8, 10}},         // the right border keeps 2 pixels
        {64, 32, {0, 8, 56, 64}, {0, 8, 24, 32}}, // centre factor (64 - 16) / 16 = 3 across, 1 down
        {4, 40, {0, 4}, {0, 8, 32, 40}},          // narrower than the left border
    };
    for (const auto& s : sizes) {
        SCOPED_TRACE(std::to_string(s.w) + " x " + std::to_string(s.h));
        const std::vector<TexturedVertex> v = draw(s.w, s.h);
        ASSERT_EQ(v.size(), 54u);
        EXPECT_EQ(Distinct(v, true), s.xs);
        EXPECT_EQ(Distinct(v, false), s.ys);
    }
    // At 10 wide the top-right corner shows its leftmost 2 source pixels (24 and 25).
    const std::vector<TexturedVertex> ten = draw(10, 10);
    EXPECT_FLOAT_EQ(ten[12].x, 8);
    EXPECT_FLOAT_EQ(ten[12].u, 24 / 64.0f);
    EXPECT_FLOAT_EQ(ten[13].x, 10);
    EXPECT_FLOAT_EQ(ten[13].u, 26 / 64.0f);
    // A width of -64 mirrors the grid about x; every triangle keeps its winding.
    const std::vector<TexturedVertex> plain = draw(64, 32), mirrored = draw(-64, 32);
    EXPECT_EQ(Distinct(mirrored, true), (std::vector<float>{-64, -56, -8, 0}));
    for (size_t t = 0; t < 18; ++t) EXPECT_GT(Winding(plain, t) * Winding(mirrored, t), 0) << t;
    // Colour: alpha x 255 truncated in the top byte over the 24-bit colour.
    const std::vector<TexturedVertex> tinted =
        Drawn([&] { n.Draw(0x123456, 0, &s_f.sprite, true, 0, 0, 16, 16, 0, 0.5f); });
    EXPECT_EQ(tinted[0].colour, 0x7F123456u);
    // The origin scales with the size; rotation turns about (x, y).
    s_f.sprite.SetOffset(16, 16);
    const std::vector<TexturedVertex> centred =
        Drawn([&] { n.Draw(0xFFFFFF, 0, &s_f.sprite, false, 50, 50, 64, 32, 0, 1); });
    EXPECT_EQ(Distinct(centred, true), (std::vector<float>{18, 26, 74, 82}));
    const std::vector<TexturedVertex> turned =
        Drawn([&] { n.Draw(0xFFFFFF, 0, &s_f.sprite, false, 50, 50, 64, 32, 90, 1); });
    EXPECT_NEAR(turned[0].x, 50 - 16, 1e-4);  // the top-left corner (-32, -16) turns to (-16, 32)
    EXPECT_NEAR(turned[0].y, 50 + 32, 1e-4);
}

TEST_F(NineSliceTest, ATrimmedFrameKeepsItsKeptPartInPlace) {
    NineSlice& n = *s_f.cutNine;
    const std::vector<TexturedVertex> v =
        Drawn([&] { n.Draw(0xFFFFFF, 0, &s_f.cut, true, 0, 0, 32, 32, 0, 1); });
    ASSERT_EQ(v.size(), 54u);
    EXPECT_EQ(Distinct(v, true), (std::vector<float>{4, 8, 24, 32}));  // the left column starts 4 further right
    EXPECT_FLOAT_EQ(v[0].u, 36 / 64.0f);
    // Repeated down the left edge, each tile leaves its first 4 pixels empty.
    n.tileModes[0] = NINESLICE_REPEAT;
    n.dirty = true;
    const std::vector<TexturedVertex> tiles =
        Drawn([&] { n.Draw(0xFFFFFF, 0, &s_f.cut, true, 0, 0, 32, 48, 0, 1); });
    int32_t leftTiles = 0;
    for (size_t q = 0; q < tiles.size(); q += 6) {
        const float l = std::min({tiles[q].x, tiles[q + 1].x, tiles[q + 2].x});
        const float top = std::min({tiles[q].y, tiles[q + 1].y, tiles[q + 2].y});
        if (l < 8 && top >= 8 && top < 40) {
            ++leftTiles;
            EXPECT_FLOAT_EQ(l, 4) << q;
        }
    }
    EXPECT_EQ(leftTiles, 2);  // 32 high in tiles of 16
}

// The quads of the cache whose top edge lies in [top, bottom), as (left, right, u left, u right).
std::vector<std::vector<float>> QuadsInRow(const std::vector<TexturedVertex>& v, float top, float bottom) {
    std::vector<std::vector<float>> out;
    for (size_t q = 0; q + 5 < v.size(); q += 6) {
        const TexturedVertex &tl = v[q], &tr = v[q + 1];
        if (tl.y >= top && tl.y < bottom) out.push_back({tl.x, tr.x, tl.u * 64, tr.u * 64});
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(NineSliceTest, TiledCellsRepeatMirrorAndCut) {
    NineSlice& n = *s_f.nine;
    auto draw = [&](float w, float h) {
        return Drawn([&] { n.Draw(0xFFFFFF, 0, &s_f.sprite, true, 0, 0, w, h, 0, 1); });
    };
    // Repeat on the top edge, 50 wide: the edge cell is 34 wide, 3 tiles, the last cut to 2 pixels.
    n.tileModes[1] = NINESLICE_REPEAT;
    n.dirty = true;
    EXPECT_EQ(QuadsInRow(draw(50, 32), 0, 1),
              (std::vector<std::vector<float>>{{0, 8, 0, 8}, {8, 24, 8, 24}, {24, 40, 8, 24}, {40, 42, 8, 10},
                                               {42, 50, 24, 32}}));
    // Mirror: the second tile runs its texture backwards.
    n.tileModes[1] = NINESLICE_MIRROR;
    n.dirty = true;
    EXPECT_EQ(QuadsInRow(draw(50, 32), 0, 1)[2], (std::vector<float>{24, 40, 24, 8}));
    // Single, and a stored 7 draws as single; hide draws nothing.
    for (int32_t mode : {int32_t(NINESLICE_SINGLE), 7}) {
        n.tileModes[1] = mode;
        n.dirty = true;
        EXPECT_EQ(QuadsInRow(draw(50, 32), 0, 1)[1], (std::vector<float>{8, 24, 8, 24})) << mode;
        EXPECT_EQ(QuadsInRow(draw(50, 32), 0, 1).size(), 3u) << mode;
    }
    n.tileModes[1] = NINESLICE_HIDE;
    n.dirty = true;
    EXPECT_EQ(QuadsInRow(draw(50, 32), 0, 1).size(), 2u);
    // The cache is kept while nothing changes, and rebuilt for another size.
    n.tileModes[1] = NINESLICE_REPEAT;
    n.dirty = true;
    draw(50, 32);
    EXPECT_FALSE(n.dirty);
    const size_t cached = n.positions.size();
    draw(50, 32);
    EXPECT_EQ(n.positions.size(), cached);
    draw(90, 32);
    EXPECT_FLOAT_EQ(n.cachedWidth, 90);
    EXPECT_GT(n.positions.size(), cached);
}

TEST_F(NineSliceTest, ATiledCellHoldsAtMostTheCapAndSaysSoOnce) {
    NineSlice& n = *s_f.nine;
    n.left = n.right = 15;  // a centre 2 pixels wide
    n.tileModes[4] = NINESLICE_REPEAT;
    g_NineSliceMaxCellTiles = 40;
    CaptureConsole console;
    const std::vector<TexturedVertex> v =
        Drawn([&] { n.Draw(0xFFFFFF, 0, &s_f.sprite, true, 0, 0, 100000, 30000, 0, 1); });
    EXPECT_LE(v.size(), size_t(8 + 40) * 6);
    const std::string printed = console.Text();
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
    // A source centre of no width stretches nothing and divides by nothing.
    n.left = n.right = 16;
    n.tileModes[4] = NINESLICE_STRETCH;
    for (const TexturedVertex& p : Drawn([&] { n.Draw(0xFFFFFF, 0, &s_f.sprite, true, 0, 0, 64, 64, 0, 1); }))
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.u));
}

TEST_F(NineSliceTest, EveryFormWithItDrawsThroughIt) {
    Instance& inst = *new Instance(100001, -1, false, 20, 30);
    inst.i_imagescalex = 2;
    inst.i_imageindex = -0.5f;  // wrapped to 0.5, then truncated: frame 0
    s_f.sprite.index = 0;
    auto left = [](const std::vector<TexturedVertex>& v) { return v.empty() ? -1 : Distinct(v, true).front(); };
    auto right = [](const std::vector<TexturedVertex>& v) { return v.empty() ? -1 : Distinct(v, true).back(); };
    CSprite& s = s_f.sprite;
    EXPECT_EQ(right(Drawn([&] { s.Draw(0xFFFFFF, 0, 10, 10, 2, 1, 0, 1); })), 74);  // 64 wide from 10
    EXPECT_EQ(right(Drawn([&] { s.DrawInstance(&inst); })), 84);
    EXPECT_EQ(right(Drawn([&] { s.DrawInstanceSimple(&inst); })), 52);  // the frame's own size
    EXPECT_EQ(right(Drawn([&] { s.DrawSimple(0, 10, 10); })), 42);
    s.SetOffset(16, 16);
    // Stretched ignores the origin: the top-left corner lands at (x, y).
    const std::vector<TexturedVertex> stretched = Drawn([&] { s.DrawStretched(0, 0xFFFFFF, 5, 6, 40, 20, 1); });
    EXPECT_EQ(left(stretched), 5);
    EXPECT_EQ(right(stretched), 45);
    EXPECT_EQ(Distinct(stretched, false).front(), 6);
    EXPECT_EQ(left(Drawn([&] { s.DrawSimple(0, 50, 50); })), 34);
    // A disabled nine-slice leaves the ordinary quad.
    s_f.nine->enabled = false;
    EXPECT_EQ(Drawn([&] { s.DrawSimple(0, 50, 50); }).size(), 6u);
}

TEST_F(NineSliceTest, Pictures) {
    const struct {
        const char* name;
        void (*draw)();
    } pictures[] = {
        {"nine_slice_modes", [] {
             // Each mode on every edge and the centre, then a mirrored width, the trimmed frame and a turn.
             Scene();
             NineSlice& n = *s_f.nine;
             const float places[5][2] = {{2, 2}, {44, 2}, {86, 2}, {2, 44}, {44, 44}};
             for (int32_t mode = 0; mode < 5; ++mode) {
                 std::fill(std::begin(n.tileModes), std::end(n.tileModes), mode);
                 n.dirty = true;
                 n.Draw(0xFFFFFF, 0, &s_f.sprite, true, places[mode][0], places[mode][1], 40, 36, 0, 1);
             }
             std::fill(std::begin(n.tileModes), std::end(n.tileModes), 0);
             n.Draw(0xFFFFFF, 0, &s_f.sprite, true, 126, 44, -38, 36, 0, 1);
             s_f.cutNine->tileModes[0] = NINESLICE_REPEAT;
             s_f.cutNine->dirty = true;
             s_f.cutNine->Draw(0xFFFFFF, 0, &s_f.cut, true, 2, 84, 40, 42, 0, 1);
             n.Draw(0x80FFFF, 0, &s_f.sprite, true, 84, 112, 40, 24, 30, 0.9f);
             GR_Batch_Flush();
         }},
        {"nine_slice_sizes", [] {
             // 16 x 16, 10 x 10, 64 x 32, 50 wide with repeated top and bottom edges,
             // and the modes [0, 1, 0, 2, 4] with 7 stored for the right edge.
             Scene();
             NineSlice& n = *s_f.nine;
             n.Draw(0xFFFFFF, 0, &s_f.sprite, true, 2, 2, 16, 16, 0, 1);
             n.Draw(0xFFFFFF, 0, &s_f.sprite, true, 22, 2, 10, 10, 0, 1);
             n.Draw(0xFFFFFF, 0, &s_f.sprite, true, 36, 2, 64, 32, 0, 1);
             n.tileModes[1] = n.tileModes[3] = NINESLICE_REPEAT;
             n.dirty = true;
             n.Draw(0xFFFFFF, 0, &s_f.sprite, true, 2, 40, 50, 40, 0, 1);
             const int32_t modes[5] = {0, 1, 7, 2, 4};
             std::copy(std::begin(modes), std::end(modes), n.tileModes);
             n.dirty = true;
             n.Draw(0xFFFFFF, 0, &s_f.sprite, true, 58, 40, 66, 84, 0, 1);
             GR_Batch_Flush();
         }},
    };
    for (const auto& p : pictures) EXPECT_EQ(TestGraphics_CompareGolden(p.name, p.draw, 2, 128), "") << p.name;
}

}  // namespace
