// Primitive drawing: the draw colour and alpha, the circle tables, the
// vertices the shapes reserve, script primitives, and 64x64 pictures of the
// shapes and of the default programs (textured, lit with 1, 3 and 8 lights).
#include <gtest/gtest.h>

#include <cstring>

#include "core/memory_manager.h"
#include "graphics/batch_hooks.h"
#include "graphics/graphics_backend.h"
#include "graphics/lights.h"
#include "graphics/matrix_set.h"
#include "graphics/primitives.h"
#include "graphics/render_states.h"
#include "graphics/texture_object.h"
#include "graphics/vertex_batch.h"
#include "support/error_capture.h"
#include "support/graphics_device.h"

namespace {

// Shapes are drawn through the GR_Draw calls, which reserve vertices in the shared g_Batch, and
// the tests then either read those pending vertices or flush them and look at pixels. A flush
// empties the batch, so it separates one shape's vertices from the next. The script primitive
// tests check counts and errors without flushing. The last part holds small drawing functions,
// each rendered from a reset draw state and compared with a stored picture.
struct PrimitivesV24 {
    // Batch memory is cast to this layout, so its size must equal the stride of 24: 12 bytes of
    // position, 4 of colour and 8 of texture coordinates.
    float x, y, z;
    uint32_t colour;
    float u, v;
};
// The layout for lit drawing adds a normal, and 12 + 12 + 4 + 8 gives the stride of 36 that
// LitQuad reserves with.
struct V36 {
    float x, y, z, nx, ny, nz;
    uint32_t colour;
    float u, v;
};

class PrimitivesTest : public GraphicsDeviceTest {
protected:
    void SetUp() override {
        GraphicsDeviceTest::SetUp();
        GR_Draw_Reset();
        // Zeroed vertices form triangles with their corners in one point, which cover no pixels.
        // The flush after them leaves the batch empty, so a test's counts start from 0.
        memset(GR_Batch_AllocVertices(kPrimTriangles, nullptr, 36, 1000), 0, 36 * 1000);
        GR_Batch_Flush();
    }
    void TearDown() override {
        GR_Draw_Reset();
        // Draw state, resolver and lights are global, so they are put back before the device
        // fixture is torn down.
        GR_Draw_SetTextureResolver(nullptr);
        GR_Light_Reset();
        GraphicsDeviceTest::TearDown();
    }
    // The cast holds only while the pending vertices have the 24 byte stride.
    static const PrimitivesV24* Vertices() { return reinterpret_cast<const PrimitivesV24*>(g_Batch.vertices); }
};

TEST_F(PrimitivesTest, AlphaColourAndCirclePrecision) {
    const struct {
        float alpha;
        // The alpha is clamped to 0 to 1 and then truncated: 0.5 x 255 = 127.5 gives 127.
        int byte;
    } alphas[] = {{1.5f, 255}, {-1.0f, 0}, {0.5f, 127}};
    for (const auto& a : alphas) {
        GR_Draw_SetAlpha(a.alpha);
        EXPECT_EQ(GR_Draw_GetColour() >> 24, static_cast<uint32_t>(a.byte)) << a.alpha;
    }
    GR_Draw_SetColour(0x12345678);
    // The colour call keeps the alpha set before it. The top byte 0x12 is ignored and 0x7F from
    // the last alpha stays.
    EXPECT_EQ(GR_Draw_GetColour(), 0x7F345678u);
    // Precision is limited to 4 to 64 and rounded down to a multiple of 4, so 30 becomes 28.
    const int precisions[][2] = {{30, 28}, {3, 4}, {100, 64}, {24, 24}};
    for (const auto& p : precisions) {
        GR_Draw_SetCirclePrecision(p[0]);
        EXPECT_EQ(GR_Draw_GetCirclePrecision(), p[1]);
    }
    // Here the half is rounded up, unlike in the alpha: 127.5 becomes 128, or 0x80.
    EXPECT_EQ(GR_Colour_Lerp(0x000000, 0x0000FF, 0.5f), 0x000080u);
    // Corner colours: white through its cache (above 1 saturates), others
    // with the alpha byte clamped; corner ids in the low bits of red and blue.
    EXPECT_EQ(GR_Draw_MakeVertexColours(0xFFFFFF, 0.5f)[3], 0x7FFFFFFFu);
    EXPECT_EQ(GR_Draw_MakeVertexColours(0xFFFFFF, 2.0f)[0], 0xFFFFFFFFu);
    EXPECT_EQ(GR_Draw_MakeVertexColours(0x123456, 2.0f)[1], 0xFF123456u);
    EXPECT_EQ(GR_Draw_MakeVertexColours(0x123456, -1.0f)[1], 0x00123456u);
    // Bit 0 of the corner number goes into the lowest bit of red and bit 1 into that of blue.
    // Corner 1 thus has red 0xFF and blue 0xFE, and corner 2 the reverse.
    GR_Draw_SetCornerIds(true);
    const uint32_t* ids = GR_Draw_MakeVertexColours(0xFFFFFF, 1.0f);
    EXPECT_EQ(ids[0], 0xFFFEFFFEu);
    EXPECT_EQ(ids[1], 0xFFFEFFFFu);
    EXPECT_EQ(ids[2], 0xFFFFFFFEu);
    EXPECT_EQ(ids[3], 0xFFFFFFFFu);
    GR_Draw_SetCornerIds(false);
    // Red 300 leaves 0x2C in its own byte, green adds 0x0100 and blue 0x020000, together 0x02012C.
    EXPECT_EQ(GR_Colour_MakeRGB(300, 1, 2), 0x02012Cu);
}

TEST_F(PrimitivesTest, RectangleVerticesFollowTheFillAndOutlineRules) {
    GR_Draw_Rectangle(false, 0, 0, 10, 10);
    ASSERT_EQ(g_Batch.count, 6);
    EXPECT_FLOAT_EQ(Vertices()[0].x, 0.0f);
    // A filled rectangle includes its far pixel: 10 + 1, plus the offset of 0.01.
    EXPECT_FLOAT_EQ(Vertices()[2].x, 11.01f);
    EXPECT_FLOAT_EQ(Vertices()[2].y, 11.01f);
    GR_Batch_Flush();
    GR_Draw_Rectangle(true, 0, 0, 10, 10);
    // The strip went alone; the corner points are pending.
    EXPECT_EQ(g_Batch.kind, kPrimPoints);
    ASSERT_EQ(g_Batch.count, 4);
    // The outline has the 0.01 offset without the extra pixel, so its corners lie at 0.01 and
    // 10.01.
    EXPECT_FLOAT_EQ(Vertices()[0].x, 0.01f);
    EXPECT_FLOAT_EQ(Vertices()[2].x, 10.01f);
    GR_Batch_Flush();
    // A zero-length wide line reserves nothing, with or without colours.
    GR_Draw_LineWidth(5, 5, 5, 5, 4);
    GR_Draw_LineWidthColour(1, 2, 5, 5, 5, 5, 4);
    GR_Draw_Arrow(3, 3, 3, 3, 10);
    EXPECT_EQ(g_Batch.count, 0);
}

TEST_F(PrimitivesTest, HealthBarAndRoundRectRadius) {
    GR_Draw_Healthbar(0, 0x0000FF, 0x00FF00, 0xFF0000, 0, false, false, 0, 0, 39, 9, 75);
    // With both flags off, the bar itself is the whole output: two triangles.
    ASSERT_EQ(g_Batch.count, 6);
    EXPECT_FLOAT_EQ(Vertices()[1].x, 30.25f);  // 0.75 x 39 = 29.25, + 1 for the fill
    // 75 lies halfway between 50 and 100, so green falls to 0x80 while blue rises to 0x80.
    EXPECT_EQ(Vertices()[0].colour, 0xFF808000u);  // halfway between middle and high
    GR_Batch_Flush();
    // A radius wider than the rectangle uses the width.
    GR_Draw_RoundRect(true, 0, 0, 4, 40, 100, 2);
    // The vertex count depends on the circle precision, so the current value is read here instead
    // of being written into the check.
    const int n = GR_Draw_GetCirclePrecision();
    ASSERT_EQ(g_Batch.count, n + 5);
    float minX = 1e9f, maxX = -1e9f;
    for (int i = 0; i < g_Batch.count; ++i) {
        minX = std::min(minX, Vertices()[i].x);
        maxX = std::max(maxX, Vertices()[i].x);
    }
    // The outline must stay between 0 and 4.01. A radius of 100 taken as given would place corner
    // points far outside the width of 4.
    EXPECT_NEAR(minX, 0.0f, 0.02f);
    EXPECT_NEAR(maxX, 4.01f, 0.02f);
}

// The default programs' fog and alpha test follow the render states.
TEST_F(PrimitivesTest, FogAndAlphaTestReachTheDefaultPrograms) {
    // Render states hold integers, so a float travels as its bit pattern; 1.0f becomes 0x3F800000.
    // Copying with memcpy avoids reading a float through an integer pointer.
    auto bits = [](float f) {
        int32_t b;
        memcpy(&b, &f, 4);
        return b;
    };
    auto pixel = [](int x, int y) {
        int32_t format = 0;
        uint8_t* p = GR_D3D_ReadPixels(x, y, 1, 1, &format);
        const uint32_t v = TestGraphics_Pixel(p, 1, 0, 0);
        // The caller owns the block from the read, so the pixel is taken out before the block is
        // freed.
        MemoryManager::Free(p);
        return v;
    };
    // One view unit covers one pixel here, so the coordinates drawn can be used again for reading
    // back.
    GR_D3D_SetView2D(0, 0, 64, 64, 0);
    GR_Draw_Clear(0xFF000000);
    // Without blending, a fragment that survives the alpha test replaces the background instead of
    // mixing with it.
    g_RenderStates.SetRenderState(kRS_BlendEnable, 0);
    g_RenderStates.SetRenderState(kRS_AlphaTestEnable, 1);
    g_RenderStates.SetRenderState(kRS_AlphaRef, 128);
    GR_Draw_SetColour(0xFFFFFF);
    GR_Draw_SetAlpha(0.25f);
    // Alpha 0.25 becomes 63, below the reference of 128.
    GR_Draw_Rectangle(false, 0, 0, 9, 9);  // at or below the reference: discarded
    GR_Draw_SetAlpha(1.0f);
    GR_Draw_Rectangle(false, 20, 0, 29, 9);
    // The two rectangles above must still be drawn with the alpha test on, although no flush is
    // asked for here.
    g_RenderStates.SetRenderState(kRS_AlphaTestEnable, 0);
    // Fog from 0 to 1 in view depth: everything lies beyond its end.
    g_RenderStates.SetRenderState(kRS_FogEnable, 1);
    g_RenderStates.SetRenderState(kRS_FogColour, 0x00FF00);
    g_RenderStates.SetRenderState(kRS_FogStart, bits(0.0f));
    g_RenderStates.SetRenderState(kRS_FogEnd, bits(1.0f));
    GR_Draw_Rectangle(false, 40, 0, 49, 9);
    g_RenderStates.SetRenderState(kRS_FogEnable, 0);
    GR_Batch_Flush();
    EXPECT_EQ(pixel(4, 4) & 0xFFFFFF, 0u);
    EXPECT_EQ(pixel(24, 4), 0xFFFFFFFFu);
    EXPECT_EQ(pixel(44, 4) & 0xFFFFFF, 0x00FF00u);
}

class ScriptPrimitiveTest : public ErrorTest {
protected:
    void SetUp() override {
        ErrorTest::SetUp();
        GR_Draw_Reset();
        GR_Batch_Reset();
    }
};

TEST_F(ScriptPrimitiveTest, VertexLimitKindsAndIllegalTextures) {
    // The limit is 1001 vertices. The last of the 1002 is dropped and the rest of the strip is
    // kept.
    GR_Draw_PrimitiveBegin(kPrimLineStrip, -1);
    for (int i = 0; i < 1002; ++i) GR_Draw_Vertex(static_cast<float>(i), 0);
    GR_Draw_PrimitiveEnd();
    EXPECT_EQ(g_Batch.count, 1001);
    GR_Batch_Reset();
    // One vertex does not complete a line, so ending the primitive adds nothing to the batch.
    GR_Draw_PrimitiveBegin(kPrimLines, -1);
    GR_Draw_Vertex(1, 1);
    GR_Draw_PrimitiveEnd();
    EXPECT_EQ(g_Batch.count, 0);
    // An unknown primitive kind takes vertices without complaint but produces none.
    GR_Draw_PrimitiveBegin(9, -1);
    for (int i = 0; i < 6; ++i) GR_Draw_Vertex(1, 1);
    GR_Draw_PrimitiveEnd();
    EXPECT_EQ(g_Batch.count, 0);
    // Without a texture table only -1 names a texture; a large value is
    // never taken as an address.
    for (int64_t texture : {int64_t{0}, int64_t{20000}, int64_t{0x7FFF12345678}}) {
        // Even 0 is refused here, while DrawTexturedPrimitive can use it because a resolver is
        // installed there.
        EXPECT_FALSE(GR_Draw_PrimitiveBegin(kPrimTriangles, texture));
        EXPECT_NE(LastError().find("Illegal texture supplied."), std::string::npos);
    }
}

// ---- pictures ----

void View() { GR_D3D_SetView2D(0, 0, 64, 64, 0); }

void DrawRectangles() {
    View();
    GR_Draw_Clear(0xFF202020);
    GR_Draw_SetColour(0x0000FF);
    GR_Draw_Rectangle(false, 2, 2, 20, 12);
    GR_Draw_SetColour(0x00FF00);
    GR_Draw_Rectangle(true, 30, 2, 60, 20);
    // Four different corner colours show which colour goes to which corner, once filled and once
    // as an outline.
    GR_Draw_RectangleColour(0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF, false, 4, 30, 40, 60);
    GR_Draw_RectangleColour(0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF, true, 44, 30, 60, 60);
    GR_Draw_SetColour(0xFFFFFF);
    GR_Draw_Point(62, 62);
}

void DrawCircles() {
    View();
    GR_Draw_Clear(0xFF000000);
    const int precisions[] = {4, 24, 64};
    for (int i = 0; i < 3; ++i) {
        GR_Draw_SetCirclePrecision(precisions[i]);
        GR_Draw_SetColour(0x00FFFF);
        // The centres are 21 apart, at x = 11, 32 and 53, with one column for each precision.
        GR_Draw_Circle(false, 11 + 21.0f * i, 12, 9);
        GR_Draw_CircleColour(0xFFFFFF, 0xFF0000, false, 11 + 21.0f * i, 34, 9);
        GR_Draw_SetColour(0x00FF00);
        GR_Draw_Circle(true, 11 + 21.0f * i, 54, 8);
    }
    // The loop ends with a precision of 64, so 24 is set again afterwards.
    GR_Draw_SetCirclePrecision(24);
}

void DrawLines() {
    View();
    GR_Draw_Clear(0xFF000000);
    GR_Draw_SetColour(0xFFFFFF);
    GR_Draw_Line(2, 2, 60, 2);
    GR_Draw_LineColour(0x0000FF, 0xFF0000, 2, 6, 60, 30);
    GR_Draw_LineWidth(4, 40, 60, 40, 5);
    GR_Draw_LineWidthColour(0x00FF00, 0xFF00FF, 8, 60, 40, 46, 3);
    GR_Draw_Triangle(true, 40, 10, 60, 10, 50, 25);
    GR_Draw_TriangleColour(0x0000FF, 0x00FF00, 0xFF0000, false, 2, 30, 20, 30, 10, 50);
    // The arrow is drawn last, in the white set at the top, since the colour variants carry their
    // own colours.
    GR_Draw_Arrow(30, 62, 62, 50, 10);
}

void DrawRoundRects() {
    View();
    GR_Draw_Clear(0xFF000000);
    GR_Draw_SetColour(0x00C0FF);
    GR_Draw_RoundRect(false, 2, 2, 30, 30, 10, 10);
    GR_Draw_RoundRect(true, 34, 2, 62, 30, 20, 8);
    GR_Draw_RoundRectColour(0xFFFFFF, 0x0000FF, false, 2, 34, 62, 62, 24, 24);
}

void DrawStrips() {
    View();
    GR_Draw_Clear(0xFF000000);
    // Three strips joined into one draw; the joins must leave no streaks.
    for (int s = 0; s < 3; ++s) {
        const uint32_t colours[] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000};
        // The strips share kind, texture and stride, so they can be joined. The middle one has
        // three vertices, which makes the join after it start from an odd count.
        auto* v = static_cast<PrimitivesV24*>(GR_Batch_AllocVertices(kPrimTriangleStrip, nullptr, 24, s == 1 ? 3 : 4));
        const float x = 4 + 20.0f * s;
        v[0] = {x, 10, 0, colours[s], 0, 0};
        v[1] = {x + 14, 10, 0, colours[s], 0, 0};
        v[2] = {x, 50, 0, colours[s], 0, 0};
        // The middle strip reserved three vertices, so writing a fourth would run past its
        // reservation.
        if (s != 1) v[3] = {x + 14, 50, 0, colours[s], 0, 0};
    }
}

