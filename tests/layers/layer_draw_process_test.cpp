// The runner drawing a builder-made room of layers, headless, written by
// -screenshot: a stretched and a horizontally tiled background, a tile map
// with mirrored, flipped and rotated cells (coded by tools/rle_tile_cells.py),
// a sprite element, a legacy tile, an instance drawn by its sprite and one by
// its Draw event, and an instance drawing in the GUI pass. The PNG matches a
// golden image whose pixels PIL reads back as the expected colours; the
// room's "layers" in room_get_info are printed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "layers/tile_image.h"
#include "support/graphics_device.h"
#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

std::string LayerDrawCall(const std::string& name, const std::vector<double>& args, bool print = false) {
    return RunnerProcess_CallLines(name, args, print);
}

constexpr uint32_t kLayerDrawWhite = kTileWhite, kLayerDrawRed = kTileRed, kLayerDrawBlue = kTileBlue;

std::string DrawEventCode(const std::string& name, uint32_t colour, double x1, double y1, double x2, double y2) {
    return "code " + name + "\n" + LayerDrawCall("draw_set_colour", {double(colour)}) +
           LayerDrawCall("draw_rectangle", {x1, y1, x2, y2, 0}) + "asm exit.i\n";
}

std::string Game(const std::string& folder) {
    const std::string tiles = folder + "/tiles.png";
    WriteTileImage(tiles);
    // One row of four cells: tile 1 as it is, mirrored, flipped, rotated.
    const std::string cells = RunnerProcess_RunTool("rle_tile_cells.py", "1 0x10000001 0x20000001 0x40000001");
    std::string code = "code rm_code\n";
    // The "layers" member: the tile map's cells, the sprite element's index and the layer names.
    code += "asm push.d 0\nasm conv.d.v\nasm call.i call:room_get_info 1\nasm call.i call:show_debug_message 1\n"
            "asm popnull.v\nasm exit.i\n";
    return "header name=\"Layers\" width=64 height=64 rooms=0\n"
           "variables globals=0 instances=0 max_locals=0\n"
           "texture width=64 height=64 file=" + Test_DataPath("textures/page.png") + "\n" +
           "texture width=16 height=8 file=" + tiles + "\n" +
           "tpag 0 x=2 y=2 w=28 h=28 tw=28 th=28 bw=28 bh=28\n"      // red
           "tpag 0 x=34 y=34 w=28 h=28 tw=28 th=28 bw=28 bh=28\n"    // yellow
           "tpag 0 x=34 y=2 w=28 h=28 tw=28 th=28 bw=28 bh=28\n"     // green
           "tpag 0 x=2 y=34 w=28 h=28 tw=28 th=28 bw=28 bh=28\n"     // blue
           "tpag 1 x=0 y=0 w=16 h=8 tw=16 th=8 bw=16 bh=8\n"          // the tile set
           "sprite spr_quads width=28 height=28 x_origin=14 y_origin=14 frames=0,1,2,3 speed=0\n"
           "bgnd bg_tiles tpag=4 tile_width=8 tile_height=8 columns=2 frames_per_tile=1 tiles=2 frame_table=0,1\n" +
           code + DrawEventCode("ev_draw", 0xFFFFFF, 40, 40, 48, 48) +
           DrawEventCode("ev_gui", 0xFF00FF, 56, 28, 60, 32) +
           "object obj_plain sprite=0\n"
           "object obj_drawn sprite=0\n"
           "object obj_gui\n"
           "event obj_drawn draw 0 ev_draw\n"
           "event obj_gui draw 64 ev_gui\n"
           "room rm_main width=64 height=64 colour=0 code=rm_code\n"
           "instance rm_main obj_plain 20 44 100001 image_index=3 xscale=0.5 yscale=0.5\n"
           "instance rm_main obj_drawn 44 44 100002\n"
           "instance rm_main obj_gui 0 0 100003\n"
           "layer rm_main Stretched 1 400 kind=background sprite=0 stretch=1 image_index=1 image_speed=0\n"
           "layer rm_main Band 2 300 kind=background sprite=0 htiled=1 y=56 image_speed=0\n"
           "layer rm_main Tiles 3 200 kind=tilemap tileset=0 map_width=4 map_height=1 cells=" + cells + "\n" +
           "layer rm_main Assets 4 100 kind=assets sprites=0:20:20:0.5:0.5:0xFFFFFFFF:0:2 "
           "tiles=0:40:20:0:0:8:8\n"
           "layer rm_main Instances 5 0 instances=100001,100002,100003\n";
}

