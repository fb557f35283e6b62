// The runner executable with input: a game whose per-frame callback prints
// what the keyboard and mouse built-ins see, fed by a "-playback" file made
// here, and a game run with "-record" whose file holds the keys it pressed.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "input/input_file.h"
#include "input/input_state.h"
#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

std::string InputPrint(const std::string& value) {
    return value + "asm call.i call:show_debug_message 1\nasm popnull.v\n";
}
std::string InputCall(const std::string& name, int arg) {
    return "asm push.i " + std::to_string(arg) + "\nasm conv.i.v\nasm call.i call:" + name + " 1\n";
}
std::string Variable(const std::string& name) { return "asm push.v var:" + name + ":0xA0000000 lo=0xFFFA\n"; }

// The global code makes a time source that calls "tick" every frame, for ever;
// tick prints "tick", then keyboard_check(65), _pressed, _released,
// keyboard_check(1), mouse_check_button(1), mouse_check_button_pressed(-1),
// mouse_button and keyboard_string.
std::string InputGame(const std::string& globalExtra) {
    return "header name=\"Input\" speed=60 rooms=0\n"
           "code wfl_GlobalScript_init\n" +
           globalExtra +
           "asm push.i -1\nasm conv.i.v\nasm push.i 0\nasm conv.i.v\nasm call.i call:array_create 1\n"
           "asm push.i call:tick\nasm conv.i.v\nasm push.i 1\nasm conv.i.v\nasm push.i 1\nasm conv.i.v\n"
           "asm push.i 1\nasm conv.i.v\nasm call.i call:time_source_create 6\n"
           "asm call.i call:time_source_start 1\nasm popnull.v\nasm exit.i\n"
           "code wfl_Script_tick\n" +
           InputPrint("asm push.s str:\"tick\"\nasm conv.s.v\n") + InputPrint(InputCall("keyboard_check", 65)) +
           InputPrint(InputCall("keyboard_check_pressed", 65)) + InputPrint(InputCall("keyboard_check_released", 65)) +
           InputPrint(InputCall("keyboard_check", 1)) + InputPrint(InputCall("mouse_check_button", 1)) +
           InputPrint(InputCall("mouse_check_button_pressed", -1)) + InputPrint(Variable("mouse_button")) +
           InputPrint(Variable("keyboard_string")) +
           "asm exit.i\nscript tick wfl_Script_tick\nglobal_init wfl_GlobalScript_init\n";
}

std::string CallArgs(const std::string& name, const std::vector<int>& args) {
    std::string text;
    for (auto it = args.rbegin(); it != args.rend(); ++it)
        text += "asm push.i " + std::to_string(*it) + "\nasm conv.i.v\n";
    return text + "asm call.i call:" + name + " " + std::to_string(args.size()) + "\n";
}
std::string CallText(const std::string& name, const std::string& text) {
    return "asm push.s str:\"" + text + "\"\nasm conv.s.v\nasm call.i call:" + name + " 1\n";
}

// The n lines each "tick" prints, after "Entering main loop.".
std::vector<std::string> InputTicks(const std::string& output, int n) {
    std::vector<std::string> ticks;
    size_t at = output.find("Entering main loop.");
    while (at != std::string::npos && (at = output.find("tick\n", at)) != std::string::npos) {
        size_t end = at + 5;
        for (int i = 0; i < n && end != std::string::npos; ++i) end = output.find('\n', end) + 1;
        ticks.push_back(output.substr(at + 5, end - at - 5));
        at += 5;
    }
    return ticks;
}

