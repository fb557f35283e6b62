// Time sources in a running game: a builder-made game whose global code
// makes a frame-based source, call_laters (one looping through a method, one
// cancelled) and prints from their callbacks, run by the runner executable;
// the same game started again through "-exit" with its sources and
// call_laters still live at the first game's end; and a hundred such starts
// and teardowns in one process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform_paths.h"
#include "runner/run_globals.h"
#include "runner/runner_startup.h"
#include "runner/runner_teardown.h"
#include "runner/time_source.h"
#include "support/capture_console.h"
#include "support/runner_process.h"
#include "support/test_env.h"
#include "value/runtime_error.h"

namespace {

// The global code:
//   ts = time_source_create(1, 3, 1, tick, array_create(0), -1)  (frames, for ever)
//   show_debug_message(ts); time_source_start(ts)
//   call_later(2, 1, later)
//   call_later(4, 1, method(undefined, looper), true)
//   call_cancel(call_later(1, 1, never))
// Each callback prints its name.
const char* kTimersGame = R"(
header name="Timers" speed=60 rooms=0
code wfl_GlobalScript_init
asm push.i -1
asm conv.i.v
asm push.i 0
asm conv.i.v
asm call.i call:array_create 1
asm push.i call:tick
asm conv.i.v
asm push.i 1
asm conv.i.v
asm push.i 3
asm conv.i.v
asm push.i 1
asm conv.i.v
asm call.i call:time_source_create 6
asm dup.v 0
asm call.i call:show_debug_message 1
asm popnull.v
asm call.i call:time_source_start 1
asm popnull.v
asm push.i call:later
asm conv.i.v
asm push.i 1
asm conv.i.v
asm push.i 2
asm conv.i.v
asm call.i call:call_later 3
asm popnull.v
asm push.i 1
asm conv.i.v
asm push.i call:looper
asm conv.i.v
asm call.i call:@@NullObject@@ 0
asm call.i call:method 2
asm push.i 1
asm conv.i.v
asm push.i 4
asm conv.i.v
asm call.i call:call_later 4
asm popnull.v
asm push.i call:never
asm conv.i.v
asm push.i 1
asm conv.i.v
asm push.i 1
asm conv.i.v
asm call.i call:call_later 3
asm call.i call:call_cancel 1
asm popnull.v
asm exit.i
)"
                          R"(
code wfl_Script_tick
asm push.s str:"tick"
asm conv.s.v
asm call.i call:show_debug_message 1
asm popnull.v
asm exit.i
code wfl_Script_later
asm push.s str:"later"
asm conv.s.v
asm call.i call:show_debug_message 1
asm popnull.v
asm exit.i
code wfl_Script_looper
asm push.s str:"loop"
asm conv.s.v
asm call.i call:show_debug_message 1
asm popnull.v
asm exit.i
code wfl_Script_never
asm push.s str:"never"
asm conv.s.v
asm call.i call:show_debug_message 1
asm popnull.v
asm exit.i
script tick wfl_Script_tick
script later wfl_Script_later
script looper wfl_Script_looper
script never wfl_Script_never
global_init wfl_GlobalScript_init
)";

// The callback lines printed after each "Entering main loop.", one list per game run.
std::vector<std::vector<std::string>> CallbackLines(const std::string& output) {
    std::vector<std::vector<std::string>> runs;
    bool inLoop = false;
    size_t at = 0;
    while (at < output.size()) {
        size_t end = output.find('\n', at);
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(at, end - at);
        at = end + 1;
        if (line == "Entering main loop.") {
            runs.emplace_back();
            inLoop = true;
        } else if (line.rfind("Script_Free", 0) == 0) {
            inLoop = false;
        } else if (inLoop && (line == "tick" || line == "later" || line == "loop" || line == "never")) {
            runs.back().push_back(line);
        }
    }
    return runs;
}

class TimeSourceProcess : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = Test_MakeTempDir("time_source_process");
        m_game = RunnerProcess_WriteDescribedGame(m_dir, "timers", kTimersGame);
        ASSERT_FALSE(m_game.empty());
    }
    std::string m_dir, m_game;
};

