// The runner on a builder-made game whose room creation code draws a sprite
// under a world matrix it builds, pushes and pops the matrix stack, draws a
// path and a motion grid, and reads the screen back with draw_getpixel; it
// prints the key count of gpu_get_state's map, the projection in use and
// matrix_transform_vertex with and without w, and the built-ins' messages.
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

std::string Graphics3dGame() {
    const Expr world = Global("w");
    std::string code = Drop(Call("draw_clear", {Num(0x000000)}));
    // Frame 0 (red, 28 x 28, origin 14) at (0, 0) under a world matrix that
    // halves it and moves it to (40, 20): it covers 33..47 x 13..27.
    code += SetGlobal("w", Call("matrix_build", {Num(40), Num(20), Num(0), Num(0), Num(0), Num(0), Num(0.5), Num(0.5),
                                                 Num(1)}));
    code += Drop(Call("matrix_set", {Num(2), world}));
    code += Drop(Call("draw_sprite", {Num(0), Num(0), Num(0), Num(0)}));
    code += Drop(Call("matrix_set", {Num(2), Call("matrix_build_identity")}));
    code += Print(Call("draw_getpixel", {Num(40), Num(20)}));
    code += Print(Call("draw_getpixel", {Num(31), Num(20)}));
    // The stack: two pushes, one pop, the top is the world matrix again.
    code += Drop(Call("matrix_stack_push", {world}));
    code += Drop(Call("matrix_stack_push", {world}));
    code += Drop(Call("matrix_stack_pop"));
    code += Print(Call("matrix_stack_is_empty"));
    code += Print(Call("matrix_stack_top"));
    code += Drop(Call("matrix_stack_pop"));
    code += Print(Call("matrix_stack_is_empty"));
    // The path (0, 60) - (40, 60), green: 10 vertices up to x = 36.
    code += Drop(Call("draw_set_colour", {Num(0x00FF00)}));
    code += Drop(Call("draw_path", {Num(0), Num(0), Num(0), Num(1)}));
    code += Print(Call("draw_getpixel", {Num(10), Num(60)}));
    code += TryPrintingMessage(Drop(Call("draw_path", {Num(4), Num(0), Num(0), Num(1)})));
    // A 4 x 3 grid of 4-pixel cells at (48, 40) with cell (1, 1) blocked.
    code += SetGlobal("g", Call("mp_grid_create", {Num(48), Num(40), Num(4), Num(3), Num(4), Num(4)}));
    code += Drop(Call("mp_grid_add_cell", {Global("g"), Num(1), Num(1)}));
    code += Drop(Call("mp_grid_draw", {Global("g")}));
    code += Print(Call("draw_getpixel", {Num(54), Num(46)}));
    code += Print(Call("draw_getpixel", {Num(49), Num(41)}));
    code += Print(Call("ds_map_size", {Call("gpu_get_state")}));
    code += Print(Call("matrix_get", {Num(1)}));
    code += Print(Call("matrix_transform_vertex", {world, Num(2), Num(4), Num(6)}));
    code += Print(Call("matrix_transform_vertex", {world, Num(2), Num(4), Num(6), Num(0)}));
    code += TryPrintingMessage(Drop(Call("gpu_set_blendenable")));
    code += TryPrintingMessage(Drop(Call("matrix_stack_set", {Num(1)})));
    code += "exit.i\n";
    return "header name=\"Matrices\" width=64 height=64 rooms=0\n"
           "variables globals=0 instances=0 max_locals=0\n"
           "texture width=64 height=64 file=" + Test_DataPath("textures/page.png") + "\n" +
           "tpag 0 x=2 y=2 w=28 h=28 tw=28 th=28 bw=28 bh=28\n"
           "sprite spr_red width=28 height=28 x_origin=14 y_origin=14 frames=0\n"
           "path pth_line points=0,60,100,40,60,100\n" +
           Script_Code("code rm_draw", code) + "room rm_main width=64 height=64 code=rm_draw\n";
}