std::vector<char> InputReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Writes a playback file of these frames' input states.
void WritePlayback(const std::string& path, const std::vector<InputState>& frames) {
    std::vector<uint8_t> bytes;
    for (const InputState& state : frames) {
        uint8_t record[kInputFileFrameSize];
        InputFile_EncodeFrame(state, record);
        bytes.insert(bytes.end(), record, record + kInputFileFrameSize);
    }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

class InputProcess : public ::testing::Test {
protected:
    void SetUp() override { m_dir = Test_MakeTempDir("input_process"); }
    // Plays a game that records into the save area for some frames, then one
    // that plays the recording back; both must end normally.
    struct Runs {
        RunnerProcessResult recorded, played;
    };
    Runs RecordThenPlay(const std::string& name, const std::string& recording, int recordFrames,
                        const std::string& playing, int playFrames) {
        setenv("WF_SAVE_AREA", m_dir.c_str(), 1);
        const std::string recordingGame = RunnerProcess_WriteDescribedGame(m_dir, name + "_recording", recording);
        const std::string playingGame = RunnerProcess_WriteDescribedGame(m_dir, name + "_playing", playing);
        Runs runs;
        EXPECT_FALSE(recordingGame.empty());
        EXPECT_FALSE(playingGame.empty());
        runs.recorded = RunnerProcess_RunUntilEnd(RunnerProcess_GameArg(recordingGame) + " -frames " +
                                                  std::to_string(recordFrames));
        EXPECT_EQ(runs.recorded.status, 0) << runs.recorded.output;
        runs.played =
            RunnerProcess_RunUntilEnd(RunnerProcess_GameArg(playingGame) + " -frames " + std::to_string(playFrames));
        EXPECT_EQ(runs.played.status, 0) << runs.played.output;
        unsetenv("WF_SAVE_AREA");
        return runs;
    }
    std::string m_dir;
};

TEST_F(InputProcess, APlaybackFileFeedsTheKeyboardAndMouseBuiltins) {
    // Frame 0: A pressed and down, button 1 pressed, "a" typed; frame 1: A
    // released; the file then ends (a partial record follows).
    std::vector<uint8_t> bytes;
    InputState state{};
    auto frame = [&] {
        uint8_t record[kInputFileFrameSize];
        InputFile_EncodeFrame(state, record);
        bytes.insert(bytes.end(), record, record + kInputFileFrameSize);
    };
    state.keyDown[65] = state.keyPressed[65] = 1;
    state.buttonDown[0] = state.buttonPressed[0] = 1;
    state.currentButton[0] = state.lastButton[0] = 1;
    state.keyboardString[0] = 'a';
    frame();
    state = InputState{};
    state.keyReleased[65] = 1;
    state.keyboardString[0] = 'a';
    frame();
    bytes.resize(bytes.size() + 100, 0xFF);
    const std::string input = m_dir + "/keys.rec";
    FILE* f = fopen(input.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);

    const std::string game = RunnerProcess_WriteDescribedGame(m_dir, "input", InputGame(""));
    ASSERT_FALSE(game.empty());
    RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -playback '" + input + "' -frames 4");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(run.Has("tick\n1\n1\n0\n1\n1\n1\n1\na\n"
                        "tick\n0\n0\n1\n0\n0\n0\n0\na\n"
                        "tick\n0\n0\n0\n0\n0\n0\n0\na\n"))
        << run.output;
}

TEST_F(InputProcess, RecordingWritesOneRecordPerFrame) {
    // keyboard_key_press(66) in the global code: B goes down in the first frame.
    const std::string game = RunnerProcess_WriteDescribedGame(
        m_dir, "record", InputGame(InputCall("keyboard_key_press", 66) + "asm popnull.v\n"));
    ASSERT_FALSE(game.empty());
    const std::string output = m_dir + "/out.rec";
    RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -record '" + output + "' -frames 3");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(run.Has("tick\n0\n0\n0\n1\n0\n0\n0\nB\n")) << run.output;
    const std::vector<char> written = InputReadAll(output);
    ASSERT_EQ(written.size() % kInputFileFrameSize, 0u);
    ASSERT_GE(written.size(), 2u * kInputFileFrameSize);
    InputState first{};
    InputFile_DecodeFrame(reinterpret_cast<const uint8_t*>(written.data()), &first);
    EXPECT_EQ(first.keyDown[66], 1);
    EXPECT_EQ(first.keyPressed[66], 1);
    EXPECT_EQ(first.keyboardString[0], uint32_t('B'));
}

