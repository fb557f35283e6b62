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
#include "support/test_env.h"

namespace {

std::string Print(const std::string& value) {
    return value + "asm call.i call:show_debug_message 1\nasm popnull.v\n";
}
std::string Call(const std::string& name, int arg) {
    return "asm push.i " + std::to_string(arg) + "\nasm conv.i.v\nasm call.i call:" + name + " 1\n";
}
std::string Variable(const std::string& name) { return "asm push.v var:" + name + ":0xA0000000 lo=0xFFFA\n"; }

// The global code makes a time source that calls "tick" every frame, for ever;
// tick prints "tick", then keyboard_check(65), _pressed, _released,
// keyboard_check(1), mouse_check_button(1), mouse_check_button_pressed(-1),
// mouse_button and keyboard_string.
std::string Game(const std::string& globalExtra) {
    return "header name=\"Input\" speed=60 rooms=0\n"
           "code wfl_GlobalScript_init\n" +
           globalExtra +
           "asm push.i -1\nasm conv.i.v\nasm push.i 0\nasm conv.i.v\nasm call.i call:array_create 1\n"
           "asm push.i call:tick\nasm conv.i.v\nasm push.i 1\nasm conv.i.v\nasm push.i 1\nasm conv.i.v\n"
           "asm push.i 1\nasm conv.i.v\nasm call.i call:time_source_create 6\n"
           "asm call.i call:time_source_start 1\nasm popnull.v\nasm exit.i\n"
           "code wfl_Script_tick\n" +
           Print("asm push.s str:\"tick\"\nasm conv.s.v\n") + Print(Call("keyboard_check", 65)) +
           Print(Call("keyboard_check_pressed", 65)) + Print(Call("keyboard_check_released", 65)) +
           Print(Call("keyboard_check", 1)) + Print(Call("mouse_check_button", 1)) +
           Print(Call("mouse_check_button_pressed", -1)) + Print(Variable("mouse_button")) +
           Print(Variable("keyboard_string")) +
           "asm exit.i\nscript tick wfl_Script_tick\nglobal_init wfl_GlobalScript_init\n";
}

std::vector<char> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class InputProcess : public ::testing::Test {
protected:
    void SetUp() override { m_dir = Test_MakeTempDir("input_process"); }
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

    const std::string game = RunnerProcess_WriteDescribedGame(m_dir, "input", Game(""));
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
    const std::string game =
        RunnerProcess_WriteDescribedGame(m_dir, "record", Game(Call("keyboard_key_press", 66) + "asm popnull.v\n"));
    ASSERT_FALSE(game.empty());
    const std::string output = m_dir + "/out.rec";
    RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -record '" + output + "' -frames 3");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(run.Has("tick\n0\n0\n0\n1\n0\n0\n0\nB\n")) << run.output;
    const std::vector<char> written = ReadAll(output);
    ASSERT_EQ(written.size() % kInputFileFrameSize, 0u);
    ASSERT_GE(written.size(), 2u * kInputFileFrameSize);
    InputState first{};
    InputFile_DecodeFrame(reinterpret_cast<const uint8_t*>(written.data()), &first);
    EXPECT_EQ(first.keyDown[66], 1);
    EXPECT_EQ(first.keyPressed[66], 1);
    EXPECT_EQ(first.keyboardString[0], uint32_t('B'));
}

}  // namespace
