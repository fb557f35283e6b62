// The back end on a real headless device (llvmpipe): clears, scissors and
// read-back with the y flip on the screen and on a surface target.
#include <gtest/gtest.h>

#include "core/memory_manager.h"
#include "data/ds_map.h"
#include "graphics/batch_hooks.h"
#include "graphics/graphics_backend.h"
#include "graphics/graphics_device.h"
#include "graphics/matrix_set.h"
#include "graphics/primitives.h"
#include "graphics/render_states.h"
#include "graphics/render_targets.h"
#include "graphics/texture_object.h"
#include "graphics/vertex_batch.h"
#include "support/gl_recorder.h"
#include "support/graphics_device.h"
#include "support/value_args.h"
#include "value/rvalue.h"

namespace {

// Colours are packed with red in the lowest byte and alpha in the highest: 0xFF0000FF is opaque
// red, 0xFFFF0000 opaque blue. Read-back pixels are compared as whole words in this layout.
constexpr uint32_t kRed = 0xFF0000FF, kGreen = 0xFF00FF00, kBlue = 0xFFFF0000, kWhite = 0xFFFFFFFF;

// Owns the pixel block it holds and frees it at the end of its scope. The row width w goes into
// every lookup by At, so whoever fills data by hand must set w to the width that was read.
struct PixelBlock {
    uint8_t* data = nullptr;
    int32_t w = 0;
    ~PixelBlock() { MemoryManager::Free(data); }
    uint32_t At(int32_t x, int32_t y) const { return TestGraphics_Pixel(data, w, x, y); }
};

PixelBlock Read(int32_t x, int32_t y, int32_t w, int32_t h) {
    PixelBlock p;
    // The format is not asked for, so null is passed; the tests that use Read compare pixels as
    // RGBA8 words.
    p.data = GR_D3D_ReadPixels(x, y, w, h, nullptr);
    p.w = w;
    return p;
}

// Two rows of different colour at engine rows y and y + 1 (top-left origin).
void PaintTwoRows(int32_t y, uint32_t top, uint32_t bottom) {
    // The scissor is set for the first row and not moved for the second, while the viewport goes
    // from y to y + 1. The second colour still has to land on its own row, so the clear must
    // follow the viewport. On return the viewport is still one row high, and a caller that needs
    // the whole target has to set it again.
    GR_D3D_SetScissor(0, y, 2, 1);
    GR_D3D_SetViewportGL(0, y, 2, 1);
    GR_D3D_Clear(top, 0, kClearColour, 1.0f);
    GR_D3D_SetViewportGL(0, y + 1, 2, 1);
    GR_D3D_Clear(bottom, 0, kClearColour, 1.0f);
}

class BackendTest : public GraphicsDeviceTest {};

TEST_F(BackendTest, TheScreenIsTheHostsFramebufferAndAClearReadsBackRed) {
    // The screen is a framebuffer object supplied by the host, not GL's default framebuffer 0, so
    // code that returns to the screen must bind this name.
    EXPECT_NE(GraphicsDevice_Info().screenFramebuffer, 0u);
    EXPECT_EQ(Graphics::CurrentFramebuffer(), GraphicsDevice_Info().screenFramebuffer);
    GR_D3D_Clear(kRed, 0, kClearColour, 1.0f);
    int32_t format = 0;
    PixelBlock p;
    p.data = GR_D3D_ReadPixels(0, 0, kSize, kSize, &format);
    p.w = kSize;
    EXPECT_EQ(format, kFormatRGBA8);
    EXPECT_EQ(p.At(0, 0), kRed);
    EXPECT_EQ(p.At(63, 63), kRed);
    EXPECT_EQ(g_Graphics.lastClearColour, kRed);
}

TEST_F(BackendTest, ReadPixelsGivesTheTopRowFirstOnScreenAndOnASurface) {
    PaintTwoRows(10, kRed, kBlue);
    // PaintTwoRows left the viewport at 2 x 1 on row 11; this puts the whole screen back before
    // the read. Block row 0 is then screen row 10 (red) and block row 1 is screen row 11 (blue).
    GR_D3D_SetViewport(0, 0, kSize, kSize);
    PixelBlock screen = Read(0, 10, 2, 2);
    EXPECT_EQ(screen.At(0, 0), kRed);
    EXPECT_EQ(screen.At(1, 1), kBlue);

    TextureObject* surface = Graphics::CreateTextureObject(kSize, kSize, 0, kCreateRenderTarget, kFormatRGBA8);
    ASSERT_TRUE(Graphics::PushRenderTarget());
    ASSERT_TRUE(Graphics::SetRenderTargetTexture(0, surface));
    // The sign tells the two kinds of target apart: -1 on a surface, 1 on the screen. Painting and
    // reading take the same engine rows on both, so the flip has to stay hidden from the caller.
    EXPECT_EQ(GR_YFlipSign(), -1);
    PaintTwoRows(10, kRed, kBlue);
    PixelBlock onSurface = Read(0, 10, 2, 2);
    EXPECT_EQ(onSurface.At(0, 0), kRed);
    EXPECT_EQ(onSurface.At(0, 1), kBlue);
    ASSERT_TRUE(Graphics::PopRenderTarget());
    EXPECT_EQ(GR_YFlipSign(), 1);

    // A surface's pixels in GL order: it is stored upside down, so GL row 10
    // is room row 10.
    PixelBlock gl;
    gl.data = GR_Surface_ReadPixels(surface, 0, 10, 2, 2);
    gl.w = 2;
    EXPECT_EQ(gl.At(0, 0), kRed);
    EXPECT_EQ(gl.At(0, 1), kBlue);
    Graphics::FreeTexture(surface);
}

TEST_F(BackendTest, ClearsInsideAndOutsideAScissor) {
    GR_D3D_Clear(kRed, 0, kClearColour, 1.0f);
    GR_D3D_SetViewport(8, 8, 16, 16);  // the scissor record is now smaller than the target
    GR_D3D_Clear(kGreen, 0, kClearColour, 1.0f);
    PixelBlock p = Read(0, 0, kSize, kSize);
    // The viewport covers 8 to 8 + 16 - 1 = 23 on both axes, so (8,8) and (23,23) are its
    // outermost corners, while x = 7 and x = 24 lie just outside and keep the red.
    EXPECT_EQ(p.At(8, 8), kGreen);
    EXPECT_EQ(p.At(23, 23), kGreen);
    EXPECT_EQ(p.At(7, 8), kRed);
    EXPECT_EQ(p.At(24, 23), kRed);

    // A GL scissor left small while the record covers the whole target:
    // the clear still reaches every pixel.
    GR_D3D_SetViewport(0, 0, kSize, kSize);
    GR_D3D_SetScissor(0, 0, 4, 4);
    GR_D3D_Clear(kBlue, 0, kClearColour, 1.0f);
    PixelBlock all = Read(0, 0, kSize, kSize);
    EXPECT_EQ(all.At(63, 63), kBlue);
    EXPECT_EQ(all.At(0, 0), kBlue);
}

TEST_F(BackendTest, AClearWithNoFlagsDoesNothing) {
    GR_D3D_Clear(kRed, 0, kClearColour, 1.0f);
    const int32_t count = g_Graphics.clearCounter;
    // Recording starts after the red clear, so the list holds nothing but what the clear without
    // flags sends. That clear must also leave the counter and the last colour alone.
    GLRecorder gl;
    GR_D3D_Clear(kBlue, 0, 0, 1.0f);
    EXPECT_TRUE(gl.Calls().empty());
    EXPECT_EQ(g_Graphics.clearCounter, count);
    EXPECT_EQ(g_Graphics.lastClearColour, kRed);
}

TEST_F(BackendTest, ClearByQuadFillsTheViewportAndRestoresWhatItChanged) {
    GR_D3D_Clear(kRed, 0, kClearColour, 1.0f);
    GR_SetClearByQuad(true);
    GR_D3D_SetViewport(0, 0, 32, 32);
    // Taken after the viewport change and compared after the viewport is widened again, so
    // equality shows both that the quad puts the projection back and that setting a viewport does
    // not alter it.
    Matrix44 before;
    GR_D3D_GetMatrix(kMatrixProjection, &before);
    const int32_t blend = g_RenderStates.GetRenderState(kRS_BlendEnable);
    GR_D3D_Clear(kGreen, 0, kClearColour | kClearDepthStencil, 1.0f);
    GR_D3D_SetViewport(0, 0, kSize, kSize);
    PixelBlock p = Read(0, 0, kSize, kSize);
    // The quad reaches as far as the 32 x 32 viewport: (31,31) is its last pixel and (32,32) the
    // first one left red.
    EXPECT_EQ(p.At(0, 0), kGreen);
    EXPECT_EQ(p.At(31, 31), kGreen);
    EXPECT_EQ(p.At(32, 32), kRed);
    Matrix44 after;
    GR_D3D_GetMatrix(kMatrixProjection, &after);
    EXPECT_EQ(memcmp(before.m, after.m, sizeof(before.m)), 0);
    EXPECT_EQ(g_RenderStates.GetRenderState(kRS_BlendEnable), blend);
}

TEST_F(BackendTest, AQuadThatClearsDepthKeepsTheDepthTestOnSoThatDepthIsWritten) {
    GR_SetClearByQuad(true);
    GLRecorder gl;
    // GL writes no depth while the depth test is disabled. The quad therefore needs the test
    // enabled, with GL_ALWAYS so that every fragment passes whatever depth is stored.
    GR_D3D_Clear(kRed, 0, kClearColour | kClearDepthStencil, 1.0f);
    EXPECT_EQ(gl.Count("Enable", {GL_DEPTH_TEST}), 1) << gl.Text();
    EXPECT_EQ(gl.Count("DepthFunc", {GL_ALWAYS}), 1);
    EXPECT_EQ(gl.Count("DepthMask", {GL_FALSE}), 0);  // depth writes stay on
    EXPECT_EQ(gl.Count("DrawArrays", {GL_TRIANGLE_STRIP, 0, 4}), 1);
    // Empties the recording, not the screen, so that the counts below belong to the colour-only
    // clear. That one must leave depth alone: the test stays off and depth writes are masked.
    gl.Clear();
    GR_D3D_Clear(kRed, 0, kClearColour, 1.0f);
    EXPECT_EQ(gl.Count("Enable", {GL_DEPTH_TEST}), 0);
    EXPECT_EQ(gl.Count("DepthMask", {GL_FALSE}), 1);
}

TEST_F(BackendTest, SubImageWritesAreClippedToTheTexture) {
    TextureObject* t = Graphics::CreateTextureObject(8, 4, 0, kCreateRenderTarget, kFormatRGBA8);
    // 10 columns x 2 rows: column c of row r is 0xFF0000cc | r << 8.
    uint32_t source[20];
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 10; ++c) source[r * 10 + c] = 0xFF000000u | (uint32_t(r) << 8) | uint32_t(c);
    // Starting at x = -3, source columns 0 to 2 fall off the left edge and columns 3 to 9 land on
    // texture columns 0 to 6. The source still advances 10 pixels per row, so row 1, column 9
    // arrives at (6, 2) as 0xFF000109.
    GR_Texture_WriteSubImage(reinterpret_cast<const uint8_t*>(source), t, -3, 1, 10, 2);
    PixelBlock p;
    p.data = GR_Texture_ReadPixels(t, 0, 0, 8, 4);
    p.w = 8;
    ASSERT_NE(p.data, nullptr);
    EXPECT_EQ(p.At(0, 1), 0xFF000003u);  // source column 3 at texture column 0
    EXPECT_EQ(p.At(6, 2), 0xFF000109u);  // source column 9
    EXPECT_EQ(p.At(7, 1), 0u);           // beyond the 7 written columns
    EXPECT_EQ(p.At(0, 0), 0u);
    GLRecorder gl;
    // x = 8 equals the texture's width, so no column is left and no upload may be issued.
    GR_Texture_WriteSubImage(reinterpret_cast<const uint8_t*>(source), t, 8, 0, 10, 2);  // clipped away
    EXPECT_EQ(gl.Count("TexSubImage2D"), 0);
    Graphics::FreeTexture(t);
}