void DrawBarAndButton() {
    View();
    GR_Draw_Clear(0xFF404040);
    GR_Draw_Healthbar(0x202020, 0x0000FF, 0x00FFFF, 0x00FF00, 0, true, true, 4, 4, 59, 14, 75);
    // This bar is taller than wide, and its direction of 3 fills it along the height.
    GR_Draw_Healthbar(0x202020, 0x0000FF, 0x00FFFF, 0x00FF00, 3, true, false, 4, 18, 14, 60, 30);
    GR_Draw_SetColour(0xC08040);
    GR_Draw_Button(true, 20, 20, 58, 36);
    GR_Draw_Button(false, 20, 42, 58, 60);
}

// The resolver is a plain function without user data, so the texture reaches it through this
// variable. Pictures sets it before drawing.
TextureObject* s_checker = nullptr;
TextureObject* Resolve(int64_t texture, bool* known) {
    *known = texture == 0;
    // Texture 0 is the single known index; others give null with known set to false.
    return texture == 0 ? s_checker : nullptr;
}

void DrawTexturedPrimitive() {
    View();
    GR_Draw_Clear(0xFF000000);
    GR_Draw_SetTextureResolver(Resolve);
    GR_Draw_SetColour(0xFFFFFF);
    ASSERT_TRUE(GR_Draw_PrimitiveBegin(kPrimTriangleStrip, 0));
    GR_Draw_VertexTexture(8, 8, 0, 0);
    GR_Draw_VertexTexture(56, 8, 1, 0);
    // The first two vertices use the draw colour and the last two bring their own. The grey one
    // darkens the picture towards the bottom right.
    GR_Draw_VertexTextureColour(8, 56, 0, 1, 0xFFFFFF, 1.0f);
    GR_Draw_VertexTextureColour(56, 56, 1, 1, 0x808080, 1.0f);
    GR_Draw_PrimitiveEnd();
}

