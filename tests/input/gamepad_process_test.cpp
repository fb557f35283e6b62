// The runner executable with a gamepad: "-padtrace" plugs an SDL virtual pad
// in before the first frame and moves it at the frames its file gives; the
// game prints what the gamepad built-ins see each step, the discovery
// events, and (in its global code) the answers that need no pad, the range
// errors, the mapping built-ins and the mapping file of its bundle.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

// Builds a small game as assembly text, runs it in the runner with a pad trace, and checks what it
// prints. GlobalCode prints once before the main loop and StepCode prints a block in each step;
// Game joins them with a printer for async event 75. Ticks cuts the output back into one block per
// step, so its line count must match what StepCode prints. The fixture sets the environment first,
// because the child process inherits it.
std::string Code(const std::string& name, const std::string& body) {
    return Script_Code("code " + name, body + "exit.i\n");
}

// Each step prints "tick", then gamepad_button_check_pressed(1, A),
// gamepad_button_check(1, A), gamepad_axis_value(1, left x),
// gamepad_axis_value(1, left y) and gamepad_get_description(1); the frame
// in which start goes down restarts the game.
std::string StepCode() {
    const Expr pad = Num(1);
    // Ticks relies on exactly five lines following "tick", so a print added here needs its count
    // changed too. The restart tests the pressed edge and not the held state, so holding start
    // would not restart the game in every frame.
    return Print(Str("tick")) + Print(Call("gamepad_button_check_pressed", {pad, Num(0x8001)})) +
           Print(Call("gamepad_button_check", {pad, Num(0x8001)})) +
           Print(Call("gamepad_axis_value", {pad, Num(0x8011)})) +
           Print(Call("gamepad_axis_value", {pad, Num(0x8012)})) + Print(Call("gamepad_get_description", {pad})) +
           Call("gamepad_button_check_pressed", {pad, Num(0x800A)}).code + Num(1).code + "cmp.v.v eq\nbf go_on\n" +
           Drop(Call("game_restart")) + "go_on:\n";
}

std::string GlobalCode() {
    const Expr pad = Num(1);
    // The order of these calls is the order of the lines the first test expects. The two range
    // errors are raised inside TryPrintingMessage, so their text is printed and the code after
    // them still runs. Reading the threshold after the refused 1.5 shows that the old value, 0.50,
    // was kept.
    return Print(Call("gamepad_is_supported")) + Print(Call("gamepad_get_device_count")) +
           Print(Call("gamepad_get_mapping", {Num(7)})) + Print(Call("gamepad_is_connected", {Num(7)})) +
           Print(Call("gamepad_get_guid", {pad})) + Print(Call("gamepad_set_option", {pad, Str("rumble"), Num(1)})) +
           Print(Call("gamepad_get_option", {pad, Str("rumble")})) +
           TryPrintingMessage(Drop(Call("gamepad_set_button_threshold", {pad, Num(1.5)}))) +
           Print(Call("gamepad_get_button_threshold", {pad})) +
           TryPrintingMessage(Drop(Call("gamepad_set_axis_deadzone", {pad, Num(-0.5)}))) +
           Print(Call("gamepad_button_count", {pad})) +
           Drop(Call("gamepad_test_mapping", {pad, Str("tm,Test Map,platform:Linux,a:b0,leftx:a0~,")})) +
           Print(Call("gamepad_get_mapping", {pad})) + Drop(Call("gamepad_remove_mapping", {pad})) +
           Print(Call("gamepad_get_mapping", {pad})) +
           Drop(Call("gamepad_add_hardware_mapping_from_string", {Str("hw,From String,b:b1")})) +
           Drop(Call("gamepad_add_hardware_mapping_from_string", {Str("bad")})) +
           Print(Call("gamepad_add_hardware_mapping_from_file", {Str("more.txt")})) +
           Print(Call("gamepad_add_hardware_mapping_from_file", {Str("../../outside.txt")})) +
           Print(Str("mappings:")) + Print(Call("gamepad_get_hardware_mappings"));
}

std::string Game() {
    return "header name=\"Pads\" speed=60\nvariables globals=0 instances=0 max_locals=0\n" +
           Code("init", GlobalCode()) + "global_init init\nobject obj_pad\n" + Code("pad_step", StepCode()) +
           "event obj_pad step 0 pad_step\n" + RunnerProcess_AsyncPrinter({75}) +
           "instance rm_async obj_pad 0 0 100001\n";
}

// The five lines printed after each "tick", from "Entering main loop." on.
std::vector<std::string> Ticks(const std::string& output) {
    std::vector<std::string> ticks;
    // Starting at this line keeps the global code's output out of the blocks. If it is missing,
    // the result is empty.
    size_t at = output.find("Entering main loop.");
    while (at != std::string::npos && (at = output.find("\ntick\n", at)) != std::string::npos) {
        // "\ntick\n" is six characters long, so this is the start of the first value line.
        size_t end = at + 6;
        // Each pass moves just past the next line end, so the block keeps its final newline and an
        // empty description still shows as an empty line.
        for (int i = 0; i < 5 && end != std::string::npos; ++i) end = output.find('\n', end) + 1;
        ticks.push_back(output.substr(at + 6, end - at - 6));
        // Steps over the label but not over the block, whose last newline is also the one that
        // begins the next "\ntick\n".
        at += 6;
    }
    return ticks;
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    // Advancing by one character counts overlapping matches too.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class GamepadProcess : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = Test_MakeTempDir("gamepad_process");
        // SDL's dummy drivers let the runner start without a display or a sound device. SDL also
        // reads controller mappings from SDL_GAMECONTROLLERCONFIG, so a value set on the machine
        // could change how the virtual pad is mapped.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        unsetenv("SDL_GAMECONTROLLERCONFIG");
    }
    void Write(const std::string& name, const std::string& text) {
        // Binary mode keeps the line ends exactly as the tests give them.
        std::ofstream(m_dir + "/" + name, std::ios::binary) << text;
    }
    std::string m_dir;
};