// The script-driven recorder across two runs: the first records the
// keyboard for three frames (A pressed by the game) and saves the recording
// into the save area; the second plays it back, and its ticks see A and the
// same random numbers as the first run's.
TEST_F(InputProcess, ARecordingPlaysBackInALaterRunWithTheSameRandomNumbers) {
    const std::string saveLater =
        "asm push.i call:save_it\nasm conv.i.v\nasm push.i 1\nasm conv.i.v\nasm push.i 3\nasm conv.i.v\n"
        "asm call.i call:call_later 3\nasm popnull.v\n";
    const std::string tickRandom = InputPrint(CallArgs("irandom", {1000000}));
    auto game = [&](const std::string& global) {
        std::string text = InputGame(global);
        // tick also prints a random number.
        const std::string marker = "asm exit.i\nscript tick";
        text.replace(text.find(marker), marker.size(), tickRandom + marker);
        return text + "code wfl_Script_save_it\n" + InputPrint(CallText("vmc_save_input_playback", "take.rec")) +
               "asm exit.i\nscript save_it wfl_Script_save_it\n";
    };
    const Runs runs = RecordThenPlay(
        "take",
        game(InputPrint(CallArgs("random_set_seed", {5})) + InputPrint(CallArgs("vmc_record_input_playback", {4})) +
             InputPrint(CallArgs("keyboard_key_press", {65})) + saveLater),
        5, game(InputPrint(CallText("vmc_input_playback", "take.rec"))), 3);
    const RunnerProcessResult &first = runs.recorded, &second = runs.played;
    EXPECT_TRUE(second.Has("Found input playback of")) << second.output;
    // keyboard_check(65) ... keyboard_string, then the random number.
    const std::vector<std::string> a = InputTicks(first.output, 9), b = InputTicks(second.output, 9);
    ASSERT_GE(a.size(), 3u) << first.output;
    ASSERT_GE(b.size(), 3u) << second.output;
    EXPECT_EQ(a[0].substr(0, 4), "1\n1\n") << a[0];
    for (size_t i = 0; i < 3; ++i) {
        // keyboard_string is never recorded: only the first run typed "A".
        const size_t cut = a[i].rfind("A\n");
        std::string expected = a[i];
        if (cut != std::string::npos) expected.replace(cut, 1, "");
        EXPECT_EQ(expected, b[i]) << i;
    }
}

// A recording of every device and the keyboard 1,500 frames long: saved
// whole and found whole by a later run (each frame used to copy the whole
// record again, hundreds of times: such a run would not end in time).
TEST_F(InputProcess, ALongRecordingOfEveryDeviceIsSavedAndPlayedWhole) {
    const std::string saveAt1500 =
        "asm push.i call:save_it\nasm conv.i.v\nasm push.i 1\nasm conv.i.v\nasm push.i 1500\nasm conv.i.v\n"
        "asm call.i call:call_later 3\nasm popnull.v\n";
    const std::string header = "header name=\"Input\" speed=60 rooms=0\ncode wfl_GlobalScript_init\n";
    const Runs runs = RecordThenPlay(
        "long",
        header + InputPrint(CallArgs("vmc_record_input_playback", {7})) + saveAt1500 +
            "asm exit.i\ncode wfl_Script_save_it\n" + InputPrint(CallText("vmc_save_input_playback", "long.rec")) +
            "asm exit.i\nscript save_it wfl_Script_save_it\nglobal_init wfl_GlobalScript_init\n",
        1502,
        header + InputPrint(CallText("vmc_input_playback", "long.rec")) +
            "asm exit.i\nglobal_init wfl_GlobalScript_init\n",
        2);
    EXPECT_TRUE(runs.played.Has("Found input playback of 1500 frames")) << runs.played.output;
}

