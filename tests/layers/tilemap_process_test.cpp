// The runner on a builder-made game with a tile set (and its collision
// sprite of the same name), a layer for tile maps and an instance on a
// layer: the instance's Step event makes a map, edits cells, tests it with
// collision_point, place_meeting and instance_place, makes a legacy tile,
// lists the layer's elements, deactivates its own layer and lists that.
// And a room drawn under layer_force_draw_depth(true, 20000), stored as the
// depth limit 16000: draw_tilemap and draw_tile in a Draw event and a
// tile-map layer drawn by the layer pass, all at the forced depth, match a
// golden image.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "layers/tile_image.h"
#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

std::string StepCode() {
    const Expr map = Global("m");
    std::string code;
    code += SetGlobal("m", Call("layer_tilemap_create", {Str("GROUND"), Num(0), Num(0), Num(0), Num(4), Num(4)}));
    code += Print(map);
    code += Print(Call("tilemap_set", {map, Num(1), Num(2), Num(2)}));
    code += Print(Call("tilemap_set", {map, Num(4), Num(1), Num(1)}));  // index 4 of 4 tiles: refused
    code += Drop(Call("tilemap_set", {map, Num(2), Num(3), Num(3)}));
    code += Print(Call("tilemap_get", {map, Num(2), Num(2)}));
    code += Print(Call("collision_point", {Num(10), Num(10), map, Num(0), Num(0)}));
    code += Print(Call("collision_point", {Num(40), Num(40), map, Num(0), Num(0)}));
    code += Print(Call("collision_point", {Num(200), Num(200), map, Num(0), Num(0)}));  // the edge cell (3, 3)
    code += Print(Call("place_meeting", {Num(40), Num(40), map}));
    code += Print(Call("place_meeting", {Num(-20), Num(-20), map}));
    code += Print(Call("instance_place", {Num(40), Num(40), map}));
    code += Print(SelfVar("x"));
    code += SetGlobal("t", Call("layer_tile_create", {Str("ground"), Num(0), Num(0), Num(0), Num(0), Num(0), Num(8),
                                                      Num(8)}));
    code += Print(Call("layer_get_all_elements", {Str("ground")}));
    code += Print(Call("instance_deactivate_layer", {Str("inst")}));
    code += Print(Call("layer_get_all_elements", {Str("inst")}));
    code += Print(Call("layer_instance_get_instance", {Num(0)}));
    // A negative size makes a side of 1.
    code += Drop(Call("tilemap_set_width", {map, Num(-3)})) + Drop(Call("tilemap_set_height", {map, Num(-1)}));
    code += Print(Call("tilemap_get_width", {map})) + Print(Call("tilemap_get_height", {map}));
    return Script_Code("code ev_step", code + "exit.i\n");
}

TEST(TilemapProcess, ScriptsEditTileMapsAndCollideWithThem) {
    const std::string dir = Test_MakeTempDir("tilemap_process");
    const std::string description =
        "header name=\"Tilemaps\" width=64 height=64 rooms=0\n"
        "texture width=64 height=64 file=" + Test_DataPath("textures/page.png") + "\n" +
        "tpag 0 x=2 y=2 w=28 h=28 tw=28 th=28 bw=28 bh=28\n"
        "tpag 0 x=0 y=0 w=32 h=32 tw=32 th=32 bw=32 bh=32\n"
        "sprite spr_box width=28 height=28 x_origin=14 y_origin=14 bbox=0,0,27,27 frames=0 speed=0 collision=0\n"
        "sprite ts width=32 height=32 frames=1 speed=0 collision=0\n"
        "bgnd ts tpag=1 tile_width=16 tile_height=16 columns=2 frames_per_tile=1 tiles=4 frame_table=0,1,2,3\n" +
        StepCode() +
        "object obj_box sprite=0\n"
        "event obj_box step 0 ev_step\n"
        "room rm_main width=64 height=64 colour=0\n"
        "instance rm_main obj_box 40 40 100001\n"
        "layer rm_main Inst 1 0 instances=100001\n"
        "layer rm_main Ground 2 10\n";
    const std::string game = RunnerProcess_WriteDescribedGame(dir, "tilemaps", description);
    ASSERT_FALSE(game.empty());
    const RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 1");
    EXPECT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {"ref background 1", "1", "0", "1", "-4", "ref background 1", "ref background 1",
                                    "1", "0", "ref background 1", "40", "[ 2,1 ]", "0", "[ 0 ]",
                                    "ref instance 100001", "1", "1"});
    EXPECT_NE(run.output.find("tilemap_set() - tile index outside tile set size"), std::string::npos) << run.output;
}