TEST_F(BackendTest, FramesCountAndPresent) {
    const int32_t frames = g_Graphics.frameCounter;
    EXPECT_TRUE(GR_D3D_StartFrame());
    // A repeated start succeeds without opening another frame, which is why the counter rises by
    // one and not two.
    EXPECT_TRUE(GR_D3D_StartFrame());  // already in a frame
    EXPECT_EQ(g_Graphics.frameCounter, frames + 1);
    EXPECT_FALSE(g_Graphics.frameReady);
    EXPECT_TRUE(GR_D3D_EndFrame(true));
    EXPECT_TRUE(g_Graphics.frameReady);
    EXPECT_FALSE(g_Graphics.inFrame);
}

// Inside a frame a clear of the whole target waits for the target's next use.
class HeldClearTest : public BackendTest {
protected:
    void SetUp() override {
        // The device must exist before the frame starts, because GR_D3D_StartFrame returns false
        // while graphics are not ready. TearDown goes the other way and ends the frame while the
        // device is still there.
        BackendTest::SetUp();
        GR_D3D_StartFrame();
    }
    void TearDown() override {
        GR_D3D_EndFrame(false);
        BackendTest::TearDown();
    }
    // The place of the first call of the name in the recording (-1 when none).
    static int IndexOf(const GLRecorder& gl, const std::string& name) {
        const std::vector<GLCall>& calls = gl.Calls();
        for (size_t i = 0; i < calls.size(); ++i)
            if (calls[i].name == name) return int(i);
        // -1 sorts before every real place, so a check that this call comes before another would
        // pass even if it was never recorded. The tests therefore first check that the clear is
        // there.
        return -1;
    }
};

