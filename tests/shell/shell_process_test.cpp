// The shell reached by the runner executable: the display and window
// built-ins of a game, the launch image in its fill modes and a later frame
// written by -screenshot (by default the game's first) and compared with
// golden PNGs, a launch image that
// does not decode, and the same picture through a window on a virtual display.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "print_call.h"
#include "support/graphics_device.h"
#include "support/runner_process.h"
#include "support/test_env.h"

namespace {
// Writes small described games, runs each in the runner as a process of its own, and judges it by
// its exit status, its printed lines and the screenshot it leaves. Here the extra lines go between
// the header and the init script, and the code becomes the script's body. The launch image tests
// put a PNG in the game's folder before the run, and the refresh number given with -screenshot
// picks which picture is saved. A path that comes back empty stops the test before anything is
// run.
std::string DescribedGame(const std::string& folder, const std::string& extra, const std::string& code) {
    const std::string description =
        "header name=\"Shell\" display=\"Shell Game\" id=9 width=32 height=16 speed=60 rooms=0\n" + extra +
        "code wfl_GlobalScript_init\n" + code + "asm exit.i\nglobal_init wfl_GlobalScript_init\n";
    return RunnerProcess_WriteDescribedGame(folder, "game", description);
}

TEST(ShellProcess, TheDisplayAndWindowBuiltinsAnswerForTheScreen) {
    const std::string folder = Test_MakeTempDir("shell_builtins");
    const std::string game = DescribedGame(
        folder, "",
        PrintCall("display_get_width", {}) + PrintCall("display_get_height", {}) +
            PrintCall("window_get_width", {}) + PrintCall("window_get_caption", {}) +
            PrintCall("window_set_caption", {"Renamed"}) + PrintCall("window_get_caption", {}) +
            PrintCall("window_set_colour", {"#255"}) + PrintCall("window_get_colour", {}) +
            PrintCall("display_set_timing_method", {"#3"}) + PrintCall("display_get_timing_method", {}) +
            PrintCall("display_set_timing_method", {"#0"}) + PrintCall("display_get_timing_method", {}) +
            PrintCall("window_get_fullscreen", {}) + PrintCall("window_get_x", {}) +
            PrintCall("window_has_focus", {}) + PrintCall("display_set_gui_size", {"#100", "#50"}) +
            PrintCall("display_get_gui_width", {}) + PrintCall("display_get_gui_height", {}) +
            PrintCall("display_set_gui_maximise", {"#2", "#4"}) + PrintCall("display_get_gui_width", {}) +
            PrintCall("display_get_gui_height", {}) + PrintCall("window_set_position", {"#5", "#6"}) +
            PrintCall("window_get_visible_rects", {"#0", "#0", "#1", "#1"}) +
            PrintCall("display_get_orientation", {}));
    ASSERT_FALSE(game.empty());
    const RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 1");
    EXPECT_EQ(run.status, 0) << run.output;
    // The output in the order of the calls, setters included: most of those print "undefined", but
    // display_set_gui_size prints 0. Timing method 3 reads back as 1. Maximising the GUI by 2 and
    // 4 divides the 32 x 16 window into 16 x 4.
    const char* const lines[] = {"32\n16\n32\nShell Game\nundefined\nRenamed\nundefined\n255\n",
                                 "undefined\n1\nundefined\n0\n1\n0\n1\n0\n100\n50\nundefined\n16\n4\nundefined\n[  ]\n0\n"};
    for (const char* expected : lines) EXPECT_TRUE(run.Has(expected)) << expected << "\n--- in ---\n" << run.output;
}

// A 4 x 4 launch image of four coloured quadrants.
void WriteLaunchImage(const std::string& path) {
    std::vector<uint8_t> pixels(4 * 4 * 4);
    const uint32_t colours[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu};  // ABGR
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            // The quadrant's number, row first: x 3, y 1 gives 0 * 2 + 1 = 1, the green one at the
            // top right.
            const uint32_t c = colours[(y / 2) * 2 + x / 2];
            // The lowest byte goes first, so 0xFF0000FF is stored as FF 00 00 FF: opaque red in
            // RGBA order.
            for (int k = 0; k < 4; ++k) pixels[size_t((y * 4 + x) * 4 + k)] = uint8_t(c >> (8 * k));
        }
    // An ASSERT needs a function returning void, and a failure here leaves only this helper: the
    // test is marked failed but its caller goes on.
    ASSERT_TRUE(TestGraphics_WritePng(path, pixels.data(), 4, 4));
}

class LaunchImageProcess : public ::testing::Test {
protected:
    void SetUp() override { m_folder = Test_MakeTempDir("shell_launch"); }
    // Writes the launch image again on each call, beside the game, and describes a background with
    // no red and half green so that it stands apart from the image's colours.
    std::string Game(int fill) {
        WriteLaunchImage(m_folder + "/launchscreen-landscape.png");
        return DescribedGame(m_folder,
                             "ini iOS QBLaunchScreenBackgroundFill " + std::to_string(fill) +
                                 "\nini iOS QBLaunchScreenBackgroundRed 0\nini iOS QBLaunchScreenBackgroundGreen 0.5\n",
                             "");
    }
    // The window, 24 x 12, is not the game's 32 x 16, so a picture's size tells the launch image
    // from the game's own frame. Two frames are enough to reach refresh 3, the highest one asked
    // for.
    RunnerProcessResult Shoot(const std::string& game, const std::string& shot, int refresh) {
        return RunnerProcess_Run(RunnerProcess_GameArg(game) + " -windowsize 24x12 -frames 2 -screenshot '" + shot +
                                 "' " + std::to_string(refresh));
    }
    std::string m_folder;
};

