// The runner saving what it drew: a 640 x 480 room kept in aspect in a
// 1280 x 720 window (green bands either side), a red square drawn in the
// room's top-left corner; in Draw GUI the game saves the shown area, window
// rectangles clipped at the edges, a rectangle cleared to transparent, and a
// name outside the save area; then, with a 32 x 16 surface as the target, a
// rectangle larger than the surface (the file takes the size the read-back
// delivered) and the shown area (which lies off the surface: no file). PIL
// reads the files back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

std::string ScreenCaptureCall(const std::string& name, const std::vector<double>& args, bool print = false) {
    return RunnerProcess_CallLines(name, args, print);
}

// name(file, args...): the file name pushed last, so that it is the first argument.
std::string Save(const std::string& name, const std::string& file, const std::vector<double>& args = {}) {
    std::string code;
    for (auto it = args.rbegin(); it != args.rend(); ++it)
        code += "asm push.d " + std::to_string(*it) + "\nasm conv.d.v\n";
    return code + "asm push.s str:\"" + file + "\"\nasm conv.s.v\nasm call.i call:" + name + " " +
           std::to_string(args.size() + 1) + "\nasm popnull.v\n";
}

// A 32 x 16 surface cleared to red as the target while the window's rectangles are saved.
std::string OnSurface() {
    const std::string body =
        SetGlobal("surf", Call("surface_create", {Num(32), Num(16)})) +
        Drop(Call("surface_set_target", {Global("surf")})) + Drop(Call("draw_clear", {Num(0x0000FF)}));
    std::string lines;
    for (size_t at = 0, next; at < body.size(); at = next + 1) {
        next = body.find('\n', at);
        lines += "asm " + body.substr(at, next - at) + "\n";
    }
    return lines + Save("screen_save_part", "shots/on_surface.png", {0, 0, 50, 20}) +
           Save("screen_save", "shots/surface_shown.png") + ScreenCaptureCall("surface_reset_target", {});
}

constexpr uint32_t kRed = 0xFF0000FF, kGreen = 0xFF00FF00, kYellow = 0xFF00FFFF, kRoom = 0xFF204080;

TEST(ScreenCaptureProcess, SavesTheShownAreaAndClippedRectanglesOpaque) {
    const std::string dir = Test_MakeTempDir("screen_capture");
    const std::string save = Test_MakeTempDir("screen_capture_save");
    const std::string description =
        "header name=\"Capture\" width=1280 height=720 flags=0x10 rooms=0\n"
        "code rm_code\n" +
        ScreenCaptureCall("window_set_colour", {0x00FF00}) + ScreenCaptureCall("win8_share_text", {1, 2, 3}, true) +
        ScreenCaptureCall("uwp_appbar_enable", {1}, true) + ScreenCaptureCall("window_handle", {}, true) +
        ScreenCaptureCall("window_device", {}, true) + "asm exit.i\n" + "code ev_draw\n" +
        ScreenCaptureCall("draw_set_colour", {0x0000FF}) + ScreenCaptureCall("draw_rectangle", {0, 0, 31, 31, 0}) +
        "asm exit.i\n"
        "code ev_gui\n" +
        Save("screen_save", "shots/full.png") + Save("screen_save_part", "shots/left.png", {-10, 0, 50, 20}) +
        Save("screen_save_part", "shots/corner.png", {1270, 710, 50, 50}) +
        Save("screen_save_part", "shots/outside.png", {1280, 0, 10, 10}) +
        Save("screen_save_part", "shots/above.png", {0, -20, 10, 20}) + Save("screen_save", "../escape.png") +
        // The window cleared to yellow with alpha 0: the file is opaque yellow.
        ScreenCaptureCall("draw_clear_alpha", {0x00FFFF, 0}) +
        Save("screen_save_part", "shots/clear.png", {0, 0, 4, 4}) + OnSurface() + "asm exit.i\n"
        "object obj_draw\nevent obj_draw draw 0 ev_draw\nevent obj_draw draw 64 ev_gui\n"
        "room rm_main width=640 height=480 colour=0x204080 show_colour=1 code=rm_code\n"
        "instance rm_main obj_draw 0 0 100001\n";
    const std::string game = RunnerProcess_WriteDescribedGame(dir, "capture", description);
    ASSERT_FALSE(game.empty());
    setenv("WF_SAVE_AREA", save.c_str(), 1);
    const RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 1");
    unsetenv("WF_SAVE_AREA");
    EXPECT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {"Windows8 functionality not supported", "0", "Windows UWP functionality not supported",
                                    "0", "undefined", "undefined"});

    // The shown area only: 960 x 720 from x 160, the red square scaled by 1.5.
    RunnerProcess_ExpectPixels(save + "/shots/full.png", "960 720",
                               {{2, 2, kRed, "the square"}, {40, 40, kRed, "the square, scaled"},
                                {500, 500, kRoom, "the room"}, {959, 719, kRoom, "the last pixel is the room's"}});
    // x -10, width 50: the 40 columns from column 0, all band.
    RunnerProcess_ExpectPixels(save + "/shots/left.png", "40 20", {{0, 0, kGreen, "first"}, {39, 19, kGreen, "last"}});
    RunnerProcess_ExpectPixels(save + "/shots/corner.png", "10 10", {{9, 9, kGreen, "the window's corner"}});
    RunnerProcess_ExpectPixels(save + "/shots/clear.png", "4 4", {{1, 1, kYellow, "opaque"}});
    RunnerProcess_ExpectPixels(save + "/shots/on_surface.png", "32 16", {{31, 15, kRed, "the surface's last pixel"}});
    EXPECT_FALSE(std::filesystem::exists(save + "/shots/surface_shown.png"));
    EXPECT_FALSE(std::filesystem::exists(save + "/shots/outside.png"));
    EXPECT_FALSE(std::filesystem::exists(save + "/shots/above.png"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(save).parent_path() / "escape.png"));
}

}  // namespace