// The built-ins of the families that need no input, answered in the global code.
TEST_F(InputProcess, BuiltinsAnswerBeforeAnyInput) {
    const std::string code =
        InputPrint(CallArgs("keyboard_check", {0})) + InputPrint(CallArgs("keyboard_check_pressed", {300})) +
        InputPrint(CallArgs("keyboard_get_map", {300})) + InputPrint(CallArgs("mouse_check_button", {-1})) +
        InputPrint(CallArgs("virtual_key_add", {0, 0, 10, 10, 65})) + InputPrint(CallArgs("virtual_key_show", {1})) +
        InputPrint(CallArgs("device_mouse_x", {10})) + InputPrint(CallArgs("device_mouse_raw_y", {0})) +
        InputPrint(CallArgs("device_mouse_check_button", {0, 0})) + InputPrint(CallArgs("window_mouse_get_x", {})) +
        InputPrint(CallArgs("window_views_mouse_get_y", {})) + InputPrint(CallArgs("keyboard_virtual_status", {})) +
        InputPrint(CallArgs("keyboard_virtual_show", {0, 0, 0, 0})) +
        InputPrint(CallArgs("keyboard_virtual_status", {})) + InputPrint(CallArgs("keyboard_virtual_height", {})) +
        InputPrint(CallArgs("mouse_wheel_up", {})) + InputPrint(CallArgs("keyboard_virtual_hide", {})) +
        InputPrint(CallArgs("keyboard_virtual_status", {})) +
        // The setters and clears answer nothing.
        InputPrint(CallArgs("keyboard_key_release", {65})) + InputPrint(CallArgs("keyboard_set_map", {65, 66})) +
        InputPrint(CallArgs("keyboard_get_map", {65})) + InputPrint(CallArgs("keyboard_unset_map", {})) +
        InputPrint(CallArgs("keyboard_get_map", {65})) + InputPrint(CallArgs("keyboard_clear", {65})) +
        InputPrint(CallArgs("mouse_clear", {-1})) + InputPrint(CallArgs("io_clear", {})) +
        InputPrint(CallArgs("device_mouse_dbclick_enable", {0})) +
        InputPrint(CallArgs("window_view_mouse_get_x", {0})) + InputPrint(CallArgs("device_mouse_x_to_gui", {0})) +
        InputPrint(CallArgs("virtual_key_hide", {1})) + InputPrint(CallArgs("virtual_key_delete", {1})) +
        InputPrint(CallArgs("virtual_key_show", {0})) + InputPrint(CallText("show_debug_message", "end")) +
        "asm exit.i\nglobal_init wfl_GlobalScript_init\n";
    const std::string game = RunnerProcess_WriteDescribedGame(
        m_dir, "builtins", "header name=\"Builtins\" rooms=0\ncode wfl_GlobalScript_init\n" + code);
    ASSERT_FALSE(game.empty());
    RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 1");
    EXPECT_TRUE(run.Has("\n1\n0\n300\n0\n1\nundefined\n0\n0\n1\n0\n0\n0\nundefined\n1\n0\n0\nundefined\n0\n"
                        "undefined\nundefined\n66\nundefined\n65\nundefined\nundefined\nundefined\nundefined\n0\n0\n"
                        "undefined\nundefined\n"))
        << run.output;
    // A handle below 1 is a runtime error that ends the game.
    EXPECT_TRUE(run.Has("Illegal virtual key handle")) << run.output;
    EXPECT_FALSE(run.Has("\nend\n")) << run.output;
}

}  // namespace

