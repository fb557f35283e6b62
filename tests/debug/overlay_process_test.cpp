// The runner with "-debug": the overlay opens with the FPS window, scripts
// query and switch it (show_debug_overlay, show_debug_log,
// is_debug_overlay_open), debug_event("ResourceCounts", true) returns its
// counts without printing them, and -screenshot captures the overlay drawn
// over the game. texturegroup_set_mode's debug switch shows the texture
// group view.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/graphics_device.h"
#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

std::string OverlayGame(const std::string& dir, const std::string& init) {
    const std::string description = "header name=\"Overlay\" width=640 height=360 rooms=0\n"
                                    "variables globals=0 instances=0 max_locals=0\n" +
                                    Script_Code("code init", init + "exit\n") + "global_init init\n" +
                                    "object obj_ctl\n" +
                                    Script_Code("code ctl_step", Drop(Call("debug_event", {Str("DumpInstances")})) +
                                                                     "exit\n") +
                                    "event obj_ctl step 0 ctl_step\n"
                                    "room rm_main width=640 height=360 colour=0x203040\n"
                                    "instance rm_main obj_ctl 0 0 100001\n";
    return RunnerProcess_WriteDescribedGame(dir, "overlay", description);
}

TEST(OverlayProcess, DebugOpensTheOverlayAndTheBuiltinsSwitchAndQueryIt) {
    const std::string dir = Test_MakeTempDir("overlay_process");
    const Expr open = Call("is_debug_overlay_open");
    const std::string init =
        Print(Call("debug_event", {Str("ResourceCounts"), Num(1)})) + Print(open) +
        Drop(Call("show_debug_overlay", {Num(0)})) + Print(open) + Drop(Call("show_debug_log", {Num(1)})) +
        Print(open) + Drop(Call("show_debug_log", {Num(0)})) + Print(open) +
        Drop(Call("show_debug_overlay", {Num(1), Num(0)})) + Print(open) +
        Drop(Call("debug_event", {Str("DumpInstances")})) + Drop(Call("debug_event", {Str("DumpMe")})) +
        Drop(Call("debug_event", {Str("ResourceCounts")})) + Print(Call("debug_event", {Str("NoSuchEvent")}));
    // Global init runs before the room has instances; the first step lists them.
    const std::string game = OverlayGame(dir, init);
    ASSERT_FALSE(game.empty());
    const std::string shot = dir + "/shot.png";
    const RunnerProcessResult run =
        RunnerProcess_Run("-debug " + RunnerProcess_GameArg(game) + " -frames 8 -screenshot '" + shot + "' 7");
    ASSERT_EQ(run.status, 0) << run.output;
    // The struct's members (quiet: no "Resource Counts" lines), then the
    // visible bit after each switch.
    EXPECT_TRUE(run.Has("listCount : 0")) << run.output;
    EXPECT_TRUE(run.Has("roomCount : 1")) << run.output;
    EXPECT_TRUE(run.Has("timelineCount : 0")) << run.output;
    // The quiet call printed nothing: only the loud one's lines are there, once.
    const size_t first = run.output.find("Resource Counts\n");
    ASSERT_NE(first, std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Resource Counts\n", first + 1), std::string::npos) << run.output;
    EXPECT_TRUE(run.Has("DS Lists: 0 (Max Index")) << run.output;
    EXPECT_TRUE(run.Has("Rooms: 1")) << run.output;
    EXPECT_TRUE(run.Has("Total memory used = ")) << "DumpMe already means DumpMemory\n" << run.output;
    EXPECT_TRUE(run.Has("Instance 0 of type obj_ctl\n")) << run.output;
    RunnerProcess_ExpectLines(run, {"1", "0", "1", "0", "1"});

    // The overlay's menu bar lies over the room's colour at the top.
    std::vector<std::pair<int, int>> points{{320, 300}};
    for (int x = 0; x < 640; x += 4) points.emplace_back(x, 8);
    std::istringstream lines(RunnerProcess_ReadPngPixels(shot, points));
    std::string header;
    std::getline(lines, header);
    ASSERT_EQ(header, "size 640 360 RGBA");
    int x = 0, y = 0;
    uint64_t value = 0;
    int barPixels = 0;
    uint64_t below = 0;
    ASSERT_TRUE(lines >> x >> y >> below);
    // The room's colour (0x203040) below the overlay, within a step of rounding.
    EXPECT_NEAR(double(below & 0xFF), 0x40, 1);
    EXPECT_NEAR(double((below >> 8) & 0xFF), 0x30, 1);
    EXPECT_NEAR(double((below >> 16) & 0xFF), 0x20, 1);
    while (lines >> x >> y >> value) barPixels += value != below;
    EXPECT_EQ(barPixels, 160) << "the menu bar covers the top row";
}

// Under -fixedclock the overlay's timing sections have fixed widths, so the
// FPS window's bar, graph and title (batches, fps_real) repeat exactly.
TEST(OverlayProcess, UnderTheFixedClockTheOverlayPictureRepeats) {
    const std::string dir = Test_MakeTempDir("overlay_fixed_clock");
    const std::string game = OverlayGame(dir, "");
    ASSERT_FALSE(game.empty());
    const std::string shot = dir + "/shot.png";
    const RunnerProcessResult run = RunnerProcess_Run("-debug -fixedclock -nopacing " + RunnerProcess_GameArg(game) +
                                                      " -frames 12 -screenshot '" + shot + "' 11");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(TestGraphics_CompareGoldenFile("debug/process_fixed_clock", shot, 3), "");
}

// audio_sync_group_debug on a group with one track, made and not started:
// the display's header line in white at (10, 100) and the channel's line
// four text lines below it in the colour of a group whose source has not
// played yet (yellow).
TEST(OverlayProcess, TheSyncGroupDebugViewShowsTheDebuggedGroup) {
    const std::string dir = Test_MakeTempDir("overlay_sync_group");
    const std::string init = SetGlobal("g", Call("audio_create_sync_group", {Num(0)})) +
                             Drop(Call("audio_play_in_sync_group", {Global("g"), Num(0)})) +
                             Drop(Call("audio_sync_group_debug", {Global("g")}));
    const std::string description =
        "header name=\"SyncDebug\" width=640 height=360 rooms=0\n"
        "variables globals=0 instances=0 max_locals=0\n"
        "audio_group audiogroup_default\nsound a.ogg kind=102\n"
        "audio file=" + Test_DataPath("audio/sync/a.ogg") + "\n" +
        Script_Code("code init", init + "exit\n") + "global_init init\n"
        "room rm_main width=640 height=360 colour=0\n";
    const std::string game = RunnerProcess_WriteDescribedGame(dir, "sync_debug", description);
    ASSERT_FALSE(game.empty());
    const std::string shot = dir + "/shot.png";
    const RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -audiodevice null -frames 4 "
                                                      "-screenshot '" + shot + "' 5");
    ASSERT_EQ(run.status, 0) << run.output;
    // How many pixels of a colour rows [top, top + 13) hold between x 10 and 330.
    const auto count = [&](int top, uint64_t colour) {
        std::vector<std::pair<int, int>> points;
        for (int y = top; y < top + 13; ++y)
            for (int x = 10; x < 330; x += 2) points.emplace_back(x, y);
        std::istringstream lines(RunnerProcess_ReadPngPixels(shot, points));
        std::string header;
        std::getline(lines, header);
        int x = 0, y = 0, n = 0;
        uint64_t value = 0;
        while (lines >> x >> y >> value) n += value == colour;
        return n;
    };
    const uint64_t white = 0xFFFFFFFF, yellow = 0xFF00FFFF;
    EXPECT_GT(count(100, white), 20) << "Audio Sync Count ... Debug ...";
    EXPECT_GT(count(164, yellow), 20) << "Channel 0 ... in the initial state's colour";
    EXPECT_EQ(count(100, yellow), 0);
}