TEST_F(TimeSourceProcess, CallbacksRunInTheirFramesInTreeOrder) {
    RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(m_game) + " -frames 10");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(run.Has("ref time source 3\n")) << "the first source made gets index 3\n" << run.output;
    // Frame 2: later; 3: tick; 4: loop; 6: tick; 8: loop; 9: tick. Within a
    // frame call_laters run before the game tree.
    const std::vector<std::vector<std::string>> expected = {{"later", "tick", "loop", "tick", "loop", "tick"}};
    EXPECT_EQ(CallbackLines(run.output), expected) << run.output;
}

TEST_F(TimeSourceProcess, TheExitGameStartsWithoutTheFirstGamesSources) {
    // The first game ends after 5 frames with its source and looping
    // call_later live; the second would call into freed code if they stayed.
    RunnerProcessResult run =
        RunnerProcess_Run(RunnerProcess_GameArg(m_game) + " -exit '" + m_game + "' -frames 5");
    EXPECT_EQ(run.status, 0) << run.output;
    const std::vector<std::string> once = {"later", "tick", "loop"};
    const std::vector<std::vector<std::string>> expected = {once, once};
    EXPECT_EQ(CallbackLines(run.output), expected) << run.output;
    EXPECT_TRUE(run.Has("ref time source 3\n")) << run.output;
    EXPECT_TRUE(run.Has("ref time source 7\n")) << "indices keep counting\n" << run.output;
    EXPECT_FALSE(run.Has("ERROR")) << run.output;
}

// Start-up and teardown in this process, each start with "-exit" naming the
// game again, each end with the source and a looping call_later live.
class TimeSourceRestarts : public ::testing::Test {
protected:
    static void TearDownTestSuite() { Runner_ProcessEnd(); }
    void SetUp() override {
        m_dir = Test_MakeTempDir("time_source_restarts");
        m_game = RunnerProcess_WriteDescribedGame(m_dir, "timers", kTimersGame);
        m_savedBundle = Platform_Bundle();
        g_FirstStart = true;
    }
    void TearDown() override {
        Platform_SetBundle(m_savedBundle);
        Runner_ForgetDirectories();
        g_FirstStart = true;
        g_GameEnding = false;
        g_PendingRoom = -1;
    }
    CaptureConsole m_console;
    std::string m_dir, m_game, m_savedBundle;
};

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST_F(TimeSourceRestarts, AHundredStartsAndTeardownsLeaveNoSourceBehind) {
    ASSERT_FALSE(m_game.empty());
    constexpr int kCycles = 100;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        Platform_SetBundle(m_dir);
        Runner_SetCommandLine(("-game \"" + m_game + "\" -exit \"" + m_game + "\"").c_str());
        ASSERT_TRUE(InitRunner()) << cycle;
        for (int frame = 0; frame < 4; ++frame) Runner_Frame();
        ASSERT_EQ(TimeSource_Count(), 2) << "the source and the looping call_later, cycle " << cycle;
        g_PendingRoom = -100;
        Runner_Frame();
        Runner_Shutdown();
        ASSERT_TRUE(Runner_RestartPending());
        ASSERT_EQ(TimeSource_Count(), 0) << cycle;
        ASSERT_EQ(TimeSource_GetState(kTimeSourceGameIndex), TIMESOURCE_ACTIVE);
        g_FirstStart = false;
    }
    const std::string output = m_console.Text();
    EXPECT_EQ(Occurrences(output, "\nlater\ntick\nloop\n"), size_t(kCycles));
    EXPECT_EQ(Occurrences(output, "never"), 0u);
    // Each game makes four sources; indices keep counting across starts.
    std::vector<int> indices;
    const std::string ref = "ref time source ";
    for (size_t at = output.find(ref); at != std::string::npos; at = output.find(ref, at + 1))
        indices.push_back(std::stoi(output.substr(at + ref.size())));
    ASSERT_EQ(indices.size(), size_t(kCycles));
    for (size_t i = 1; i < indices.size(); ++i) EXPECT_EQ(indices[i], indices[i - 1] + 4) << i;
}

}  // namespace
