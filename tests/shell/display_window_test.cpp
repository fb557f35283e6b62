// The window's letterbox rectangle, the GUI size settings and the launch
// image's quad in its three fill modes.
#include <gtest/gtest.h>

#include "shell/display_window.h"
#include "shell/launch_image.h"

namespace {
TEST(AppSurfaceRect, LetterboxesOnlyWhenTheAspectIsKeptAndTheSurfaceIsInUse) {
    struct Case {
        bool keep, inUse;
        int32_t w, h, aw, ah;
        // These are the left, top, right and bottom edges, not a position and a size. A 1000x768
        // window showing 640x480 gets a picture 1000 * 480 / 640 = 750 high; the 18 spare rows
        // split evenly, so it spans 9 to 759.
        int32_t rect[4];
    };
    const Case cases[] = {
        {true, true, 1024, 768, 640, 480, {0, 0, 1024, 768}},   // same aspect: no bars
        {true, true, 1000, 768, 640, 480, {0, 9, 1000, 759}},   // bars above and below
        {true, true, 1280, 480, 640, 480, {320, 0, 960, 480}},  // bars left and right
        {false, true, 1000, 768, 640, 480, {0, 0, 1000, 768}},
        {true, false, 1000, 768, 640, 480, {0, 0, 1000, 768}},
        {true, true, 1000, 768, 0, 480, {0, 0, 1000, 768}},  // an empty surface divides by nothing
        {true, true, 0, 0, 640, 480, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // Left uninitialised, so the call has to write all four edges even when it adds no bars.
        int32_t out[4];
        AppSurface_ScreenRect(c.keep, c.inUse, c.w, c.h, c.aw, c.ah, out);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], c.rect[i]) << c.w << "x" << c.h << " [" << i << "]";
    }
}

TEST(GuiSize, FollowsTheWindowUnlessSetAndDividesByTheScaleOrOne) {
    Window_Reset();
    Window_SetSize(800, 600);
    EXPECT_EQ(Gui_Width(), 800);
    EXPECT_EQ(Gui_Height(), 600);
    const double twoMinusOnes[2] = {-1, -1};
    Gui_SetMaximise(2, twoMinusOnes);
    EXPECT_FLOAT_EQ(g_Gui.xScale, 1.0f);
    EXPECT_FLOAT_EQ(g_Gui.yScale, 1.0f);
    // The order is x scale, y scale, x offset, y offset: 800 / 2 = 400 and 600 / 4 = 150.
    const double four[4] = {2, 4, 10, 20};
    Gui_SetMaximise(4, four);
    EXPECT_EQ(Gui_Width(), 400);
    EXPECT_EQ(Gui_Height(), 150);
    EXPECT_FLOAT_EQ(g_Gui.xOffset, 10);
    EXPECT_FLOAT_EQ(g_Gui.yOffset, 20);
    // With the fourth value left out, the y offset goes back to kGuiNoOffset instead of keeping
    // the 20 set above.
    const double three[3] = {0, 3, 5};
    Gui_SetMaximise(3, three);
    EXPECT_EQ(Gui_Width(), 800);  // a scale of 0 divides by 1
    EXPECT_FLOAT_EQ(g_Gui.yOffset, kGuiNoOffset);
    // The missing y scale returns to 1 rather than staying at 3, so the height is 600 again, not
    // 200.
    const double one[1] = {4};
    Gui_SetMaximise(1, one);
    EXPECT_EQ(Gui_Width(), 200);
    EXPECT_EQ(Gui_Height(), 600);
    Window_Reset();
}

TEST(WindowState, ColourKeepsItsAlphaByteAndTheCaptionIsACopy) {
    Window_Reset();
    EXPECT_EQ(Window_GetCaption(), nullptr);
    Window_SetColour(255);
    EXPECT_EQ(g_Window.colour, 0xFF0000FFu);
    EXPECT_EQ(Window_GetColour(), 255u);
    // A writable array, so that changing it after the call would show up as "Xitle" if only the
    // pointer were kept.
    char text[] = "Title";
    Window_SetCaption(text);
    text[0] = 'X';
    EXPECT_STREQ(Window_GetCaption(), "Title");
    // A null caption reads back as an empty string, unlike the null returned before any caption
    // was set.
    Window_SetCaption(nullptr);
    EXPECT_STREQ(Window_GetCaption(), "");
    Window_Reset();
}

TEST(LaunchImageQuad, FitCoverAndStretchKeepOrIgnoreTheImageAspect) {
    struct Case {
        int32_t fill, w, h, sw, sh;
        // Extents are relative to the screen, 1 filling that axis. A 200x100 image on a square
        // screen has twice its aspect, so fit halves hy and cover doubles hx.
        float hx, hy;
    };
    const Case cases[] = {
        {1, 200, 100, 100, 100, 1.0f, 0.5f},  // fit, wider image: bars above and below
        {0, 200, 100, 100, 100, 2.0f, 1.0f},  // cover, wider image: overflows left and right
        {5, 200, 100, 100, 100, 2.0f, 1.0f},  // any other mode covers
        {1, 100, 200, 100, 100, 0.5f, 1.0f},
        {0, 100, 200, 100, 100, 1.0f, 2.0f},
        {2, 100, 200, 100, 100, 1.0f, 1.0f},
        {1, 100, 100, 200, 100, 0.5f, 1.0f},
    };
    for (const Case& c : cases) {
        float hx = 0, hy = 0;
        Splash_QuadExtent(c.fill, c.w, c.h, c.sw, c.sh, &hx, &hy);
        EXPECT_FLOAT_EQ(hx, c.hx) << c.fill << " " << c.w << "x" << c.h;
        EXPECT_FLOAT_EQ(hy, c.hy) << c.fill << " " << c.w << "x" << c.h;
    }
}
}  // namespace
