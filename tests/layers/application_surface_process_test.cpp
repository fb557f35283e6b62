// The runner drawing through the application surface, headless, written by
// -screenshot and read back by PIL (tools/read_png_pixels.py) and against
// golden PNGs:
//  - a 640 x 480 room in a 1280 x 720 window that keeps its aspect ratio is
//    shown 960 x 720 between 160-pixel bands of the window colour; an
//    instance drawing in the GUI pass lands in GUI space over the surface,
//    also after it set a surface as the target and reset it;
//    Post-Draw draws on the window after its deferred clear; with Pre-Draw
//    instances the window is cleared once, right before the first of them,
//    and never again that frame;
//  - two 320 x 240 ports with the surface resized to 1280 x 480 by the game
//    are drawn at port scale (2, 2) into (0, 0, 640, 480) and
//    (640, 0, 640, 480); the cursor sprite is drawn last, at the mouse;
//  - a surface that fills the window pixel for pixel is copied upright and
//    exactly, also where a Post-Draw event leaves a world matrix or a colour
//    mask behind that the copy must honour as a drawn quad would.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/graphics_device.h"
#include "support/runner_process.h"
#include "support/test_env.h"

namespace {

std::string AppSurfaceCall(const std::string& name, const std::vector<double>& args, bool print = false) {
    return RunnerProcess_CallLines(name, args, print);
}

std::string Rectangle(const std::string& name, uint32_t colour, double x1, double y1, double x2, double y2) {
    return "code " + name + "\n" + AppSurfaceCall("draw_set_colour", {double(colour)}) +
           AppSurfaceCall("draw_rectangle", {x1, y1, x2, y2, 0}) + "asm exit.i\n";
}

constexpr uint32_t kRed = 0xFF0000FF, kGreen = 0xFF00FF00, kYellow = 0xFF00FFFF, kWhite = 0xFFFFFFFF,
                   kMagenta = 0xFFFF00FF, kRoom = 0xFF204080, kSpriteRed = 0xFF2828E6;

TEST(AppSurfaceProcess, AKeptAspectLetterboxesTheRoomAndTheGuiFollowsIt) {
    const struct {
        const char* what;
        std::string extra;
        uint32_t atPreDraw[2];
    } cases[] = {
        {"deferred clear", "", {kRed, kRed}},
        {"one Pre-Draw clear",
         Rectangle("ev_pre1", 0x00FF00, 10, 10, 50, 50) + Rectangle("ev_pre2", 0x00FFFF, 60, 10, 100, 50) +
             "object obj_pre1\nobject obj_pre2\nevent obj_pre1 draw 76 ev_pre1\nevent obj_pre2 draw 76 ev_pre2\n"
             "instance rm_main obj_pre1 0 0 100003\ninstance rm_main obj_pre2 0 0 100004\n",
         {kGreen, kYellow}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = Test_MakeTempDir("app_surface_letterbox");
        const std::string description =
            "header name=\"Letterbox\" width=1280 height=720 flags=0x10 rooms=0\n"
            "texture width=64 height=64 file=" +
            Test_DataPath("textures/page.png") + "\n" +
            "tpag 0 x=2 y=2 w=28 h=28 tw=28 th=28 bw=28 bh=28\n"
            "sprite spr_red width=28 height=28 x_origin=14 y_origin=14 frames=0\n"
            "code rm_code\n" +
            AppSurfaceCall("window_set_colour", {0x0000FF}) + AppSurfaceCall("application_get_position", {}, true) +
            AppSurfaceCall("application_surface_is_enabled", {}, true) + "asm exit.i\n" +
            // A surface set and reset in Draw GUI: the GUI space comes back with the emptied stack.
            "code ev_gui\nasm push.d 8\nasm conv.d.v\nasm push.d 8\nasm conv.d.v\nasm call.i call:surface_create 2\n"
            "asm call.i call:surface_set_target 1\nasm popnull.v\n" +
            AppSurfaceCall("surface_reset_target", {}) + AppSurfaceCall("draw_set_colour", {0xFFFFFF}) +
            AppSurfaceCall("draw_rectangle", {0, 0, 31, 31, 0}) + "asm exit.i\n" +
            Rectangle("ev_post", 0xFF00FF, 1200, 600, 1260, 700) +
            "object obj_gui\nevent obj_gui draw 64 ev_gui\n"
            "object obj_post\nevent obj_post draw 77 ev_post\n"
            "object obj_red sprite=0\n"
            "room rm_main width=640 height=480 colour=0x204080 show_colour=1 code=rm_code\n"
            "instance rm_main obj_gui 0 0 100001\ninstance rm_main obj_post 0 0 100002\n"
            "instance rm_main obj_red 320 240 100005\n" +
            c.extra;
        const std::string shot = dir + "/letterbox.png";
        const RunnerProcessResult run = RunnerProcess_RunFirstFrame(dir, "game", description, shot);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_TRUE(run.Has("[ 160,0,1120,720 ]")) << run.output;
        EXPECT_TRUE(run.Has("1")) << run.output;
        RunnerProcess_ExpectPixels(shot, "1280 720",
                     {{30, 30, c.atPreDraw[0], "the left band at the first Pre-Draw"},
                      {80, 30, c.atPreDraw[1], "... at the second"},
                      {80, 400, kRed, "the left band in the window colour"},
                      {159, 400, kRed, "... to its last column"},
                      {160, 400, kRoom, "the room from column 160"},
                      {1119, 400, kRoom, "... to column 1119"},
                      {1120, 400, kRed, "the right band"},
                      {640, 360, kSpriteRed, "the room's centre at the window's centre"},
                      {640, 340, kSpriteRed, "the sprite at scale 1.5: 14 x 1.5 = 21 pixels up"},
                      {640, 336, kRoom, "... and not 24"},
                      {1230, 650, kMagenta, "Post-Draw on the window after its clear"},
                      {161, 1, kWhite, "GUI (0, 0) at the surface's top-left"},
                      {206, 46, kWhite, "GUI (31, 31) at 1.5 times"},
                      {210, 50, kRoom, "... and no further"}});
        if (c.extra.empty()) {
            EXPECT_EQ(TestGraphics_CompareGoldenFile("layers/letterbox", shot), "");
        }
    }
}

TEST(AppSurfaceProcess, TwoPortsAreStretchedOverTheSurfaceAtPortScaleTwo) {
    const std::string dir = Test_MakeTempDir("app_surface_ports");
    const std::string description =
        "header name=\"Ports\" width=1280 height=480 rooms=0\n"
        "texture width=64 height=64 file=" + Test_DataPath("textures/page.png") + "\n" +
        "tpag 0 x=2 y=2 w=28 h=28 tw=28 th=28 bw=28 bh=28\n"
        "sprite spr_cursor width=28 height=28 x_origin=0 y_origin=0 frames=0\n"
        "code rm_code\n"
        "asm push.d 0\nasm conv.d.v\nasm pop.v.v -6 var:cursor_sprite:0xA0000000\n"
        "asm push.d 480\nasm conv.d.v\nasm push.d 1280\nasm conv.d.v\n"
        "asm push.v var:application_surface:0xA0000000 lo=-6\nasm call.i call:surface_resize 3\n"
        "asm popnull.v\nasm exit.i\n" +
        Rectangle("ev_left", 0x0000FF, 0, 0, 127, 127) + Rectangle("ev_right", 0xFF0000, 128, 0, 255, 127) +
        "object obj_left\nobject obj_right\nevent obj_left draw 0 ev_left\nevent obj_right draw 0 ev_right\n"
        "room rm_main width=256 height=128 colour=0 code=rm_code view_flags=1\n"
        "view rm_main visible=1 x=0 y=0 width=128 height=128 port_x=0 port_y=0 port_width=320 port_height=240\n"
        "view rm_main visible=1 x=128 y=0 width=128 height=128 port_x=320 port_y=0 port_width=320 "
        "port_height=240\n"
        "instance rm_main obj_left 0 0 100001\ninstance rm_main obj_right 0 0 100002\n";
    const std::string shot = dir + "/ports.png";
    const RunnerProcessResult run = RunnerProcess_RunFirstFrame(dir, "game", description, shot);
    EXPECT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectPixels(shot, "1280 480",
                 {{10, 10, kSpriteRed, "the cursor sprite at the mouse's window position (0, 0)"},
                  {30, 30, kRed, "view 0's port from (0, 0)"},
                  {400, 240, kRed, "... past 320: scaled twice"},
                  {637, 477, kRed, "... to (640, 480)"},
                  {642, 2, 0xFFFF0000, "view 1's port from (640, 0)"},
                  {1277, 477, 0xFFFF0000, "... to (1280, 480)"}});
}

TEST(AppSurfaceProcess, ASurfaceFillingTheWindowIsCopiedUprightAsADrawnQuadWould) {
    // Red in the room's top-left corner, blue at its bottom-right: a copy
    // upside down or shifted shows at once.
    const std::string corners = "code ev_draw\n" + AppSurfaceCall("draw_set_colour", {0x0000FF}) +
                                AppSurfaceCall("draw_rectangle", {0, 0, 15, 15, 0}) +
                                AppSurfaceCall("draw_set_colour", {0xFF0000}) +
                                AppSurfaceCall("draw_rectangle", {48, 48, 63, 63, 0}) + "asm exit.i\n";
    const struct {
        const char* what;
        std::string postDraw;
        std::vector<RunnerProcessPixel> pixels;
    } cases[] = {
        {"the states of the copy", "",
         {{4, 4, kRed, "the red corner at the top-left"},
          {15, 15, kRed, "... to (15, 15)"},
          {16, 16, kRoom, "the room after it"},
          {59, 59, 0xFFFF0000, "the blue corner at the bottom-right"},
          {47, 47, kRoom, "... from (48, 48)"}}},
        {"a world matrix moved 8 pixels right",
         "asm push.d 1\nasm conv.d.v\nasm push.d 1\nasm conv.d.v\nasm push.d 1\nasm conv.d.v\n"
         "asm push.d 0\nasm conv.d.v\nasm push.d 0\nasm conv.d.v\nasm push.d 0\nasm conv.d.v\n"
         "asm push.d 0\nasm conv.d.v\nasm push.d 0\nasm conv.d.v\nasm push.d 8\nasm conv.d.v\n"
         "asm call.i call:matrix_build 9\nasm push.d 2\nasm conv.d.v\nasm call.i call:matrix_set 2\n"
         "asm popnull.v\n",
         {{4, 4, kGreen, "the window colour left of the moved copy"},
          {12, 4, kRed, "the red corner from column 8"},
          {23, 15, kRed, "... to column 23"},
          {24, 4, kRoom, "the room after it"}}},
        {"red and alpha written, green and blue kept", AppSurfaceCall("gpu_set_colourwriteenable", {1, 0, 0, 1}),
         {{4, 4, 0xFF00FFFF, "red from the copy over the window colour's green"},
          {59, 59, 0xFF00FF00, "no red in the blue corner: only the window colour's green"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = Test_MakeTempDir("app_surface_copy");
        const std::string description =
            "header name=\"Copy\" width=64 height=64 rooms=0\n"
            "code rm_code\n" + AppSurfaceCall("window_set_colour", {0x00FF00}) + "asm exit.i\n" + corners +
            "code ev_post\n" + c.postDraw + "asm exit.i\n"
            "object obj_corners\nevent obj_corners draw 0 ev_draw\n"
            "object obj_post\nevent obj_post draw 77 ev_post\n"
            "room rm_main width=64 height=64 colour=0x204080 show_colour=1 code=rm_code\n"
            "instance rm_main obj_corners 0 0 100001\ninstance rm_main obj_post 0 0 100002\n";
        const std::string shot = dir + "/copy.png";
        const RunnerProcessResult run = RunnerProcess_RunFirstFrame(dir, "game", description, shot);
        EXPECT_EQ(run.status, 0) << run.output;
        RunnerProcess_ExpectPixels(shot, "64 64", c.pixels);
    }
}

}  // namespace