TEST(Graphics3DProcess, AGameDrawsUnderAWorldMatrixWithTheStackAPathAndAGrid) {
    const std::string game =
        RunnerProcess_WriteDescribedGame(Test_MakeTempDir("graphics3d_process"), "matrices", Graphics3dGame());
    ASSERT_FALSE(game.empty());
    const RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 1");
    EXPECT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {"2631910", "0", "0", "[ 0.50,0,0,0,0,0.50,0,0,0,0,1,0,40,20,0,1 ]", "1",
                                    "65280", "Trying to drawn non-existing path.", "255", "32768", "98",
                                    "[ 0.03,0,0,0,0,-0.03,0,0,0,0,0.00,0,0,0,-0.00,1 ]", "[ 41,22,6 ]",
                                    "[ 1,2,6,0 ]",
                                    "gpu_set_blendenable() - wrong number of parameters (takes a single true\false parameter)",
                                    "matrix_stack_set() - expects matrix"});
}

// A room view whose camera draws draw_sprite_tiled in an instance's Draw
// event, written by -screenshot: with the room's 2-D camera the tiles cover
// the view; with a perspective projection set on it only one frame is drawn,
// so of the four corners at most one is not the room's black.
std::string TiledGame(bool perspective) {
    std::string setup;
    if (perspective) {
        const Expr camera = Call("view_get_camera", {Num(0)});
        setup += Drop(Call("camera_set_proj_mat",
                           {camera, Call("matrix_build_projection_perspective_fov", {Num(90), Num(1), Num(1), Num(32000)})}));
        setup += Drop(Call("camera_set_view_mat", {camera, Call("matrix_build_lookat", {Num(32), Num(32), Num(-32), Num(32),
                                                                                       Num(32), Num(0), Num(0), Num(1),
                                                                                       Num(0)})}));
    }
    const std::string draw = Drop(Call("draw_sprite_tiled", {Num(0), Num(0), Num(0), Num(0)}));
    return "header name=\"Tiles\" width=64 height=64 rooms=0\n"
           "variables globals=0 instances=0 max_locals=0\n"
           "texture width=64 height=64 file=" + Test_DataPath("textures/page.png") + "\n" +
           "tpag 0 x=2 y=2 w=28 h=28 tw=28 th=28 bw=28 bh=28\n"
           "sprite spr_red width=28 height=28 frames=0\n" +
           Script_Code("code rm_setup", setup + "exit.i\n") + Script_Code("code draw_tiles", draw + "exit.i\n") +
           "object obj_tiles\n"
           "event obj_tiles draw 0 draw_tiles\n"
           "room rm_main width=64 height=64 code=rm_setup view_flags=1 colour=0x000000\n"
           "view rm_main visible=1 x=0 y=0 width=64 height=64 port_x=0 port_y=0 port_width=64 port_height=64\n"
           "instance rm_main obj_tiles 0 0 100001\n";
}

int DrawnCorners(bool perspective) {
    const std::string dir = Test_MakeTempDir("graphics3d_tiles");
    const std::string shot = dir + "/shot.png";
    const RunnerProcessResult run = RunnerProcess_RunFirstFrame(dir, "tiles", TiledGame(perspective), shot);
    EXPECT_EQ(run.status, 0) << run.output;
    std::istringstream lines(RunnerProcess_ReadPngPixels(shot, {{4, 4}, {60, 4}, {4, 60}, {60, 60}}));
    std::string header;
    std::getline(lines, header);
    EXPECT_EQ(header, "size 64 64 RGBA");
    int drawn = 0, x = 0, y = 0;
    uint64_t value = 0;
    while (lines >> x >> y >> value) drawn += (value & 0xFFFFFF) != 0 ? 1 : 0;  // the room is cleared black
    return drawn;
}

TEST(Graphics3DProcess, TiledDrawingTilesUnderATwoDViewCameraOnly) {
    EXPECT_EQ(DrawnCorners(false), 4);
    EXPECT_LE(DrawnCorners(true), 1);
}