TEST(LayerDrawProcess, ARoomOfLayersIsDrawnAndDescribed) {
    const std::string dir = Test_MakeTempDir("layer_draw_process");
    const std::string game = RunnerProcess_WriteDescribedGame(dir, "layers", Game(dir));
    ASSERT_FALSE(game.empty());
    const std::string shot = dir + "/shot.png";
    // Refresh 3 is the first runner frame.
    const RunnerProcessResult run =
        RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 2 -screenshot '" + shot + "' 3");
    EXPECT_EQ(run.status, 0) << run.output;
    // The layers by ascending depth, with their elements.
    for (const char* member : {"tiles : [ 1,268435457,536870913,1073741825 ]", "yoffset : 56", "inst_id : 100003",
                               "image_xscale : 0.50", "xo : 0", "stretch : 1", "data_mask : 2147483647"})
        EXPECT_TRUE(run.Has(member)) << member << "\n" << run.output;
    const size_t instances = run.output.find("name : \"Instances\""), back = run.output.find("name : \"Stretched\"");
    ASSERT_NE(back, std::string::npos) << run.output;
    EXPECT_LT(instances, back);

    // PIL's reading of the screenshot, as 0xAABBGGRR.
    RunnerProcess_ExpectPixels(shot, "64 64", {
        {1, 1, kLayerDrawWhite, "tile as it is: white top-left"},       {6, 1, kLayerDrawRed, "... red top-right"},
        {1, 6, kLayerDrawBlue, "... blue below"},                       {9, 1, kLayerDrawRed, "mirrored: red top-left"},
        {14, 1, kLayerDrawWhite, "... white top-right"},                {17, 1, kLayerDrawBlue, "flipped: blue on top"},
        {17, 6, kLayerDrawWhite, "... white bottom-left"},              {22, 6, kLayerDrawRed, "... red bottom-right"},
        {25, 1, kLayerDrawBlue, "rotated: blue top-left"},              {30, 1, kLayerDrawWhite, "... white top-right"},
        {30, 6, kLayerDrawRed, "... red bottom-right"},                 {50, 4, 0xFF28DCF0, "the stretched yellow"},
        {15, 60, 0xFF2828E6, "the tiled red band"},            {50, 60, 0xFF2828E6, "... across the room"},
        {20, 20, 0xFF3CC828, "the green sprite element"},      {41, 21, 0xFF2828E6, "the red legacy tile"},
        {20, 44, 0xFFE64632, "the blue instance drawn by its sprite"},
        {44, 44, kLayerDrawWhite, "the instance's Draw event"},         {58, 30, 0xFFFF00FF, "the GUI pass"},
        {38, 30, 0xFF28DCF0, "nothing of the legacy tile beyond its 8 x 8 part"},
    });
    EXPECT_EQ(TestGraphics_CompareGoldenFile("layers/room_of_layers", shot), "");
}

