// A window the player resizes, through the runner executable: SDL is asked
// for a new window size at a given refresh (so SDL's own size-change event
// reaches the host), the game goes on at the new drawable size with the
// window and display sizes, the letterboxed application surface and the
// touch-to-room mapping following, and comes back to the first size. Runs on
// SDL's offscreen video driver, and under a virtual X display when Xvfb is
// installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "print_call.h"
#include "support/graphics_device.h"
#include "support/runner_process.h"
#include "support/test_env.h"

namespace {

// A 640 x 360 room (red) in a 640 x 480 window that keeps the aspect ratio:
// bands above and below in the options' window colour, black. Each step prints "step", the window and
// display sizes, the application surface's position and the room position
// of device 0.
std::string WindowResizeGame(const std::string& folder) {
    std::string step = PrintCall("show_debug_message", {"step"});
    for (const char* name : {"window_get_width", "window_get_height", "display_get_width", "display_get_height",
                             "application_get_position"})
        step += PrintCall(name, {});
    step += PrintCall("device_mouse_x", {"#0"}) + PrintCall("device_mouse_y", {"#0"});
    const std::string description = "header name=\"Resize\" id=9 width=640 height=480 speed=60 flags=0x10 rooms=0\n"
                                    "options colour=0x000000\n"
                                    "code ev_step\n" +
                                    step +
                                    "asm exit.i\n"
                                    "object obj_watch\nevent obj_watch step 0 ev_step\n"
                                    "room rm_main width=640 height=360 colour=0x0000FF show_colour=1\n"
                                    "instance rm_main obj_watch 0 0 100001\n";
    return RunnerProcess_WriteDescribedGame(folder, "game", description);
}

// The lines the game printed for each step (after "step").
std::vector<std::vector<std::string>> Steps(const std::string& output) {
    std::vector<std::vector<std::string>> steps;
    size_t at = 0;
    const std::string mark = "\nstep\nundefined\n";  // the message, then show_debug_message's result
    while ((at = output.find(mark, at ? at - 1 : 0)) != std::string::npos) {
        at += mark.size();
        std::vector<std::string> lines;
        for (int i = 0; i < 7; ++i) {
            const size_t end = output.find('\n', at);
            if (end == std::string::npos) break;
            lines.push_back(output.substr(at, end - at));
            at = end + 1;
        }
        steps.push_back(lines);
    }
    return steps;
}

RunnerProcessResult RunShell(const std::string& command) {
    RunnerProcessResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) result.output.append(buffer, n);
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

class WindowResizeProcess : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = Test_MakeTempDir("window_resize");
        m_game = WindowResizeGame(m_folder);
        ASSERT_FALSE(m_game.empty());
        const std::string trace = m_folder + "/touch.trace";
        // Frame 3 (refresh 6) comes after the resize at refresh 5: the middle
        // of the 800 x 600 window is the middle of the room.
        std::ofstream(trace) << "3 down 0 400 300\n4 up 0\n";
        m_shot = m_folder + "/resized.png";
        // The system's D-Bus library, which SDL's video starts, keeps blocks
        // for the life of the process that the leak checker cannot tell from
        // ours: leaks are checked by the headless runs.
        m_arguments = "-nopacing " + RunnerProcess_GameArg(m_game) +
                      " -windowsize 640x480 -frames 7 -touchtrace '" + trace +
                      "' -resizeat 5 800x600 -resizeat 8 640x480 -screenshot '" + m_shot + "' 7 2>&1";
    }
    // The steps before, during and after the larger size.
    void ExpectResized(const RunnerProcessResult& run) {
        ASSERT_EQ(run.status, 0) << run.output;
        const std::vector<std::vector<std::string>> steps = Steps(run.output);
        ASSERT_EQ(steps.size(), 7u) << run.output;
        const std::vector<std::string> small = {"640", "480", "640", "480", "[ 0,60,640,420 ]"};
        const std::vector<std::string> large = {"800", "600", "800", "600", "[ 0,75,800,525 ]"};
        const struct {
            size_t step;
            const std::vector<std::string>* sizes;
        } cases[] = {{0, &small}, {1, &small}, {2, &large}, {3, &large}, {4, &large}, {5, &small}, {6, &small}};
        for (const auto& c : cases) {
            ASSERT_EQ(steps[c.step].size(), 7u) << c.step;
            for (size_t i = 0; i < 5; ++i) EXPECT_EQ(steps[c.step][i], (*c.sizes)[i]) << "step " << c.step << "\n" << run.output;
        }
        // The touch at (400, 300) of the larger window: the room's middle.
        EXPECT_EQ(steps[3][5], "320") << run.output;
        EXPECT_EQ(steps[3][6], "180") << run.output;
        EXPECT_EQ(TestGraphics_CompareGoldenFile("shell/resized_letterbox", m_shot), "") << run.output;
        RunnerProcess_ExpectPixels(m_shot, "800 600",
                                   {{400, 10, 0xFF000000u, "the band above"},
                                    {400, 300, 0xFF0000FFu, "the room"},
                                    {400, 590, 0xFF000000u, "the band below"}});
    }
    std::string m_folder, m_game, m_shot, m_arguments;
};

TEST_F(WindowResizeProcess, TheGameFollowsTheWindowOnTheOffscreenDriver) {
    const RunnerProcessResult run = RunShell("ASAN_OPTIONS=detect_leaks=0 SDL_VIDEODRIVER=offscreen '" +
                                             RunnerProcess_Path() + "' " + m_arguments);
    if (run.Has("No window")) GTEST_SKIP() << run.output;
    ExpectResized(run);
    // Two screens were made: the first size's came back for the return.
    EXPECT_TRUE(run.Has("Window drawable 800x600 (2 screen sizes kept)\n")) << run.output;
    EXPECT_TRUE(run.Has("Window drawable 640x480 (2 screen sizes kept)\n")) << run.output;
}

// An X server answers a resize when it gets to it: the sizes are checked in
// their order (small, then large, then small again), not at given frames.
TEST_F(WindowResizeProcess, TheGameFollowsTheWindowUnderAVirtualDisplay) {
    if (system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xvfb-run";
    // A few more frames after the last resize for the server's answer.
    std::string arguments = m_arguments;
    arguments.replace(arguments.find("-frames 7"), 9, "-frames 12");
    const RunnerProcessResult run = RunShell("ASAN_OPTIONS=detect_leaks=0 xvfb-run -a -s '-screen 0 1024x768x24' '" +
                                             RunnerProcess_Path() + "' " + arguments);
    if (run.Has("No window") || run.Has("xvfb-run: error")) GTEST_SKIP() << run.output;
    ASSERT_EQ(run.status, 0) << run.output;
    std::string phases;
    for (const std::vector<std::string>& step : Steps(run.output)) {
        ASSERT_EQ(step.size(), 7u) << run.output;
        const char phase = step[0] == "640" && step[2] == "640" && step[4] == "[ 0,60,640,420 ]"   ? 's'
                           : step[0] == "800" && step[2] == "800" && step[4] == "[ 0,75,800,525 ]" ? 'L'
                                                                                                    : '?';
        if (phases.empty() || phases.back() != phase) phases += phase;
    }
    EXPECT_EQ(phases, "sLs") << run.output;
    EXPECT_TRUE(run.Has("Window drawable 800x600 (2 screen sizes kept)\n")) << run.output;
}

}  // namespace
