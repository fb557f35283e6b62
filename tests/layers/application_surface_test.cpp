// The application surface and GUI space on the headless device: where the
// surface lands in the window (letterbox bands), its upkeep across resize
// requests and being turned off and on, the sizing at room start, the port
// scale of two side-by-side views, and the GUI matrices for a set GUI size,
// the surface's own size behind a letterbox and a maximised GUI.
#include <gtest/gtest.h>

#include <vector>

#include "core/memory_manager.h"
#include "draw/camera_manager.h"
#include "draw/surfaces.h"
#include "graphics/graphics_backend.h"
#include "graphics/matrix_set.h"
#include "graphics/texture_table.h"
#include "layers/application_surface.h"
#include "layers/gui_space.h"
#include "layers/room_draw.h"
#include "support/gl_recorder.h"
#include "support/graphics_device.h"
#include "vm/builtin_variables_services.h"
#include "world/room.h"

namespace {

TEST(AppSurfacePlace, KeepsTheAspectWithBandsOrFillsTheWindow) {
    const struct {
        float sw, sh, w, h;
        bool keep;
        AppSurfacePlacement expected;
    } cases[] = {
        {640, 480, 1280, 720, true, {160, 0, 960, 720}},   // bands at the sides
        {640, 360, 1280, 960, true, {0, 120, 1280, 720}},  // bands above and below
        {640, 360, 1280, 720, true, {0, 0, 1280, 720}},    // same aspect: no band
        {640, 480, 1280, 720, false, {0, 0, 1280, 720}},   // stretched
    };
    for (const auto& c : cases) {
        const AppSurfacePlacement p = AppSurface_Place(c.sw, c.sh, c.w, c.h, c.keep);
        EXPECT_EQ(p.left, c.expected.left) << c.sw << "x" << c.sh << " in " << c.w << "x" << c.h;
        EXPECT_EQ(p.top, c.expected.top);
        EXPECT_EQ(p.width, c.expected.width);
        EXPECT_EQ(p.height, c.expected.height);
    }
}

class AppSurfaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(TestGraphics_Start(1280, 720)) << "no OpenGL ES device";
        CameraManager_Clear();
        CameraManager_CreateDefaultCamera();
        GR_Texture_ResetTable();
        AppSurface_Reset(640, 480);
        Gui_Reset();
        g_Graphics.keepAspectRatio = 0;
    }
    void TearDown() override {
        g_RunRoom = nullptr;
        GR_Surface_FreeAll();
        AppSurface_Reset(0, 0);
        Gui_Reset();
        GR_Texture_FreeAll();
        CameraManager_Clear();
        TestGraphics_Stop();
    }
};

TEST_F(AppSurfaceTest, UpkeepCreatesResizesFreesAndRestoresTheSurface) {
    AppSurface_Upkeep();
    const int32_t id = g_AppSurface.id;
    ASSERT_GE(id, 0);
    EXPECT_EQ(GR_Surface_ApplicationSurface(), id);
    EXPECT_EQ(g_EngineDisplay.applicationSurface, id);
    EXPECT_EQ(GR_Surface_Get(id)->width, 640);
    EXPECT_EQ(GR_Surface_Get(id)->height, 480);

    // surface_resize on the application surface waits for the next pass.
    GR_Surface_RequestApplicationResize(320, 200);
    EXPECT_EQ(GR_Surface_Get(id)->width, 640);
    AppSurface_Upkeep();
    EXPECT_EQ(g_AppSurface.id, id);
    EXPECT_EQ(GR_Surface_Get(id)->width, 320);
    EXPECT_EQ(g_AppSurface.height, 200);

    // Off from the next pass: freed, and the display's size.
    AppSurface_Enable(false);
    EXPECT_TRUE(GR_Surface_Exists(id));
    AppSurface_Upkeep();
    EXPECT_FALSE(GR_Surface_Exists(id));
    EXPECT_EQ(g_AppSurface.id, kNoApplicationSurface);
    EXPECT_EQ(AppSurface_ActiveId(), -1);
    EXPECT_EQ(g_AppSurface.width, 1280);
    EXPECT_EQ(g_AppSurface.height, 720);

    // Back on at the size it had when it was turned off.
    AppSurface_Enable(true);
    AppSurface_Upkeep();
    ASSERT_GE(AppSurface_ActiveId(), 0);
    EXPECT_EQ(GR_Surface_Get(g_AppSurface.id)->width, 320);
    EXPECT_EQ(GR_Surface_Get(g_AppSurface.id)->height, 200);
}

