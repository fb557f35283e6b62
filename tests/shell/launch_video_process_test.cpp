// The launch video: the runner finds the clip for its back-buffer size under
// the bundle's games/h265 folder, shows it fitted to the screen before the
// game (a screenshot of an early refresh equals ffmpeg's decode of the first
// picture), then loads the post-video launch image (its fade-in follows the
// wall clock, so only its loading is checked); a missing or broken clip keeps
// the plain launch image. In process: a press of pointer device 0 ends it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "input/input_state.h"
#include "shell/launch_video.h"
#include "support/graphics_device.h"
#include "support/runner_process.h"
#include "support/test_env.h"
#include "support/wait_until.h"

namespace {

const std::string kClips = WF_VIDEO_CLIPS_DIR;
// The clip a 160 x 90 back buffer (16:9, landscape) looks for.
const char kClipPath[] = "/games/h265/16x9/1920_1366_1334_1136/16x9_landscape_1920.mp4";

// A 4 x 4 PNG of one colour (RGBA bytes).
void WriteImage(const std::string& path, uint32_t rgba) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::vector<uint8_t> pixels(4 * 4 * 4);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(rgba >> (8 * (3 - i % 4)));
    ASSERT_TRUE(TestGraphics_WritePng(path, pixels.data(), 4, 4));
}

class LaunchVideoProcess : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = Test_MakeTempDir("launch_video");
        WriteImage(m_folder + "/launchscreen-landscape.png", 0xFF0000FFu);  // red
        WriteImage(m_folder + "/games/postvideosplash/qbwpostvideo_launchscreen-landscape.png", 0x0000FFFFu);  // blue
        const std::string description =
            "header name=\"Launch\" id=9 width=32 height=16 speed=60 rooms=0\ncode init\nasm exit.i\n"
            "global_init init\n";
        m_game = RunnerProcess_WriteDescribedGame(m_folder, "game", description);
    }
    void PutClip(const char* clip) {
        const std::string to = m_folder + kClipPath;
        std::filesystem::create_directories(std::filesystem::path(to).parent_path());
        std::filesystem::copy_file(kClips + "/" + clip, to, std::filesystem::copy_options::overwrite_existing);
    }
    RunnerProcessResult Shoot(const std::string& shot, int refresh) {
        return RunnerProcess_Run(RunnerProcess_GameArg(m_game) + " -windowsize 160x90 -fixedclock -frames 2 " +
                                 "-screenshot '" + shot + "' " + std::to_string(refresh));
    }
    std::string m_folder, m_game;
};

TEST_F(LaunchVideoProcess, TheClipPlaysFittedToTheScreenThenThePostVideoImage) {
    ASSERT_FALSE(m_game.empty());
    PutClip("short.mp4");
    const std::string shot = m_folder + "/video.png";
    RunnerProcessResult run = Shoot(shot, 3);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(run.Has("Found video splash directory - enabling flow")) << run.output;
    RunnerProcess_ExpectLines(run, {"ES2 rendering " + m_folder +
                                        "/games/postvideosplash/qbwpostvideo_launchscreen-landscape.png",
                                    "InitRunner"});
    std::vector<uint8_t> pixels;
    int32_t w = 0, h = 0;
    ASSERT_TRUE(TestGraphics_ReadPng(shot, &pixels, &w, &h));
    ASSERT_EQ(w, 160);
    ASSERT_EQ(h, 90);
    std::ifstream in(kClips + "/short.mp4.frame0.rgba", std::ios::binary);
    const std::vector<uint8_t> want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(want.size(), pixels.size());
    int worst = 0;
    for (size_t i = 0; i < want.size(); ++i) worst = std::max(worst, std::abs(int(pixels[i]) - int(want[i])));
    EXPECT_LE(worst, 3);
}

TEST_F(LaunchVideoProcess, AMissingOrBrokenClipKeepsTheLaunchImage) {
    ASSERT_FALSE(m_game.empty());
    for (const char* clip : {"", "truncated.mp4"}) {
        SCOPED_TRACE(clip);
        if (*clip) PutClip(clip);
        const std::string shot = m_folder + "/image.png";
        const RunnerProcessResult run = Shoot(shot, 0);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_TRUE(run.Has("ES2 rendering " + m_folder + "/launchscreen-landscape.png")) << run.output;
        EXPECT_FALSE(run.Has("qbwpostvideo")) << run.output;
        std::vector<uint8_t> pixels;
        int32_t w = 0, h = 0;
        ASSERT_TRUE(TestGraphics_ReadPng(shot, &pixels, &w, &h));
        EXPECT_EQ(TestGraphics_Pixel(pixels.data(), w, 80, 45), 0xFF0000FFu);
    }
}

TEST(LaunchVideo, APressOfPointerDeviceZeroEndsIt) {
    EXPECT_FALSE(LaunchVideo_Start((kClips + "/missing.mp4").c_str()));
    EXPECT_FALSE(LaunchVideo_Start(kClips.c_str()));  // a folder
    ASSERT_TRUE(LaunchVideo_Start((kClips + "/short.mp4").c_str()));
    EXPECT_TRUE(LaunchVideo_Playing());
    g_InputPlatform.buttons[0] = 1;
    EXPECT_FALSE(LaunchVideo_Playing());
    g_InputPlatform.buttons[0] = 0;
    EXPECT_FALSE(LaunchVideo_Playing());  // stays stopped
}

}  // namespace