namespace {

// The frame loop's keyboard and mouse passes read the input state: an
// instance's Keyboard, Key Press, Key Release and global left-pressed events
// run in the frames the playback file gives.
TEST_F(InputProcess, KeyboardAndMouseEventsRunInTheFramesOfTheirInput) {
    std::vector<InputState> frames(3);
    frames[0].keyDown[65] = frames[0].keyPressed[65] = 1;
    frames[0].buttonDown[0] = frames[0].buttonPressed[0] = 1;
    frames[1].keyReleased[65] = 1;
    const std::string input = m_dir + "/events.rec";
    WritePlayback(input, frames);

    std::string description = "header name=\"Events\" speed=60\nobject obj_keys\n";
    const struct {
        const char* type;
        int subtype;
        const char* text;
    } events[] = {{"keyboard", 65, "keyboard A"}, {"keypress", 65, "press A"}, {"keyrelease", 65, "release A"},
                  {"mouse", 53, "global left pressed"}, {"step", 2, "end step"}};
    int n = 0;
    for (const auto& e : events) {
        const std::string code = "ev_" + std::to_string(n++);
        description += "code " + code + "\n" +
                       InputPrint(std::string("asm push.s str:\"") + e.text + "\"\nasm conv.s.v\n") +
                       "asm exit.i\nevent obj_keys " + e.type + " " + std::to_string(e.subtype) + " " + code + "\n";
    }
    description += "room rm_keys\ninstance rm_keys obj_keys 0 0 100001\n";
    const std::string game = RunnerProcess_WriteDescribedGame(m_dir, "events", description);
    ASSERT_FALSE(game.empty());
    RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -playback '" + input + "' -frames 3");
    EXPECT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {"keyboard A", "press A", "global left pressed", "end step", "release A",
                                    "end step", "end step"});
    EXPECT_EQ(run.output.find("keyboard A", run.output.find("end step")), std::string::npos) << run.output;
}

}  // namespace

namespace {

std::string WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
    return path;
}

// The lines after "Entering main loop." that begin with `prefix`, without it.
std::vector<std::string> LinesAfterStart(const std::string& output, const std::string& prefix) {
    std::vector<std::string> lines;
    size_t at = output.find("Entering main loop.");
    while (at != std::string::npos && at < output.size()) {
        const size_t end = output.find('\n', at);
        const std::string line = output.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.rfind(prefix, 0) == 0) lines.push_back(line.substr(prefix.size()));
        at = end == std::string::npos ? end : end + 1;
    }
    return lines;
}

// "<prefix><frame> <a> <b>" printed by a step event that counts frames in
// global "tick" (set to 0 by the global code).
std::string PrintFrameLine(const std::string& prefix, const Expr& a, const Expr& b) {
    const Expr space = Str(" ");
    const Expr line = {Str(prefix).code + Call("string", {Global("tick")}).code + "add.v.v\n" + space.code +
                       "add.v.v\n" + Call("string", {a}).code + "add.v.v\n" + space.code + "add.v.v\n" +
                       Call("string", {b}).code + "add.v.v\n"};
    return Print(line);
}
const std::string kCountTick =
    "pushglb.v 0 var:tick:0xA0000000\npush.i 1\nadd.i.v\npop.v.v -5 var:tick:0xA0000000\n";

// A touch moving over the window while the game runs with -record: the
// file plays back with -playback alone to the same mouse_x and mouse_y in
// every frame, although no touch drives the pointer then.
TEST_F(InputProcess, ARecordedMousePlaysBackFrameByFrame) {
    const std::string description =
        "header name=\"Mouse\" speed=60\nvariables globals=0 instances=0 max_locals=0\n" +
        Script_Code("code init", SetGlobal("tick", Num(0)) + "exit.i\n") + "global_init init\nobject obj_mouse\n" +
        Script_Code("code mouse_step",
                    PrintFrameLine("mouse ", Builtin("mouse_x"), Builtin("mouse_y")) + kCountTick + "exit.i\n") +
        "event obj_mouse step 0 mouse_step\nroom rm_mouse\ninstance rm_mouse obj_mouse 0 0 100001\n";
    const std::string game = RunnerProcess_WriteDescribedGame(m_dir, "mouse", description);
    ASSERT_FALSE(game.empty());
    std::string trace = "1 down 1 10 20\n";
    for (int frame = 3; frame < 24; frame += 2)
        trace += std::to_string(frame) + " move 1 " + std::to_string(10 + 7 * frame) + " " +
                 std::to_string(20 + 3 * frame) + "\n";
    trace += "25 up 1\n";
    const std::string traceFile = WriteText(m_dir + "/mouse.trace", trace);
    const std::string input = m_dir + "/mouse.rec";
    RunnerProcessResult recorded = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -touchtrace '" + traceFile +
                                                     "' -record '" + input + "' -frames 30");
    EXPECT_EQ(recorded.status, 0) << recorded.output;
    RunnerProcessResult played = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -playback '" + input + "' -frames 30");
    EXPECT_EQ(played.status, 0) << played.output;
    const std::vector<std::string> a = LinesAfterStart(recorded.output, "mouse ");
    const std::vector<std::string> b = LinesAfterStart(played.output, "mouse ");
    ASSERT_EQ(a.size(), 30u) << recorded.output;
    EXPECT_EQ(a, b) << played.output;
    // The recording moved: the frames show the trace's positions.
    EXPECT_EQ(a[1], "1 10 20");
    EXPECT_EQ(a[5], "5 45 35");
    EXPECT_EQ(a[29], "29 171 89");
}