// One texture (a 4 x 4 surface: columns 0-1 red, 2-3 blue) drawn three
// times as a primitive with u running 0..2, the sampler states changed
// between the draws: the point-sampled, clamped first draw is red then blue
// from u = 0.5 on; the second, after gpu_set_texfilter(true) and
// gpu_set_texrepeat(true), blends at the red/blue edge and repeats red from
// u = 1; the third, after the stage forms set them back, is the first again.
TEST(Graphics3DProcess, SamplerChangesReachTheNextDrawOfTheSameTexture) {
    std::string code = SetGlobal("s", Call("surface_create", {Num(4), Num(4)}));
    code += SetGlobal("b", Call("buffer_create", {Num(64), Num(0), Num(1)}));
    code += Drop(Call("buffer_fill", {Global("b"), Num(0), Num(5), Num(0xFFFF0000u), Num(64)}));
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 2; ++column)
            code += Drop(Call("buffer_poke", {Global("b"), Num((row * 4 + column) * 4), Num(5), Num(0xFF0000FFu)}));
    code += Drop(Call("buffer_set_surface", {Global("b"), Global("s"), Num(0)}));
    code += Drop(Call("draw_clear", {Num(0)})) + Drop(Call("draw_set_colour", {Num(0xFFFFFF)}));
    auto quad = [](double x, double y) {
        std::string lines = Drop(Call("draw_primitive_begin_texture", {Num(4), Call("surface_get_texture", {Global("s")})}));
        const double corners[6][4] = {{x, y, 0, 0},      {x + 32, y, 2, 0},      {x, y + 32, 0, 1},
                                      {x + 32, y, 2, 0}, {x + 32, y + 32, 2, 1}, {x, y + 32, 0, 1}};
        for (const auto& c : corners)
            lines += Drop(Call("draw_vertex_texture", {Num(c[0]), Num(c[1]), Num(c[2]), Num(c[3])}));
        return lines + Drop(Call("draw_primitive_end"));
    };
    code += Drop(Call("gpu_set_texfilter", {Num(0)})) + Drop(Call("gpu_set_texrepeat", {Num(0)})) + quad(0, 0);
    code += Drop(Call("gpu_set_texfilter", {Num(1)})) + Drop(Call("gpu_set_texrepeat", {Num(1)})) + quad(32, 0);
    code += Drop(Call("gpu_set_texfilter_ext", {Num(0), Num(0)})) + Drop(Call("gpu_set_texrepeat_ext", {Num(0), Num(0)})) +
            quad(0, 32);
    // Each draw at 7 (the last red column, by the edge) and 20 (u = 1.28).
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{7, 16}, {20, 16}, {39, 16}, {52, 16}, {7, 48}, {20, 48}})
        code += Print(Call("draw_getpixel", {Num(x), Num(y)}));
    const std::string description = "header name=\"Samplers\" width=64 height=64 rooms=0\n"
                                    "variables globals=0 instances=0 max_locals=0\n" +
                                    Script_Code("code rm_draw", code + "exit.i\n") +
                                    "room rm_main width=64 height=64 code=rm_draw\n";
    const std::string game =
        RunnerProcess_WriteDescribedGame(Test_MakeTempDir("graphics3d_samplers"), "samplers", description);
    ASSERT_FALSE(game.empty());
    const RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 1");
    ASSERT_EQ(run.status, 0) << run.output;
    std::istringstream lines(run.output);
    std::vector<uint32_t> pixels;
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) pixels.push_back(uint32_t(std::stoul(line)));
    ASSERT_EQ(pixels.size(), 6u) << run.output;
    const uint32_t red = 0x0000FF, blue = 0xFF0000;
    EXPECT_EQ(pixels[0], red) << run.output;
    EXPECT_EQ(pixels[1], blue) << "clamped past u = 1\n" << run.output;
    // Linear: 3/8 of the way from the red texel's centre to the blue one's.
    const uint32_t r = pixels[2] & 0xFF, b = (pixels[2] >> 16) & 0xFF;
    EXPECT_TRUE(r > 100 && r < 220 && b > 40 && b < 150) << "blended at the edge: " << pixels[2] << "\n" << run.output;
    EXPECT_EQ(pixels[3], red) << "repeated past u = 1\n" << run.output;
    EXPECT_EQ(pixels[4], red) << run.output;
    EXPECT_EQ(pixels[5], blue) << run.output;
}

}  // namespace