void LitQuad(float x, float y, float w, float h) {
    auto* v = static_cast<V36*>(GR_Batch_AllocVertices(kPrimTriangles, nullptr, 36, 6));
    // Two triangles share the diagonal from (x, y) to (x + w, y + h).
    const float corners[6][2] = {{x, y}, {x + w, y}, {x + w, y + h}, {x + w, y + h}, {x, y + h}, {x, y}};
    // The normal points to negative z, against the directional lights of DrawLit, which shine
    // along positive z.
    for (int i = 0; i < 6; ++i) v[i] = {corners[i][0], corners[i][1], 0, 0, 0, -1, 0xFFFFFFFF, 0, 0};
}

void DrawLit(int lights) {
    View();
    GR_Draw_Clear(0xFF000000);
    // The lit pictures run one after another in the same test, so lights left from the previous
    // one must be removed.
    GR_Light_Reset();
    GR_Light_SetAmbient(0x101010);
    const uint32_t colours[8] = {0x0000C0, 0x00C000, 0xC00000, 0x404040, 0x000040, 0x004000, 0x400000, 0x202020};
    for (int i = 0; i < lights; ++i) {
        // Even lights are directional and odd ones are points, so eight lights give four of each.
        // Light 3 sits at (48, 16), 8 units in front of the quad.
        if (i % 2 == 0) GR_Light_DefineDirection(i, colours[i], 0, 0, 1);
        else GR_Light_DefinePoint(i, colours[i], 16.0f * (i % 4), 16.0f * (i / 2), -8, 40);
        // Enabling follows the definition because the kinds are counted at that moment.
        GR_Light_Enable(i, true);
    }
    g_RenderStates.SetRenderState(kRS_Lighting, 1);
    LitQuad(0, 0, 64, 64);
    // The quad is still pending, so it has to be flushed before lighting is switched off.
    GR_Batch_Flush();
    g_RenderStates.SetRenderState(kRS_Lighting, 0);
}