// Two views side by side, each its own part of a 128 x 64 room: the red
// instance under view 0 shows at its place, the blue one under view 1 in
// view 1's port; each view clears only its port to the room colour.
TEST(LayerDrawProcess, TwoViewsDrawTheirOwnPartsOfTheRoom) {
    const std::string dir = Test_MakeTempDir("layer_views_process");
    const std::string description =
        "header name=\"Views\" width=64 height=64 rooms=0\n"
        "texture width=64 height=64 file=" + Test_DataPath("textures/page.png") + "\n" +
        "tpag 0 x=2 y=2 w=28 h=28 tw=28 th=28 bw=28 bh=28\n"
        "tpag 0 x=2 y=34 w=28 h=28 tw=28 th=28 bw=28 bh=28\n"
        "sprite spr_red width=28 height=28 x_origin=14 y_origin=14 frames=0\n"
        "sprite spr_blue width=28 height=28 x_origin=14 y_origin=14 frames=1\n"
        "object obj_red sprite=0\nobject obj_blue sprite=1\n"
        "room rm_main width=128 height=64 colour=0 view_flags=1\n"
        "view rm_main visible=1 x=0 y=0 width=32 height=64 port_x=0 port_y=0 port_width=32 port_height=64\n"
        "view rm_main visible=1 x=64 y=0 width=32 height=64 port_x=32 port_y=0 port_width=32 port_height=64\n"
        "instance rm_main obj_red 16 32 100001 xscale=0.25 yscale=0.25\n"
        "instance rm_main obj_blue 80 32 100002 xscale=0.25 yscale=0.25\n";
    const std::string game = RunnerProcess_WriteDescribedGame(dir, "views", description);
    ASSERT_FALSE(game.empty());
    const std::string shot = dir + "/views.png";
    const RunnerProcessResult run =
        RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 2 -screenshot '" + shot + "' 3");
    EXPECT_EQ(run.status, 0) << run.output;
    const std::string pixels = RunnerProcess_ReadPngPixels(shot, {{16, 32}, {48, 32}, {4, 4}, {60, 4}});
    EXPECT_EQ(pixels, "size 64 64 RGBA\n16 32 4280821990\n48 32 4293281330\n4 4 4278190080\n60 4 4278190080");
    EXPECT_EQ(TestGraphics_CompareGoldenFile("layers/two_views", shot), "");
}

// A background without a sprite fills the target in its colour through the
// current blend: an opaque one covers what is behind it, one at half alpha
// mixes with it (and leaves the alpha of a blend, not its own).
TEST(LayerDrawProcess, AColourBackgroundIsBlendedOverTheLayersBehindIt) {
    const std::string dir = Test_MakeTempDir("layer_fill_process");
    const std::string description =
        "header name=\"Fill\" width=64 height=64 rooms=0\n"
        "room rm_main width=64 height=64 colour=0xFF00FF00\n"
        "layer rm_main Back 1 200 kind=background colour=0xFF0000FF\n"
        "layer rm_main Front 2 100 kind=background colour=0x80FF0000\n";
    const std::string game = RunnerProcess_WriteDescribedGame(dir, "fill", description);
    ASSERT_FALSE(game.empty());
    const std::string shot = dir + "/fill.png";
    const RunnerProcessResult run =
        RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 2 -screenshot '" + shot + "' 3");
    EXPECT_EQ(run.status, 0) << run.output;
    std::istringstream pixels(RunnerProcess_ReadPngPixels(shot, {{10, 10}, {63, 63}}));
    std::string size;
    std::getline(pixels, size);
    EXPECT_EQ(size, "size 64 64 RGBA");
    int points = 0;
    for (int x = 0, y = 0; pixels >> x >> y;) {
        uint32_t abgr = 0;
        pixels >> abgr;
        SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
        ++points;
        // Blue at 128 / 255 over opaque red: 1 - a of the red, a of the blue, alpha a * a + 1 - a.
        EXPECT_NEAR(int(abgr & 0xFF), 127, 2);
        EXPECT_EQ(int(abgr >> 8 & 0xFF), 0);
        EXPECT_NEAR(int(abgr >> 16 & 0xFF), 128, 2);
        EXPECT_NEAR(int(abgr >> 24), 191, 2);
    }
    EXPECT_EQ(points, 2);
}