TEST_F(HeldClearTest, WholeClearsBeforeTheTargetIsUsedJoinInOne) {
    const int32_t counted = g_Graphics.clearCounter;
    GLRecorder gl;
    // The second clear replaces the colour but carries no depth or stencil flag, so stencil value
    // 3 from the first must survive until the depth and stencil part is carried out.
    GR_D3D_Clear(kRed, 3, kClearColour | kClearDepthStencil, 1.0f);
    GR_D3D_Clear(kGreen, 0, kClearColour, 1.0f);
    EXPECT_EQ(gl.Count("Clear"), 0);
    // The counter counts requested clears, not GL calls: it has gone up by two although nothing
    // has been sent yet.
    EXPECT_EQ(g_Graphics.clearCounter, counted + 2);
    EXPECT_EQ(g_Graphics.lastClearColour, kGreen);
    PixelBlock p = Read(0, 0, kSize, kSize);
    EXPECT_EQ(p.At(0, 0), kGreen);
    EXPECT_EQ(p.At(63, 63), kGreen);
    // One clear, of the second's colour; the depth and stencil part waits
    // (through a change of target) for a draw that tests them.
    EXPECT_EQ(gl.Count("Clear"), 1) << gl.Text();
    EXPECT_EQ(gl.Count("Clear", {GL_COLOR_BUFFER_BIT}), 1);
    EXPECT_LT(IndexOf(gl, "Clear"), IndexOf(gl, "ReadPixels"));
    TextureObject* other = Graphics::CreateTextureObject(8, 8, 0, kCreateRenderTarget, kFormatRGBA8);
    ASSERT_TRUE(Graphics::PushRenderTarget());
    ASSERT_TRUE(Graphics::SetRenderTargetTexture(0, other));
    ASSERT_TRUE(Graphics::PopRenderTarget());
    // From here the recording covers a draw without the depth test. It must not trigger the
    // waiting depth and stencil clear, even after the round trip through another target.
    gl.Clear();
    GR_Draw_SetColour(0xFFFFFF);
    GR_Draw_Rectangle(false, 40, 40, 50, 50);
    // Rectangles are batched, so without a flush the draw, and any clear it brings about, might
    // not be in the recording yet.
    GR_Batch_Flush();
    EXPECT_EQ(gl.Count("Clear"), 0) << gl.Text();
    gl.Clear();
    g_RenderStates.SetRenderState(kRS_ZTestEnable, 1);
    GR_Draw_Rectangle(false, 40, 40, 50, 50);
    GR_Batch_Flush();
    EXPECT_EQ(gl.Count("Clear", {GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT}), 1) << gl.Text();
    EXPECT_EQ(gl.Count("ClearStencil", {3}), 1);
    EXPECT_LT(IndexOf(gl, "Clear"), IndexOf(gl, "DrawArrays"));  // the draw that tests depth comes after
    g_RenderStates.SetRenderState(kRS_ZTestEnable, 0);
    GR_Batch_Flush();
    Graphics::FreeTexture(other);
}