TEST_F(GamepadProcess, AVirtualPadReachesTheGamepadBuiltins) {
    // The bundle's mapping file: Windows line ends, a comment, two mappings.
    Write("gamecontrollerdb.txt", "# pads\r\ndb1,First,platform:Windows,a:b0,\r\ndb2,Second,platform:Linux,x:b2,\r\n");
    Write("more.txt", "more,More,y:b3\n");
    Write("pads.trace",
          "# A goes down in frame 2 and up in frame 4; start restarts the game in frame 5\n"
          "2 button a 1\n2 axis leftx -1\n2 axis lefty 0.5\n4 button a 0\n5 button start 1\n6 button start 0\n");
    const std::string game = RunnerProcess_WriteDescribedGame(m_dir, "pads", Game());
    ASSERT_FALSE(game.empty());
    RunnerProcessResult run =
        RunnerProcess_Run(RunnerProcess_GameArg(game) + " -padtrace '" + m_dir + "/pads.trace' -frames 8");
    EXPECT_EQ(run.status, 0) << run.output;
    // The pad is found in the first frame, after the global code, so the button count here is
    // still 0. The mappings are listed newest first: more.txt, then the string, then the two of
    // gamecontrollerdb.txt, which was loaded before the global code ran. The path leading out of
    // the bundle gives 0.
    RunnerProcess_ExpectLines(
        run, {"Attempting to set gamepadcount to 5", "1", "5", "device index out of range", "0", "none",
              "Failed to set option 'rumble' for gamepad 1.", "0", "Could not get option 'rumble' for gamepad 1.",
              "undefined", "Button threshold is outside the accepted range", "0.50",
              "Axis dead zone is outside the accepted range", "0", "tm,Test Map,platform:linux,a:b0,leftx:a0,",
              "no mapping", "Unable to parse mapping string - bad", "1", "0", "mappings:",
              "more,More,platform:Windows,y:b3,", "hw,From String,platform:Windows,b:b1,",
              "db2,Second,platform:linux,x:b2,", "db1,First,platform:Windows,a:b0,", "Entering main loop."});

    const std::string pad = "Wrenforge Virtual Pad\n";
    const std::vector<std::string> ticks = Ticks(run.output);
    // The blocks are indexed below, so a wrong count has to stop the test. The frame that restarts
    // the game still prints its tick, which makes eight for eight frames.
    ASSERT_EQ(ticks.size(), 8u) << run.output;
    EXPECT_EQ(ticks[0], "0\n0\n0\n0\n" + pad);
    EXPECT_EQ(ticks[1], "0\n0\n0\n0\n" + pad);
    // Trace frames count from 0, so what frame 2 sets shows in ticks[2], in the same step. A is
    // both pressed and held here; one frame later it is held but no longer newly pressed.
    EXPECT_EQ(ticks[2], "1\n1\n-1\n0.50\n" + pad);
    EXPECT_EQ(ticks[3], "0\n1\n-1\n0.50\n" + pad);
    // The trace releases A but does not move the stick again, so the axes keep their last values.
    EXPECT_EQ(ticks[4], "0\n0\n-1\n0.50\n" + pad);
    // Discovered in the first frame, and announced again after the restart of frame 5.
    const std::string discovered = "async event 75 {\"pad_index\":1.0,\"event_type\":\"gamepad discovered\"}\n";
    EXPECT_EQ(Count(run.output, discovered), 2u) << run.output;
    // The game hears of the pad before the first step that sees A go down.
    EXPECT_LT(run.output.find(discovered), run.output.find("\ntick\n1\n1\n"));
}

TEST_F(GamepadProcess, UnplugsAtItsFrameAndABadTraceIsBadUsage) {
    // The pad is there in frame 0 and gone in frame 1, so one run gives both the discovered and
    // the lost event.
    Write("unplug.trace", "1 detach\n");
    const std::string game = RunnerProcess_WriteDescribedGame(m_dir, "unplug", Game());
    ASSERT_FALSE(game.empty());
    RunnerProcessResult run =
        RunnerProcess_Run(RunnerProcess_GameArg(game) + " -padtrace '" + m_dir + "/unplug.trace' -frames 3");
    EXPECT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {"async event 75 {\"pad_index\":1.0,\"event_type\":\"gamepad discovered\"}",
                                    "async event 75 {\"pad_index\":1.0,\"event_type\":\"gamepad lost\"}"});
    const std::vector<std::string> ticks = Ticks(run.output);
    ASSERT_EQ(ticks.size(), 3u) << run.output;
    // In the very frame of the unplugging the values read 0 and the description is empty, which
    // leaves the bare line end at the end of the block.
    EXPECT_EQ(ticks[1], "0\n0\n0\n0\n\n");

    // The same game is run again, so only the trace differs. An unknown button name ends the run
    // with status 2 and a message that gives the line number in the trace.
    Write("bad.trace", "1 button q 1\n");
    RunnerProcessResult bad =
        RunnerProcess_Run(RunnerProcess_GameArg(game) + " -padtrace '" + m_dir + "/bad.trace' -frames 1");
    EXPECT_EQ(bad.status, 2);
    EXPECT_TRUE(bad.Has("line 1: unknown button 'q'")) << bad.output;
}

}  // namespace
