// The runner on a game with two views, a following view and a surface: the
// room's creation code reads the views' cameras (made at load, cloned at
// room start, the default camera 0), makes cameras, draws into a surface,
// reads its pixels back, and saves it as a PNG that PIL reads back to the
// same pixels; a name outside the save area writes nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/runner_process.h"
#include "support/test_env.h"

namespace {

std::string CameraCall(const std::string& name, const std::vector<double>& args, bool print = false) {
    return RunnerProcess_CallLines(name, args, print);
}

// name(view_get_camera(view)), shown.
std::string ViewCamera(const std::string& name, int view) {
    return "asm push.d " + std::to_string(view) + "\nasm conv.d.v\nasm call.i call:view_get_camera 1\n" +
           "asm call.i call:" + name + " 1\nasm call.i call:show_debug_message 1\nasm popnull.v\n";
}

std::string SaveSurface(const std::string& file) {
    return "asm push.s str:\"" + file + "\"\nasm conv.s.v\nasm push.d 0\nasm conv.d.v\n"
           "asm call.i call:surface_save 2\nasm popnull.v\n";
}

std::string Game() {
    std::string code = "code rm_code\n";
    code += CameraCall("view_get_camera", {0}, true);
    code += CameraCall("view_get_camera", {1}, true);
    code += CameraCall("camera_get_default", {}, true);
    code += ViewCamera("camera_get_view_x", 1);
    code += ViewCamera("camera_get_view_width", 1);
    code += ViewCamera("camera_get_view_border_x", 1);
    code += ViewCamera("camera_get_view_speed_y", 1);
    code += ViewCamera("camera_get_view_target", 1);
    code += CameraCall("view_get_wport", {1}, true);
    code += CameraCall("camera_create_view", {5, 6, 32, 16}, true);
    code += CameraCall("camera_get_view_speed_x", {5}, true);
    code += CameraCall("camera_get_active", {}, true);
    // A surface drawn into: blue with a green corner.
    code += CameraCall("surface_create", {8, 8}, true);
    code += CameraCall("surface_set_target", {0}, true);
    code += CameraCall("camera_get_active", {}, true);
    code += CameraCall("draw_clear", {0xFF0000});
    code += CameraCall("draw_set_colour", {0x00FF00});
    code += CameraCall("draw_rectangle", {0, 0, 3, 3, 0});
    code += CameraCall("surface_reset_target", {}, true);
    code += CameraCall("surface_getpixel", {0, 1, 1}, true);
    code += CameraCall("surface_getpixel_ext", {0, 1, 1}, true);
    code += CameraCall("surface_getpixel_ext", {0, 6, 6}, true);
    code += CameraCall("surface_get_width", {0}, true);
    code += SaveSurface("shots/surface.png");
    code += SaveSurface("../escaped.png");
    code += "asm exit.i\n";
    return "header name=\"Views\" width=64 height=64 rooms=0\n"
           "variables globals=0 instances=0 max_locals=0\n" +
           code +
           "object obj_player\n"
           "room rm_main width=200 height=100 code=rm_code view_flags=1\n"
           "view rm_main visible=1 x=0 y=0 width=64 height=64 port_x=0 port_y=0 port_width=64 port_height=64\n"
           "view rm_main visible=1 x=100 y=20 width=32 height=32 port_x=64 port_y=0 port_width=32 port_height=32 "
           "hborder=8 vborder=8 hspeed=4 vspeed=-1 object=obj_player\n"
           "instance rm_main obj_player 150 50 100001\n";
}

TEST(CameraProcess, TwoViewsAndASurfaceSavedAsPng) {
    const std::string dir = Test_MakeTempDir("camera_process");
    const std::string save = Test_MakeTempDir("camera_process_save");
    setenv("WF_SAVE_AREA", save.c_str(), 1);
    const std::string game = RunnerProcess_WriteDescribedGame(dir, "views", Game());
    ASSERT_FALSE(game.empty());
    RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 1");
    unsetenv("WF_SAVE_AREA");
    // Default camera 0, the rooms' template cameras 1 and 2, the clones 3 and 4.
    const std::vector<std::string> lines = {
        "3\n", "4\n", "0\n",                 // view cameras, the default camera
        "100\n", "32\n", "8\n", "-1\n",     // view 1: x, width, border, speed y
        "ref instance 0\n", "32\n",         // target: object 0; port width
        "5\n", "-1\n", "-1\n",              // camera_create_view's id and speed; no active camera
        "ref surface 0\n", "1\n", "0\n",    // the surface, set; the default camera active inside
        "1\n", "65280\n", "4278255360\n", "4294901760\n", "8\n"};
    size_t at = 0;
    for (const std::string& line : lines) {
        const size_t found = run.output.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << run.output;
        at = found + line.size();
    }
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(save).parent_path() / "escaped.png"));

    const std::string png = save + "/shots/surface.png";
    ASSERT_TRUE(std::filesystem::exists(png)) << run.output;
    EXPECT_EQ(RunnerProcess_ReadPngPixels(png, {{1, 1}, {6, 6}}), "size 8 8 RGBA\n1 1 4278255360\n6 6 4294901760");
}

}  // namespace