// A GUI of half the window's size is drawn at twice its scale; a Draw event
// that leaves a surface set ends the pass with the unbalanced-stack error.
TEST(LayerDrawProcess, TheGuiPassScalesAndAnUnbalancedStackIsAnError) {
    const struct {
        const char* what;
        std::string drawCode;
        int status;
        const char* output;
        uint32_t atGui;
    } cases[] = {
        {"gui", "", 0, "", 0xFFFF00FF},
        {"unbalanced", LayerDrawCall("surface_create", {8, 8}) + LayerDrawCall("surface_set_target", {0}), 1,
         "Unbalanced surface stack. You MUST use surface_reset_target() for each set.", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = Test_MakeTempDir("layer_gui_process");
        const std::string description =
            "header name=\"Gui\" width=64 height=64 rooms=0\n"
            "code rm_code\n" + LayerDrawCall("display_set_gui_size", {32, 32}) + "asm exit.i\n" +
            "code ev_draw\n" + c.drawCode + "asm exit.i\n" +
            DrawEventCode("ev_gui", 0xFF00FF, 28, 14, 30, 16) +
            "object obj_gui\nevent obj_gui draw 64 ev_gui\nevent obj_gui draw 0 ev_draw\n"
            "room rm_main width=64 height=64 colour=0 code=rm_code\n"
            "instance rm_main obj_gui 0 0 100001\n";
        const std::string game = RunnerProcess_WriteDescribedGame(dir, "gui", description);
        ASSERT_FALSE(game.empty());
        const std::string shot = dir + "/gui.png";
        const RunnerProcessResult run =
            RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 2 -screenshot '" + shot + "' 3");
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_TRUE(run.Has(c.output)) << run.output;
        if (c.status != 0) continue;
        const std::string pixels =
            RunnerProcess_ReadPngPixels(shot, {{58, 30}, {40, 20}});
        EXPECT_EQ(pixels, "size 64 64 RGBA\n58 30 " + std::to_string(c.atGui) + "\n40 20 4278190080");
    }
}

// A background of a sprite with nine-slice drawing on is refused with the
// background's own error, before the sprite is touched: the game's handler
// of the uncaught error still finds the sprite's origin where it was.
TEST(LayerDrawProcess, ABackgroundOfANineSliceSpriteIsRefusedLeavingTheSprite) {
    const std::string dir = Test_MakeTempDir("layer_nine_slice_process");
    const std::string handler =
        Script_Code("code wfl_Script_on_error args=1",
                    Print(Call("variable_struct_get", {Builtin("argument0"), Str("message")})) +
                        Print(Call("sprite_get_xoffset", {Num(0)})) + Num(3).code + "ret.v\n") +
        "script on_error wfl_Script_on_error\n";
    const Expr onError{"push.i call:on_error\nconv.i.v\n"};
    const std::string init =
        Drop(Call("exception_unhandled_handler", {Call("method", {Builtin("undefined"), onError})}));
    const std::string description =
        "header name=\"NineBack\" width=64 height=64 rooms=0\n"
        "variables globals=0 instances=0 max_locals=0\n"
        "texture width=64 height=64 file=" + Test_DataPath("textures/page.png") + "\n" +
        "tpag 0 x=2 y=2 w=28 h=28 tw=28 th=28 bw=28 bh=28\n"
        "sprite spr_nine width=28 height=28 x_origin=14 y_origin=14 frames=0 speed=0 layout=3 "
        "nineslice=8,8,8,8,1,0,0,0,0,0\n" +
        handler + Script_Code("code init", init + "exit.i\n") + "global_init init\n"
        "room rm_main width=64 height=64 colour=0\n"
        "layer rm_main Back 1 100 kind=background sprite=0\n";
    const std::string game = RunnerProcess_WriteDescribedGame(dir, "nine_back", description);
    ASSERT_FALSE(game.empty());
    const RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 2");
    EXPECT_EQ(run.status, 3) << run.output;
    RunnerProcess_ExpectLines(run, {"Background can't draw sprites that have nine-slice drawing enabled", "14"});
    EXPECT_FALSE(run.Has("This function can't be used")) << run.output;
}

}  // namespace