// The texture group view that texturegroup_set_mode(false, true) opens:
// "Texture Group Info", the "Name:" and "Status:" columns with the status
// column past the longest name (the default group's, which is measured but
// not listed), and one line per other group: a default-load group whose page
// is drawn each frame ("Fetched"), one whose page is never drawn ("Loaded")
// and a dynamic group nothing asked for ("Unloaded").
TEST(OverlayProcess, TheTextureGroupViewListsTheGroupsWithTheirStatus) {
    const std::string dir = Test_MakeTempDir("overlay_texture_groups");
    const std::string page = Test_DataPath("textures/page.png");
    const std::string description =
        "header name=\"Groups\" width=320 height=240 rooms=0\n"
        "variables globals=0 instances=0 max_locals=0\n"
        "texture width=64 height=64 file=" + page + "\ntexture width=64 height=64 file=" + page +
        "\ntexture width=64 height=64 file=" + page + "\ntexture width=64 height=64 group=3\n"
        "tpag 1 x=0 y=0 w=64 h=64 tw=64 th=64 bw=64 bh=64\n"
        "texture_group __QB__default_group_of_a_long_name type=0 textures=0\n"
        "texture_group menu type=0 textures=1 sprites=0\n"
        "texture_group hud type=0 textures=2\n"
        "texture_group level dir=tex ext=.png type=1 textures=3\n"
        "page_file tex/level_0.png file=" + page + "\n"
        "sprite spr_menu width=64 height=64 frames=0 preload=0\n" +
        Script_Code("code init", Drop(Call("texturegroup_set_mode", {Num(0), Num(1)})) + "exit\n") +
        "global_init init\nobject obj_draw\nevent obj_draw draw 0 ev_draw\n" +
        Script_Code("code ev_draw", Drop(Call("draw_sprite", {Num(0), Num(0), Num(150), Num(176)})) + "exit\n") +
        "room rm width=320 height=240 colour=0x203040\ninstance rm obj_draw 0 0 100001\n";
    const std::string game = RunnerProcess_WriteDescribedGame(dir, "groups", description);
    ASSERT_FALSE(game.empty());
    const std::string shot = dir + "/shot.png";
    const RunnerProcessResult run =
        RunnerProcess_Run("-fixedclock " + RunnerProcess_GameArg(game) + " -frames 4 -screenshot '" + shot + "' 5");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(TestGraphics_CompareGoldenFile("debug/process_texture_groups", shot, 3), "");
}

}  // namespace