// Non-precise collision_ellipse against one-cell maps at negative room
// coordinates: the cell at x -3.2 (then y -3.2) is sampled from the whole
// position -3 on, so an ellipse ending at -3.1 misses it (at -4 it was
// inside) and one ending at -2.5 hits it; the same along y.
TEST(TilemapProcess, EllipsesMeetCellsAtNegativeCoordinatesFromTheTruncatedPixelCentre) {
    const std::string dir = Test_MakeTempDir("tilemap_ellipse");
    const auto map = [](const char* global, double x, double y) {
        return SetGlobal(global, Call("layer_tilemap_create", {Str("Ground"), Num(x), Num(y), Num(0), Num(1), Num(1)})) +
               Drop(Call("tilemap_set", {Global(global), Num(1), Num(0), Num(0)}));
    };
    const auto ellipse = [](const char* global, double x1, double y1, double x2, double y2) {
        return Print(Call("collision_ellipse", {Num(x1), Num(y1), Num(x2), Num(y2), Global(global), Num(0), Num(0)}));
    };
    std::string code = map("mx", -3.2, 0) + map("my", 0, -3.2);
    code += ellipse("mx", -13, 0, -3.1, 10) + ellipse("mx", -12.5, 0, -2.5, 10);
    code += ellipse("my", 0, -13, 10, -3.1) + ellipse("my", 0, -12.5, 10, -2.5);
    const std::string description =
        "header name=\"Ellipses\" width=64 height=64 rooms=0\n"
        "texture width=64 height=64 file=" + Test_DataPath("textures/page.png") + "\n" +
        "tpag 0 x=0 y=0 w=32 h=32 tw=32 th=32 bw=32 bh=32\n"
        "sprite ts width=32 height=32 frames=0 speed=0 collision=0\n"
        "bgnd ts tpag=0 tile_width=16 tile_height=16 columns=2 frames_per_tile=1 tiles=4 frame_table=0,1,2,3\n" +
        Script_Code("code rm_code", code + "exit.i\n") +
        "room rm_main width=64 height=64 colour=0 code=rm_code\n"
        "layer rm_main Ground 1 10\n";
    const std::string game = RunnerProcess_WriteDescribedGame(dir, "ellipses", description);
    ASSERT_FALSE(game.empty());
    const RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 1");
    EXPECT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {"-4", "ref background 0", "-4", "ref background 1"});
}

TEST(TilemapProcess, TilesDrawnAtAForcedDepthMatchTheGoldenImage) {
    const std::string dir = Test_MakeTempDir("tilemap_forced_depth");
    const std::string tiles = dir + "/tiles.png";
    WriteTileImage(tiles);
    // One row of four cells: tile 1 as it is, mirrored, flipped, rotated.
    const std::string cells = RunnerProcess_RunTool("rle_tile_cells.py", "1 0x10000001 0x20000001 0x40000001");
    std::string room = Drop(Call("layer_force_draw_depth", {Num(1), Num(20000)}));
    room += Print(Call("layer_get_forced_depth"));
    // The hidden map sits at (20, 0) in a layer offset by (40, 40): draw_tilemap ignores both.
    room += Drop(Call("tilemap_x", {Call("layer_tilemap_get_id", {Num(3)}), Num(20)}));
    // draw_tile takes the draw colour, which starts black.
    std::string draw = Drop(Call("draw_set_colour", {Num(0xFFFFFF)}));
    draw += Drop(Call("draw_tilemap", {Call("layer_tilemap_get_id", {Num(3)}), Num(0), Num(0)}));
    draw += Drop(Call("draw_tile", {Num(0), Num(0x20000001), Num(0), Num(8), Num(20)}));
    draw += Drop(Call("draw_tile", {Num(0), Num(0x40000001), Num(0), Num(24), Num(20)}));
    const std::string description =
        "header name=\"Forced\" width=64 height=64 rooms=0\n"
        "texture width=16 height=8 file=" + tiles + "\n" +
        "tpag 0 x=0 y=0 w=16 h=8 tw=16 th=8 bw=16 bh=8\n"
        "bgnd bg_tiles tpag=0 tile_width=8 tile_height=8 columns=2 frames_per_tile=1 tiles=2 frame_table=0,1\n" +
        Script_Code("code rm_code", room + "exit.i\n") + Script_Code("code ev_draw", draw + "exit.i\n") +
        "object obj_drawer\n"
        "event obj_drawer draw 0 ev_draw\n"
        "room rm_main width=64 height=64 colour=0 code=rm_code\n"
        "instance rm_main obj_drawer 0 0 100001\n"
        "layer rm_main Hidden 3 200 kind=tilemap visible=0 x=40 y=40 tileset=0 map_width=4 map_height=1 cells=" +
        cells + "\n" +
        "layer rm_main Shown 4 300 kind=tilemap y=48 tileset=0 map_width=4 map_height=1 cells=" + cells + "\n" +
        "layer rm_main Inst 5 0 instances=100001\n";
    const std::string game = RunnerProcess_WriteDescribedGame(dir, "forced", description);
    ASSERT_FALSE(game.empty());
    const std::string shot = dir + "/shot.png";
    const RunnerProcessResult run =
        RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 2 -screenshot '" + shot + "' 3");
    EXPECT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {"16000"});
    RunnerProcess_ExpectPixels(shot, "64 64", {
        {1, 1, kTileWhite, "draw_tilemap at (0, 0): white top-left"}, {6, 1, kTileRed, "... red top-right"},
        {9, 1, kTileRed, "... mirrored"},                            {17, 1, kTileBlue, "... flipped"},
        {25, 1, kTileBlue, "... rotated"},                           {41, 41, 0xFF000000, "not at the layer offset"},
        {9, 21, kTileBlue, "draw_tile flipped: blue on top"},        {9, 26, kTileWhite, "... white bottom-left"},
        {25, 21, kTileBlue, "draw_tile rotated: blue top-left"},     {30, 21, kTileWhite, "... white top-right"},
        {1, 49, kTileWhite, "the layer drawn while forced"},         {30, 54, kTileRed, "... its rotated cell"},
    });
    EXPECT_EQ(TestGraphics_CompareGoldenFile("layers/forced_depth_tiles", shot), "");
}

