// The runner with "-debug" and a game whose controller builds a debug view
// (a slider and a watch on its hp, a button) in its Create event: a click
// on the button from a "-playback" file runs the button's script in the
// next frame's callback step; the script prints, deletes the view, and the
// screenshot taken afterwards shows the room where the view was.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "input/input_file.h"
#include "input/input_state.h"
#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

Expr Self(double target) { return Num(target); }
Expr Script(const std::string& name) { return {"push.i call:" + name + "\nconv.i.v\n"}; }

// The view lies at (-20, -60), so that its button (the first control) is
// under the pointer, which stays at (0, 0) without a window.
std::string Game(const std::string& dir) {
    const Expr hpRef = Call("ref_create", {Self(-1), Str("hp")});
    const std::string create =
        Num(5).code + "pop.v.v -1 var:hp:0xA0000000\n" +
        SetGlobal("view", Call("dbg_view", {Str("Tools"), Num(1), Num(-20), Num(-60), Num(300), Num(200)})) +
        Drop(Call("dbg_section", {Str("Player")})) + Drop(Call("dbg_button", {Str("Press"), Script("scr_press")})) +
        Drop(Call("dbg_slider", {hpRef, Num(0), Num(10)})) + Drop(Call("dbg_watch", {hpRef, Str("hp now")})) +
        Print(Call("is_debug_overlay_open")) + Print(Call("is_mouse_over_debug_overlay")) + "exit\n";
    const std::string press = Print(Str("pressed")) + Print(Call("is_mouse_over_debug_overlay")) +
                              Drop(Call("dbg_view_delete", {Global("view")})) +
                              Drop(Call("dbg_view_delete", {Global("view")})) + Print(Str("deleted")) + "exit\n";
    const std::string step = Print(Str("step")) + "exit\n";
    const std::string description = "header name=\"Views\" width=640 height=360 rooms=0\n"
                                    "variables globals=1 instances=1 max_locals=0\n"
                                    "object obj_ctl\n" +
                                    Script_Code("code ctl_create", create) + "event obj_ctl create 0 ctl_create\n" +
                                    Script_Code("code ctl_step", step) + "event obj_ctl step 0 ctl_step\n" +
                                    Script_Code("code wfl_Script_scr_press", press) +
                                    "script scr_press wfl_Script_scr_press\n"
                                    "room rm_main width=640 height=360 colour=0x203040\n"
                                    "instance rm_main obj_ctl 0 0 100001\n";
    return RunnerProcess_WriteDescribedGame(dir, "views", description);
}

// Frames 0-3 without a button, frame 4 with the left button down, then up.
std::string Playback(const std::string& dir) {
    std::vector<uint8_t> bytes;
    for (int frame = 0; frame < 12; ++frame) {
        InputState state{};
        if (frame == 4) {
            state.buttonDown[0] = state.buttonPressed[0] = 1;
            state.currentButton[0] = state.lastButton[0] = 1;
        }
        if (frame == 5) state.buttonReleased[0] = 1;
        uint8_t record[kInputFileFrameSize];
        InputFile_EncodeFrame(state, record);
        bytes.insert(bytes.end(), record, record + kInputFileFrameSize);
    }
    const std::string path = dir + "/click.rec";
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return "";
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    return path;
}

TEST(DebugViewsProcess, AButtonClickedFromPlaybackRunsItsScriptInTheNextCallbackStep) {
    const std::string dir = Test_MakeTempDir("debug_views_process");
    const std::string game = Game(dir);
    ASSERT_FALSE(game.empty());
    const std::string input = Playback(dir);
    ASSERT_FALSE(input.empty());
    const std::string shot = dir + "/shot.png";
    const RunnerProcessResult run = RunnerProcess_Run("-debug " + RunnerProcess_GameArg(game) + " -playback '" +
                                                      input + "' -frames 12 -screenshot '" + shot + "' 10");
    ASSERT_EQ(run.status, 0) << run.output;
    // The view opened the overlay; no overlay frame has been fed yet.
    EXPECT_TRUE(run.Has("1\n0\n")) << run.output;
    // Released in frame 5, seen by the overlay of frame 6, run in frame 7's
    // callback step: after that frame's step event, before the next one's.
    const size_t pressed = run.output.find("pressed\n1\ndeleted\n");
    ASSERT_NE(pressed, std::string::npos) << run.output;
    int steps = 0;
    for (size_t at = run.output.find("step\n"); at < pressed; at = run.output.find("step\n", at + 1)) ++steps;
    EXPECT_EQ(steps, 8) << run.output;
    EXPECT_EQ(run.output.find("pressed", pressed + 1), std::string::npos) << "once";

    // Where the view was, the room's colour (0x203040) shows again.
    std::istringstream lines(RunnerProcess_ReadPngPixels(shot, {{100, 80}}));
    std::string header;
    std::getline(lines, header);
    ASSERT_EQ(header, "size 640 360 RGBA");
    int x = 0, y = 0;
    uint64_t value = 0;
    ASSERT_TRUE(lines >> x >> y >> value);
    EXPECT_NEAR(double(value & 0xFF), 0x40, 1);
    EXPECT_NEAR(double((value >> 8) & 0xFF), 0x30, 1);
    EXPECT_NEAR(double((value >> 16) & 0xFF), 0x20, 1);
}

}  // namespace