// The window cleared, then the surface copied onto it, as the draw pass does
// after the views. A surface filling the window is blitted over every pixel,
// so the clear's colour is never drawn (and its depth and stencil part waits
// for a draw that tests them); a letterboxed one leaves bands in its colour.
TEST_F(AppSurfaceTest, ACopyOverTheWholeWindowTakesThePlaceOfTheClearBeforeIt) {
    constexpr uint32_t kRed = 0xFF0000FF, kGreen = 0xFF00FF00;
    const struct {
        const char* what;
        int32_t width;
        bool keepAspect;
        int colourClears;
        uint32_t atCorner;
    } cases[] = {
        {"fills the window", 1280, false, 0, kGreen},
        {"letterboxed", 640, true, 1, kRed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AppSurface_Reset(c.width, 720);
        AppSurface_Upkeep();
        const int32_t id = g_AppSurface.id;
        ASSERT_GE(id, 0);
        ASSERT_TRUE(GR_Surface_SetTarget(0, id));
        GR_D3D_Clear(kGreen, 0, kClearColour, 1.0f);
        ASSERT_TRUE(GR_Surface_PopTarget());
        GR_D3D_SetViewport(0, 0, 1280, 720);
        GR_D3D_SetViewArea(0, 0, 1280, 720, 0);
        // The first copy of a run finds out whether the device blits at all.
        for (int frame = 0; frame < 2; ++frame) {
            GR_D3D_StartFrame();
            GLRecorder gl;
            GR_D3D_Clear(kRed, 0, kClearColour | kClearDepthStencil, 1.0f);
            AppSurface_DrawToWindow(id, 0, 0, 1280, 720, c.keepAspect, true);
            GR_D3D_EndFrame(true);
            if (frame == 0) continue;
            EXPECT_EQ(gl.Count("Clear"), c.colourClears) << gl.Text();
            EXPECT_EQ(gl.Count("Clear", {GL_COLOR_BUFFER_BIT}), c.colourClears);
        }
        uint8_t* corner = GR_D3D_ReadPixels(0, 0, 1, 1, nullptr);
        uint8_t* middle = GR_D3D_ReadPixels(640, 360, 1, 1, nullptr);
        ASSERT_TRUE(corner && middle);
        EXPECT_EQ(TestGraphics_Pixel(corner, 1, 0, 0), c.atCorner);
        EXPECT_EQ(TestGraphics_Pixel(middle, 1, 0, 0), kGreen);
        MemoryManager::Free(corner);
        MemoryManager::Free(middle);
        GR_Surface_Free(id, true);
    }
}

// The copy of a surface as large as the window, however the device carries it
// out: the surface's top row lands on the window's top row and every byte of
// every pixel (alpha too) is as it was; a scissor over part of the window
// limits the copy to it and leaves the clear's colour around it.
TEST_F(AppSurfaceTest, ACopyOverTheWholeWindowKeepsEveryPixelTheRightWayUp) {
    constexpr int32_t W = 1280, H = 720;
    constexpr uint32_t kRed = 0xFF0000FF;
    std::vector<uint8_t> pattern(size_t(W) * H * 4);
    for (int32_t y = 0; y < H; ++y) {
        for (int32_t x = 0; x < W; ++x) {
            uint8_t* p = &pattern[(size_t(y) * W + x) * 4];
            p[0] = uint8_t(x);
            p[1] = uint8_t(y);
            p[2] = uint8_t((x >> 8) | (y >> 8) << 4);
            p[3] = uint8_t(x * 7 + y * 3);
        }
    }
    const struct {
        const char* what;
        int32_t scissor[4];  // none when its width is 0
    } cases[] = {{"the whole window", {0, 0, 0, 0}}, {"under a scissor", {100, 50, 200, 100}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AppSurface_Reset(W, H);
        AppSurface_Upkeep();
        const int32_t id = g_AppSurface.id;
        ASSERT_GE(id, 0);
        TextureObject* texture = GR_Texture_GetObject(GR_Surface_Get(id)->texture);
        ASSERT_NE(texture, nullptr);
        GR_Texture_WriteSubImage(pattern.data(), texture, 0, 0, W, H);
        GR_D3D_SetViewport(0, 0, W, H);
        GR_D3D_SetViewArea(0, 0, W, H, 0);
        // The first copy of a run finds out whether the device blits at all.
        for (int frame = 0; frame < 2; ++frame) {
            GR_D3D_StartFrame();
            GLRecorder gl;
            GR_D3D_Clear(kRed, 0, kClearColour, 1.0f);
            if (c.scissor[2]) GR_D3D_SetScissor(c.scissor[0], c.scissor[1], c.scissor[2], c.scissor[3]);
            AppSurface_DrawToWindow(id, 0, 0, W, H, false, true);
            GR_D3D_SetViewport(0, 0, W, H);
            GR_D3D_EndFrame(true);
            // A software rasteriser turns the rows over in memory where the
            // copy reaches every pixel, and blits only under the scissor.
            if (frame == 1 && GR_Caps().softwareRasteriser) {
                EXPECT_EQ(gl.Count("BlitFramebuffer"), c.scissor[2] ? 1 : 0) << gl.Text();
                EXPECT_EQ(gl.Count("TexSubImage2D"), c.scissor[2] ? 0 : 1);
                EXPECT_EQ(gl.Count("Clear", {GL_COLOR_BUFFER_BIT}), c.scissor[2] ? 1 : 0);
            }
        }
        uint8_t* window = GR_D3D_ReadPixels(0, 0, W, H, nullptr);  // top row first
        ASSERT_NE(window, nullptr);
        int wrong = 0;
        for (int32_t y = 0; y < H; ++y) {
            for (int32_t x = 0; x < W; ++x) {
                const bool inside = !c.scissor[2] || (x >= c.scissor[0] && x < c.scissor[0] + c.scissor[2] &&
                                                      y >= c.scissor[1] && y < c.scissor[1] + c.scissor[3]);
                const uint32_t expected = inside ? TestGraphics_Pixel(pattern.data(), W, x, y) : kRed;
                const uint32_t seen = TestGraphics_Pixel(window, W, x, y);
                if (seen != expected && ++wrong <= 3)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << seen << " instead of " << expected;
            }
        }
        EXPECT_EQ(wrong, 0);
        MemoryManager::Free(window);
        GR_Surface_Free(id, true);
    }
}

TEST_F(AppSurfaceTest, RoomStartSizesTheSurfaceToTheVisiblePortsOrTheRoom) {
    CRoom room;
    g_RunRoom = &room;
    room.fields.viewsEnabled = true;
    for (int32_t v : {0, 3}) {
        room.fields.views[v].visible = 1;
        room.fields.views[v].wport = room.fields.views[v].hport = 4;
    }
    room.fields.views[5].wport = room.fields.views[5].hport = 100;  // not visible
    Room_SizeApplicationSurface();
    EXPECT_EQ(g_AppSurface.width, 8);
    EXPECT_EQ(g_AppSurface.height, 8);
    int32_t w = 0, h = 0;
    GR_D3D_GetRenderSize(&w, &h);
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 8);
    AppSurface_Upkeep();
    EXPECT_EQ(GR_Surface_Get(g_AppSurface.id)->width, 8);

    // Views off: the room, within the display; the surface follows at the next pass.
    room.fields.viewsEnabled = false;
    room.fields.width = 2000;
    room.fields.height = 300;
    Room_SizeApplicationSurface();
    AppSurface_Upkeep();
    EXPECT_EQ(GR_Surface_Get(g_AppSurface.id)->width, 1280);
    EXPECT_EQ(GR_Surface_Get(g_AppSurface.id)->height, 300);
}

std::vector<float> s_recorded;

TEST_F(AppSurfaceTest, TwoSideBySidePortsAreStretchedOverTheSurface) {
    CRoom room;
    g_RunRoom = &room;
    room.fields.viewsEnabled = true;
    for (int32_t v : {0, 1}) {
        RoomViewSlot& view = room.fields.views[v];
        view.visible = 1;
        view.cameraId = -1;
        view.surfaceId = -1;
        view.xport = 320 * v;
        view.wport = 320;
        view.hport = 240;
        view.xview = 100.0f * float(v);
    }
    g_AppSurface.width = 1280;
    g_AppSurface.height = 480;
    s_recorded.clear();
    RoomDraw_SetShellServices({nullptr, nullptr,
                               [](int32_t slot, int32_t, int32_t, float portX, float, float, float, float viewX, float,
                                  float, float, float) {
                                   s_recorded.insert(s_recorded.end(), {float(slot), portX, viewX});
                               },
                               nullptr});
    Room_UpdateViewPorts();
    RoomDraw_SetShellServices({});
    float sx = 0, sy = 0;
    Room_PortScale(&sx, &sy);
    EXPECT_EQ(sx, 2.0f);
    EXPECT_EQ(sy, 2.0f);
    EXPECT_EQ(s_recorded, (std::vector<float>{0, 0, 0, 1, 320, 100}));
}

TEST_F(AppSurfaceTest, GuiSpaceScalesTheGuiOverTheSurfacesScreenRectangle) {
    // 640 x 360 on 1280 x 720 without a letterbox.
    g_Gui.width = 640;
    g_Gui.height = 360;
    GuiMatrices g = GR_ComputeGUIMatrices();
    EXPECT_EQ(g.xScale, 2.0f);
    EXPECT_EQ(g.yScale, 2.0f);
    GR_BeginGUI();
    EXPECT_EQ(g_MatrixSet.clip.x1, 0);
    EXPECT_EQ(g_MatrixSet.clip.y1, 0);
    EXPECT_EQ(g_MatrixSet.clip.x2, 640);
    EXPECT_EQ(g_MatrixSet.clip.y2, 360);
    // The window's centre is the GUI's centre.
    EXPECT_EQ(g_WindowToGUIMatrix.m[12] + 640 * g_WindowToGUIMatrix.m[0], 320);
    EXPECT_EQ(g_WindowToGUIMatrix.m[13] + 360 * g_WindowToGUIMatrix.m[5], 180);

    // No size set: the surface's own 640 x 480 over its letterboxed 960 x 720.
    g_Gui = GuiSettings{};
    g_Graphics.keepAspectRatio = 1;
    AppSurface_Upkeep();
    g = GR_ComputeGUIMatrices();
    EXPECT_EQ(g.xScale, 1.5f);
    EXPECT_EQ(g.yScale, 1.5f);
    EXPECT_EQ(g.xOffset, -480.0f);
    // GUI (0, 0) lands at the left band's edge: 640 + (-480) = 160.
    EXPECT_EQ(g.view.m[12] + 640, 160);

    // Maximised without offsets: GUI (0, 0) is the window's top-left corner.
    g_Gui.maximise = true;
    g_Gui.xScale = 3;
    g_Gui.yScale = 3;
    g = GR_ComputeGUIMatrices();
    EXPECT_EQ(g.xOffset, -640.0f);
    EXPECT_EQ(g.yOffset, -360.0f);
    EXPECT_EQ(g.windowToGui.m[12], 0);
    EXPECT_EQ(g.windowToGui.m[13], 0);
    EXPECT_EQ(g.windowToGui.m[12] + 300 * g.windowToGui.m[0], 100);
}

}  // namespace