// draw_tile in a Draw event over black: tile 1 of the test image on a set
// of one frame per tile (frame table 0, 1) and of two (0, 0, 0, 1: tile 1
// shows only in its frame 1). A frame past the frames per tile is reduced
// (frame 5 of one frame draws frame 0, frame 3 of two draws frame 1; frame 2
// draws frame 0, empty here); the tile takes the draw colour and alpha; the
// global tile mask filters the word (here its mirror bit, then everything).
TEST(TilemapProcess, DrawTileTakesTheDrawColourTheFrameCycleAndTheGlobalMask) {
    const std::string dir = Test_MakeTempDir("tilemap_draw_tile");
    const std::string tiles = dir + "/tiles.png";
    WriteTileImage(tiles);
    const auto tile = [](double set, double word, double frame, double x, double y) {
        return Drop(Call("draw_tile", {Num(set), Num(word), Num(frame), Num(x), Num(y)}));
    };
    // The draw colour starts black.
    std::string draw = Drop(Call("draw_set_colour", {Num(0xFFFFFF)}));
    draw += tile(0, 1, 5, 0, 0) + tile(1, 1, 3, 16, 0) + tile(1, 1, 2, 32, 0);
    draw += Drop(Call("draw_set_colour", {Num(0x0000FF)})) + Drop(Call("draw_set_alpha", {Num(0.5)}));
    draw += tile(0, 1, 0, 0, 16);
    draw += Drop(Call("draw_set_colour", {Num(0xFFFFFF)})) + Drop(Call("draw_set_alpha", {Num(1)}));
    draw += Drop(Call("tilemap_set_global_mask", {Num(0x6FFFFFFF)})) + tile(0, 0x10000001, 0, 16, 16);
    draw += Drop(Call("tilemap_set_global_mask", {Num(0)})) + tile(0, 1, 0, 32, 16);
    draw += Drop(Call("tilemap_set_global_mask", {Num(0x7FFFFFFF)}));
    const std::string description =
        "header name=\"DrawTile\" width=64 height=64 rooms=0\n"
        "texture width=16 height=8 file=" + tiles + "\n" +
        "tpag 0 x=0 y=0 w=16 h=8 tw=16 th=8 bw=16 bh=8\n"
        "bgnd bg_one tpag=0 tile_width=8 tile_height=8 columns=2 frames_per_tile=1 tiles=2 frame_table=0,1\n"
        "bgnd bg_two tpag=0 tile_width=8 tile_height=8 columns=2 frames_per_tile=2 tiles=2 frame_table=0,0,0,1\n" +
        Script_Code("code ev_draw", draw + "exit.i\n") +
        "object obj_drawer\n"
        "event obj_drawer draw 0 ev_draw\n"
        "room rm_main width=64 height=64 colour=0\n"
        "instance rm_main obj_drawer 0 0 100001\n"
        "layer rm_main Inst 1 0 instances=100001\n";
    const std::string game = RunnerProcess_WriteDescribedGame(dir, "draw_tile", description);
    ASSERT_FALSE(game.empty());
    const std::string shot = dir + "/shot.png";
    const RunnerProcessResult run =
        RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 2 -screenshot '" + shot + "' 3");
    ASSERT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectPixels(shot, "64 64", {
        {1, 1, kTileWhite, "frame 5 of one frame per tile: frame 0"}, {6, 1, kTileRed, "... red top-right"},
        {17, 1, kTileWhite, "frame 3 of two: frame 1"},              {33, 1, 0xFF000000, "frame 2 of two: empty frame 0"},
        {17, 17, kTileWhite, "the mask took the mirror bit"},        {22, 17, kTileRed, "... red stays right"},
        {33, 17, 0xFF000000, "a mask of 0: nothing"},
    });
    // White under red at half alpha over black: half red, no green or blue.
    std::istringstream pixels(RunnerProcess_ReadPngPixels(shot, {{1, 17}}));
    std::string size;
    std::getline(pixels, size);
    uint32_t abgr = 0;
    int x = 0, y = 0;
    ASSERT_TRUE(pixels >> x >> y >> abgr);
    EXPECT_NEAR(int(abgr & 0xFF), 128, 2);
    EXPECT_EQ(int(abgr >> 8 & 0xFF), 0);
    EXPECT_EQ(int(abgr >> 16 & 0xFF), 0);
}

}  // namespace