TEST_F(PrimitivesTest, Pictures) {
    // The four pixels are red and green above blue and white, so a flipped or mirrored texture
    // shows in the picture.
    const uint8_t checker[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    s_checker = Graphics::CreateTextureFromPixels(checker, sizeof checker, 2, 2, nullptr, kFormatRGBA8, 0);
    const struct {
        const char* name;
        void (*draw)();
    } pictures[] = {
        {"rectangles", DrawRectangles},
        {"circles", DrawCircles},
        {"lines", DrawLines},
        {"round_rectangles", DrawRoundRects},
        {"joined_strips", DrawStrips},
        {"healthbar_button", DrawBarAndButton},
        {"textured_primitive", DrawTexturedPrimitive},
        {"lit_1", [] { DrawLit(1); }},
        {"lit_3", [] { DrawLit(3); }},
        {"lit_8", [] { DrawLit(8); }},
    };
    for (const auto& p : pictures) {
        // Colour, alpha and precision left by one picture would otherwise change the next.
        GR_Draw_Reset();
        // A match gives an empty string; otherwise the returned text appears in the failure
        // message.
        EXPECT_EQ(TestGraphics_CompareGolden(p.name, p.draw), "") << p.name;
    }
    Graphics::FreeTexture(s_checker);
    // Resolve hands out this pointer, so it must not keep the address of a freed texture.
    s_checker = nullptr;
}

}  // namespace