// A virtual key made in room A presses its key for as long as a finger holds
// it (frames 2 to 31 of the trace) and lets go when the finger lifts. A
// finger still held on it when the game goes to room B after frame 40 does not
// keep the key down there: the key went with room A, and room B's first key
// takes the first record again.
TEST_F(InputProcess, AHeldVirtualKeyStaysDownAndGoesWithItsRoom) {
    const Expr held = Call("keyboard_check", {Num(65)});
    const std::string description =
        "header name=\"VirtualKeys\" speed=60 width=640 height=480\nvariables globals=0 instances=0 max_locals=0\n" +
        Script_Code("code init", SetGlobal("tick", Num(0)) + "exit.i\n") + "global_init init\n" +
        "object obj_a\nobject obj_b\n" +
        Script_Code("code a_create",
                    Print(Call("virtual_key_add", {Num(0), Num(0), Num(100), Num(100), Num(65)})) + "exit.i\n") +
        Script_Code("code a_step", PrintFrameLine("key ", held, Call("keyboard_check_pressed", {Num(65)})) +
                                       kCountTick + Global("tick").code + "push.i 41\ncmp.i.v eq\nbf stay\n" +
                                       Drop(Call("room_goto_next")) + "stay:\nexit.i\n") +
        Script_Code("code b_create",
                    Print(Str("room B")) +
                        Print(Call("virtual_key_add", {Num(300), Num(300), Num(10), Num(10), Num(66)})) + "exit.i\n") +
        Script_Code("code b_step",
                    PrintFrameLine("key ", held, Call("keyboard_check_pressed", {Num(65)})) + kCountTick + "exit.i\n") +
        "event obj_a create 0 a_create\nevent obj_a step 0 a_step\n"
        "event obj_b create 0 b_create\nevent obj_b step 0 b_step\n"
        "room rm_a width=640 height=480\ninstance rm_a obj_a 0 0 100001\n"
        "room rm_b width=640 height=480\ninstance rm_b obj_b 0 0 100002\n";
    const std::string game = RunnerProcess_WriteDescribedGame(m_dir, "virtual_keys", description);
    ASSERT_FALSE(game.empty());
    const std::string traceFile =
        WriteText(m_dir + "/keys.trace", "2 down 1 50 50\n32 up 1\n36 down 2 60 60\n50 up 2\n");
    RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -touchtrace '" + traceFile +
                                                "' -frames 55");
    EXPECT_EQ(run.status, 0) << run.output;
    const std::vector<std::string> keys = LinesAfterStart(run.output, "key ");
    ASSERT_EQ(keys.size(), 55u) << run.output;
    for (int frame = 0; frame < 55; ++frame) {
        const bool down = (frame >= 2 && frame <= 31) || (frame >= 36 && frame <= 40);
        const bool pressed = frame == 2 || frame == 36;
        EXPECT_EQ(keys[size_t(frame)],
                  std::to_string(frame) + " " + (down ? "1" : "0") + " " + (pressed ? "1" : "0"))
            << run.output;
    }
    // The first key of each room takes record 0 (handle 1).
    RunnerProcess_ExpectLines(run, {"1", "Entering main loop.", "room B", "1"});
}

}  // namespace