// Whatever uses the target next finds the clear done before it.
TEST_F(HeldClearTest, EveryUseOfTheTargetComesAfterTheClear) {
    TextureObject* texture = Graphics::CreateTextureObject(8, 8, 0, kCreateRenderTarget, kFormatRGBA8);
    const uint32_t white[4] = {kWhite, kWhite, kWhite, kWhite};
    const struct {
        const char* what;
        const char* call;
        void (*use)(TextureObject*, const uint32_t*);
    } cases[] = {
        {"a draw", "DrawArrays",
         [](TextureObject*, const uint32_t*) {
             GR_Draw_SetColour(0xFFFFFF);
             GR_Draw_Rectangle(false, 40, 40, 50, 50);
             GR_Batch_Flush();
         }},
        {"a read", "ReadPixels", [](TextureObject*, const uint32_t*) { Read(0, 0, 1, 1); }},
        {"another target", "BindFramebuffer",
         [](TextureObject* t, const uint32_t*) {
             Graphics::PushRenderTarget();
             Graphics::SetRenderTargetTexture(0, t);
             Graphics::PopRenderTarget();
         }},
        {"a texture write", "TexSubImage2D",
         [](TextureObject* t, const uint32_t* pixels) {
             // The texture written is not the current target, yet the waiting clear must still go
             // out before the upload. The four white words are the 2 x 2 block.
             GR_Texture_WriteSubImage(reinterpret_cast<const uint8_t*>(pixels), t, 0, 0, 2, 2);
         }},
        {"a scissored clear", "ClearColor",
         [](TextureObject*, const uint32_t*) {
             // A 4 x 4 viewport makes the white clear partial, so it cannot replace the waiting
             // red one, which has to be carried out first. It starts at 40, away from the pixel
             // (1, 1) checked later.
             GR_D3D_SetViewport(40, 40, 4, 4);
             GR_D3D_Clear(kWhite, 0, kClearColour, 1.0f);
             GR_D3D_SetViewport(0, 0, kSize, kSize);
         }},
        {"the frame's end", "Flush",
         [](TextureObject*, const uint32_t*) {
             GR_D3D_EndFrame(true);
             // Opens a new frame at once, since the read that follows and TearDown expect to run
             // inside one.
             GR_D3D_StartFrame();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GLRecorder gl;
        GR_D3D_Clear(kRed, 0, kClearColour, 1.0f);
        c.use(texture, white);
        const int clear = IndexOf(gl, "Clear");
        ASSERT_GE(clear, 0) << gl.Text();
        // The clear's own colour comes before it; the use's call after it.
        const std::vector<GLCall>& calls = gl.Calls();
        bool after = false;
        // Searches past the clear only. The same call may also have been made earlier, and
        // IndexOf, which gives the first place, would then report the wrong one.
        for (size_t i = size_t(clear) + 1; i < calls.size(); ++i) after = after || calls[i].name == c.call;
        EXPECT_TRUE(after) << gl.Text();
        PixelBlock p = Read(0, 0, kSize, kSize);
        EXPECT_EQ(p.At(1, 1), kRed);
    }
    Graphics::FreeTexture(texture);
}

// A clear carried out later changes nothing that the draws after it set:
// the write masks and the scissor test are as they were.
TEST_F(HeldClearTest, TheClearLeavesTheWriteMasksAndScissorAsTheyWere) {
    g_RenderStates.SetRenderState(kRS_ColourWriteEnable, 1);
    g_RenderStates.SetRenderState(kRS_ZWriteEnable, 0);
    g_RenderStates.SetRenderState(kRS_StencilWriteMask, 7);
    // Sends the masks to GL before the clear is asked for. GL clears obey the write masks, so the
    // delayed clear has to lift them to reach every channel and then put them back.
    g_RenderStates.Flush();
    GR_D3D_Clear(kBlue, 0, kClearColour | kClearDepthStencil, 1.0f);
    g_RenderStates.SetRenderState(kRS_ZTestEnable, 1);
    g_RenderStates.Flush();
    GLRecorder gl;
    GR_D3D_ResolveClearForDraw();  // as before a draw that tests depth: both parts
    EXPECT_EQ(gl.Count("Clear", {GL_COLOR_BUFFER_BIT}), 1) << gl.Text();
    EXPECT_EQ(gl.Count("Clear", {GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT}), 1);
    PixelBlock p = Read(0, 0, kSize, kSize);
    EXPECT_EQ(p.At(5, 5), kBlue);  // every channel cleared, whatever the mask
    // These start out opposite to the expected masks, apart from red, so a query that wrote
    // nothing could not pass for a restored mask.
    GLboolean colour[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE}, depth = GL_TRUE;
    GLint stencil = 0;
    g_GL.GetBooleanv(GL_COLOR_WRITEMASK, colour);
    g_GL.GetBooleanv(GL_DEPTH_WRITEMASK, &depth);
    g_GL.GetIntegerv(GL_STENCIL_WRITEMASK, &stencil);
    EXPECT_EQ(colour[0], GL_TRUE);
    EXPECT_EQ(colour[1] | colour[2] | colour[3], GL_FALSE);
    EXPECT_EQ(depth, GL_FALSE);
    EXPECT_EQ(stencil, 7);
    EXPECT_TRUE(g_GL.IsEnabled(GL_SCISSOR_TEST));
    g_RenderStates.Reset();
    GR_D3D_InitRenderStates();
}

// A target freed while its clear waits takes the clear with it.
TEST_F(HeldClearTest, AFreedTargetTakesItsClearWithIt) {
    TextureObject* texture = Graphics::CreateTextureObject(8, 8, 0, kCreateRenderTarget, kFormatRGBA8);
    ASSERT_TRUE(Graphics::PushRenderTarget());
    ASSERT_TRUE(Graphics::SetRenderTargetTexture(0, texture));
    // The viewport must match the 8 x 8 target for the clear to count as a whole one and be held
    // back; a partial clear would go out at once and leave nothing waiting.
    GR_D3D_SetViewport(0, 0, 8, 8);
    GR_D3D_Clear(kRed, 0, kClearColour, 1.0f);
    GLRecorder gl;
    // Freed while it is still the current target and before the pop, so neither the free nor the
    // change back to the screen may carry out the waiting clear.
    Graphics::FreeTexture(texture);
    ASSERT_TRUE(Graphics::PopRenderTarget());
    GR_D3D_SetViewport(0, 0, kSize, kSize);
    EXPECT_EQ(gl.Count("Clear"), 0) << gl.Text();
    EXPECT_EQ(g_GL.GetError(), GLenum(GL_NO_ERROR));
}

// An opaque fill of the whole view may be a clear only where nothing between
// the fragment and the pixel could make the two differ.
TEST_F(BackendTest, AnOpaqueFillIsAClearOnlyWhereNothingCouldTellThemApart) {
    const struct {
        const char* what;
        // Alpha is the top byte. 0xFE is 254 of 255, so blending would let a trace of the old
        // pixel through, where 0xFF covers it completely.
        uint32_t colour;
        void (*set)();
        bool clear;
    } cases[] = {
        {"the usual states", 0xFF102030, [] {}, true},
        {"blending off", 0xFF102030, [] { g_RenderStates.SetRenderState(kRS_BlendEnable, 0); }, true},
        {"not quite opaque", 0xFE102030, [] {}, false},
        {"an additive blend", 0xFF102030,
         [] {
             g_RenderStates.SetRenderState(kRS_SrcBlend, 2);
             g_RenderStates.SetRenderState(kRS_DestBlend, 2);
         },
         false},
        {"the depth test", 0xFF102030, [] { g_RenderStates.SetRenderState(kRS_ZTestEnable, 1); }, false},
        {"a colour write mask", 0xFF102030, [] { g_RenderStates.SetRenderState(kRS_ColourWriteEnable, 7); }, false},
        {"a smaller viewport", 0xFF102030, [] { GR_D3D_SetViewport(0, 0, kSize, kSize / 2); }, false},
        {"a smaller scissor", 0xFF102030, [] { GR_D3D_SetScissor(4, 4, 8, 8); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.set();
        EXPECT_EQ(GR_D3D_OpaqueFillIsClear(c.colour), c.clear);
        // Brings back the usual states and the whole viewport, so that what one case sets cannot
        // decide the answer for the next.
        g_RenderStates.Reset();
        GR_D3D_InitRenderStates();
        GR_D3D_SetViewport(0, 0, kSize, kSize);
    }
}

int32_t PackedColour(RValue* out, const uint8_t* pixel, int32_t format) {
    // -1 reports a format this conversion does not handle. For RGBA8 the packed word becomes a
    // real without loss, since a double holds any 32-bit integer exactly.
    if (format != kFormatRGBA8) return -1;
    *out = RValue_MakeReal(double(TestGraphics_Pixel(pixel, 1, 0, 0)));
    return 1;
}

TEST_F(BackendTest, GetPixelReadsOnePixelThroughTheFormatsConversion) {
    GR_D3D_Clear(kBlue, 0, kClearColour, 1.0f);
    RValue value;
    EXPECT_FALSE(GR_D3D_GetPixel(3, 3, &value));  // no conversion installed yet
    EXPECT_EQ(value.real, 0.0);
    GR_SetPixelToValue(PackedColour);
    EXPECT_TRUE(GR_D3D_GetPixel(3, 3, &value));
    EXPECT_EQ(value.real, double(kBlue));
    // Taken out again because the conversion is not tied to an object of the test, and the first
    // check above relies on none being installed.
    GR_SetPixelToValue(nullptr);
}

TEST_F(BackendTest, DeviceInfoNamesTheDriver) {
    CDS_Map map;
    GR_D3D_FillDeviceInfo(&map);
    // The key is a temporary string value needed just for the lookup and freed straight after. The
    // entry returned is not a copy but belongs to the map, so it must not be used after the map is
    // gone.
    auto find = [&map](const char* key) {
        RValue name = Test_String(key);
        DsMapEntry* entry = map.Find(&name);
        RValue_Free(&name);
        return entry;
    };
    for (const char* key : {"GL_VERSION", "GL_VENDOR", "GL_RENDERER", "GL_EXTENSIONS", "GL_SHADING_LANGUAGE_VERSION"}) {
        DsMapEntry* entry = find(key);
        ASSERT_NE(entry, nullptr) << key;
        EXPECT_EQ(entry->value.kind & 0xFFFFFF, 1u) << key;  // a string
    }
    DsMapEntry* size = find("GL_MAX_TEXTURE_SIZE");
    ASSERT_NE(size, nullptr);
    EXPECT_GE(size->value.real, 2048.0);
}

TEST(BackendStart, ARequestLargerThanTheDisplayUsesTheDisplaySize) {
    ASSERT_TRUE(TestGraphics_Start(64, 32));
    // The display is 64 x 32, so a request for 200 x 100 succeeds but gives a render size of 64 x
    // 32. With no fixture here, the test starts and stops the device itself.
    EXPECT_TRUE(GR_D3D_InitScreen(nullptr, 200, 100, 0));
    int32_t w = 0, h = 0;
    GR_D3D_GetRenderSize(&w, &h);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 32);
    TestGraphics_Stop();
}

TEST(BackendStart, NothingTouchesGLBeforeGraphicsAreReady) {
    // No device is started, so the recorder runs in its stub mode. Any GL call that gets past the
    // check for readiness would show up in its list.
    GLRecorder gl(GLRecorder::Mode::Stub);
    GR_D3D_Clear(kRed, 0, kClearColour, 1.0f);
    GR_D3D_SetViewport(0, 0, 4, 4);
    GR_D3D_SetScissor(0, 0, 4, 4);
    EXPECT_EQ(GR_D3D_ReadPixels(0, 0, 2, 2, nullptr), nullptr);
    EXPECT_FALSE(GR_D3D_StartFrame());
    EXPECT_TRUE(gl.Calls().empty()) << gl.Text();
}

// Start-up and teardown many times over: every device, context, texture and
// framebuffer is given back (the sanitiser's leak check sees the rest).
TEST(BackendStart, HundredStartsAndTeardowns) {
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(TestGraphics_Start(64, 64)) << i;
        GR_D3D_StartFrame();
        GR_D3D_Clear(kRed, 0, kClearColour | kClearDepthStencil, 1.0f);
        // The depth flag adds a depth buffer to the colour texture, so each round has both to give
        // back.
        TextureObject* t = Graphics::CreateTextureObject(16, 16, 0, kCreateRenderTarget | kCreateDepth, kFormatRGBA8);
        Graphics::SetTexture(0, nullptr);
        GR_D3D_EndFrame(true);
        Graphics::FreeTexture(t);
        TestGraphics_Stop();
    }
    // An empty texture list after the last stop shows that no round left a texture registered.
    EXPECT_EQ(Graphics::FirstTexture(), nullptr);
}

}  // namespace