TEST_F(LaunchImageProcess, TheFillModesCoverFitAndStretchTheImageOverTheBackground) {
    // A square image in a 24 x 12 window tells the modes apart: fitted it is 12 x 12 and leaves 12
    // columns of background, covering it is 24 x 24 with half its height cut off, and stretched it
    // fills the window out of proportion.
    const struct {
        int fill;
        const char* golden;
    } cases[] = {{0, "shell/launch_cover"}, {1, "shell/launch_fit"}, {2, "shell/launch_stretch"}};
    for (const auto& c : cases) {
        const std::string game = Game(c.fill), shot = m_folder + "/shot.png";
        ASSERT_FALSE(game.empty());
        const RunnerProcessResult run = Shoot(game, shot, 0);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_TRUE(run.Has("ES2 rendering ")) << run.output;
        EXPECT_TRUE(run.Has("FreeSplash - finished")) << run.output;
        // The comparison answers with a message, empty when the pictures match. The three runs
        // share one shot path, so each is compared before the next run writes over it.
        EXPECT_EQ(TestGraphics_CompareGoldenFile(c.golden, shot), "") << c.golden;
    }
}

TEST_F(LaunchImageProcess, ALaterFrameShowsTheGameAtItsOwnSize) {
    const std::string game = Game(1), shot = m_folder + "/frame.png";
    ASSERT_FALSE(game.empty());
    // Refresh 3 is the first runner frame (0 launch, 1 shown, 2 start).
    const RunnerProcessResult run = Shoot(game, shot, 3);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(TestGraphics_CompareGoldenFile("shell/first_frame", shot), "");
}

TEST_F(LaunchImageProcess, WithoutARefreshNumberTheScreenshotIsTheGamesFirstFrame) {
    const std::string game = Game(1);
    ASSERT_FALSE(game.empty());
    // Also when that frame is the game's last.
    for (const char* frames : {"2", "1"}) {
        // A file for each run, so the second comparison cannot pass on the picture the first run
        // left.
        const std::string shot = m_folder + "/default" + frames + ".png";
        // Put together here because Shoot always adds a refresh number. With two frames the saved
        // picture must be the first and not the last.
        const RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) +
                                                          " -windowsize 24x12 -frames " + frames + " -screenshot '" +
                                                          shot + "'");
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(TestGraphics_CompareGoldenFile("shell/first_frame", shot), "") << frames;
    }
}

TEST_F(LaunchImageProcess, ALaunchImageThatDoesNotDecodeLeavesTheBackgroundAndTheGameRuns) {
    FILE* file = fopen((m_folder + "/launchscreen-landscape.png").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    // The eight bytes of a PNG signature with plain text after them: the file starts as a PNG but
    // has no chunks to decode.
    fputs("\x89PNG\r\n\x1a\nnot really", file);
    fclose(file);
    // No ini lines this time, so the background keeps its default colour, which the pixel check
    // below expects to be white.
    const std::string game = DescribedGame(m_folder, "", PrintCall("show_debug_message", {"running"}));
    ASSERT_FALSE(game.empty());
    const std::string shot = m_folder + "/bad.png";
    const RunnerProcessResult run = Shoot(game, shot, 0);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(run.Has("running")) << run.output;
    std::vector<uint8_t> pixels;
    int32_t w = 0, h = 0;
    ASSERT_TRUE(TestGraphics_ReadPng(shot, &pixels, &w, &h));
    // All 288 pixels must be there before the one at (12, 6) is read.
    ASSERT_EQ(w * h, 24 * 12);
    EXPECT_EQ(TestGraphics_Pixel(pixels.data(), w, 12, 6), 0xFFFFFFFFu);  // the white background
}

// The same pictures through an SDL window on a virtual X display: the launch
// image at the window's first size and the game's first frame at its own.
TEST_F(LaunchImageProcess, AWindowOnAVirtualDisplayShowsTheSamePictures) {
    // The shell's own lookup answers whether xvfb-run is installed; without it the test is
    // skipped, not failed.
    if (system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xvfb-run";
    const std::string game = Game(1);
    ASSERT_FALSE(game.empty());
    const struct {
        int refresh;
        // The headless tests compare with these same goldens, so the window must give the pictures
        // they give.
        const char* golden;
    } cases[] = {{0, "shell/launch_fit"}, {3, "shell/first_frame"}};
    for (const auto& c : cases) {
        const std::string shot = m_folder + "/window.png";
        // The system's D-Bus library, which SDL's video starts, keeps blocks
        // for the life of the process that the leak checker cannot tell from
        // ours: leaks are checked by the headless runs.
        const std::string command = "ASAN_OPTIONS=detect_leaks=0 xvfb-run -a -s '-screen 0 320x240x24' '" +
                                    RunnerProcess_Path() + "' -nopacing " + RunnerProcess_GameArg(game) +
                                    " -windowsize 24x12 -frames 2 -screenshot '" + shot + "' " +
                                    std::to_string(c.refresh) + " 2>&1";
        // The command ends in 2>&1, so the pipe also carries the error output, where the messages
        // looked for below may appear.
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
        // Closed only after reading to the end, so the child is not cut off while still writing.
        // The result is a wait status, 0 only for a normal exit with code 0.
        const int status = pclose(pipe);
        // Looked at before the status: a machine that cannot provide the display or the window
        // skips the test, where the status check would fail it.
        if (output.find("No window") != std::string::npos || output.find("xvfb-run: error") != std::string::npos)
            GTEST_SKIP() << output;
        ASSERT_EQ(status, 0) << output;
        EXPECT_EQ(TestGraphics_CompareGoldenFile(c.golden, shot), "") << c.golden << "\n" << output;
    }
}
}  // namespace
