// The frame loop's last steps as the runner executable plays a game:
// display_reset frees every surface at the start of the next pass's graphics
// frame, once, and the game goes on drawing; a frame whose Step asked for
// another room is not presented, so the next picture shown is the new room's.
#include <gtest/gtest.h>

#include <string>

#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

// body when global.f equals n (labels unique per call).
std::string WhenFrame(int n, const std::string& body) {
    static int s_label = 0;
    const std::string label = "not_frame" + std::to_string(++s_label);
    return Global("f").code + Num(n).code + "cmp.v.v eq\nbf " + label + "\n" + body + label + ":\n";
}

Expr ExistsText(const std::string& label, const Expr& exists) {
    return {Str(label).code + Call("string", {exists}).code + "add.v.v\n"};
}
std::string PrintExists(const std::string& label, const std::string& surface) {
    return Print(ExistsText(label, Call("surface_exists", {Global(surface)})));
}

TEST(FrameLoopProcess, DisplayResetFreesEverySurfaceOnceAtTheNextFrame) {
    const std::string dir = Test_MakeTempDir("display_reset");
    const std::string step =
        WhenFrame(0, PrintExists("before ", "s") + Drop(Call("display_reset", {Num(0), Num(0)})) +
                         PrintExists("asked ", "s")) +
        WhenFrame(1, PrintExists("after ", "s") + SetGlobal("t", Call("surface_create", {Num(8), Num(8)}))) +
        WhenFrame(2, PrintExists("made after ", "t")) +
        SetGlobal("f", {Global("f").code + Num(1).code + "add.v.v\n"});
    const std::string description =
        "header name=\"Reset\" width=32 height=32 speed=60 rooms=0\n" +
        Script_Code("code wfl_GlobalScript_init",
                    SetGlobal("f", Num(0)) + SetGlobal("s", Call("surface_create", {Num(8), Num(8)})) + "exit\n") +
        "global_init wfl_GlobalScript_init\n" + Script_Code("code step_code", step + "exit\n") +
        "object obj\nevent obj step 0 step_code\n"
        "room rm width=32 height=32 colour=0x204080 show_colour=1\ninstance rm obj 0 0 100001\n";
    const std::string game = RunnerProcess_WriteDescribedGame(dir, "game", description);
    ASSERT_FALSE(game.empty());
    const std::string shot = dir + "/after.png";
    const RunnerProcessResult run =
        RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 4 -screenshot '" + shot + "' 6");
    EXPECT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {"before 1", "asked 1", "after 0", "made after 1"});
    // The application surface went too, and the room is drawn through a new one.
    RunnerProcess_ExpectPixels(shot, "32 32", {{16, 16, 0xFF204080, "the room, drawn after the reset"}});
}

// rm_a (red) asks for rm_b (green) in the Step of its second frame, which
// is then neither drawn nor presented: the picture of that refresh (4) is
// the next one shown, rm_b's.
TEST(FrameLoopProcess, AFrameThatAsksForAnotherRoomIsNotPresented) {
    const std::string dir = Test_MakeTempDir("room_change_present");
    const std::string step = SetGlobal("n", {Global("n").code + Num(1).code + "add.v.v\n"}) +
                             Global("n").code + Num(2).code + "cmp.v.v eq\nbf stay\n" +
                             Drop(Call("room_goto", {Num(1)})) + "stay:\n";
    const std::string description =
        "header name=\"Present\" width=16 height=16 speed=60\n" +
        Script_Code("code wfl_GlobalScript_init", SetGlobal("n", Num(0)) + "exit\n") +
        "global_init wfl_GlobalScript_init\n" + Script_Code("code step_code", step + "exit\n") +
        "object obj\nevent obj step 0 step_code\n"
        "room rm_a width=16 height=16 colour=0x0000FF show_colour=1\ninstance rm_a obj 0 0 100001\n"
        "room rm_b width=16 height=16 colour=0x00FF00 show_colour=1\n";
    const std::string game = RunnerProcess_WriteDescribedGame(dir, "game", description);
    ASSERT_FALSE(game.empty());
    const std::string first = dir + "/first.png", asked = dir + "/asked.png";
    const std::vector<RunnerProcessResult> runs =
        RunnerProcess_RunAll({RunnerProcess_GameArg(game) + " -frames 3 -screenshot '" + first + "' 3",
                              RunnerProcess_GameArg(game) + " -frames 3 -screenshot '" + asked + "' 4"});
    for (const RunnerProcessResult& run : runs) EXPECT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectPixels(first, "16 16", {{8, 8, 0xFF0000FF, "rm_a's first frame"}});
    RunnerProcess_ExpectPixels(asked, "16 16", {{8, 8, 0xFF00FF00, "rm_b, not rm_a's picture again"}});
}

}  // namespace
