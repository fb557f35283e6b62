// The runner on a builder-made game that records a surface into a GIF: three
// frames (two quantised, one on the fixed palette) of a 64 x 64 surface
// saved into the save area and read back with PIL (tools/read_gif.py) and
// giftext: frame count, loop block, delays and colours.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/runner_process.h"
#include "support/test_env.h"

namespace {

std::string GifRecordingCall(const std::string& name, const std::vector<double>& args, bool print = false) {
    return RunnerProcess_CallLines(name, args, print);
}

std::string GifSave(const std::string& file) {
    return "asm push.s str:\"" + file + "\"\nasm conv.s.v\nasm push.d 0\nasm conv.d.v\n"
           "asm call.i call:gif_save 2\nasm call.i call:show_debug_message 1\nasm popnull.v\n";
}

// The surface cleared to `colour`, with a square of `square` at (8, 8).
std::string Paint(double colour, double square) {
    return GifRecordingCall("surface_set_target", {0}) + GifRecordingCall("draw_clear", {colour}) +
           GifRecordingCall("draw_set_colour", {square}) + GifRecordingCall("draw_rectangle", {8, 8, 23, 23, 0}) +
           GifRecordingCall("surface_reset_target", {});
}

std::string GifRecordingGame() {
    std::string code = "code rm_code\n";
    code += GifRecordingCall("surface_create", {64, 64}, true);
    code += GifRecordingCall("gif_open", {64, 64, 0xFF0000}, true);
    code += Paint(0x0000FF, 0xFFFFFF) + GifRecordingCall("gif_add_surface", {0, 0, 4}, true);
    code += Paint(0x00FF00, 0x000000) + GifRecordingCall("gif_add_surface", {0, 0, 8, 0, 0, 1}, true);
    code += Paint(0xFF0000, 0x00FFFF) + GifRecordingCall("gif_add_surface", {0, 0, 12, 0, 0, 0}, true);
    code += GifSave("shots/rec.gif");
    code += GifRecordingCall("gif_save", {0}, true);  // the recording has ended: -1
    code += "asm exit.i\n";
    return "header name=\"GifRecording\" width=64 height=64 rooms=0\n"
           "variables globals=0 instances=0 max_locals=0\n" +
           code +
           "room rm_main width=64 height=64 code=rm_code\n";
}

TEST(GifRecordingProcess, ThreeSurfaceFramesSavedAndReadBackByPil) {
    const std::string dir = Test_MakeTempDir("gif_recording_process");
    const std::string save = Test_MakeTempDir("gif_recording_process_save");
    setenv("WF_SAVE_AREA", save.c_str(), 1);
    const std::string game = RunnerProcess_WriteDescribedGame(dir, "gifrec", GifRecordingGame());
    ASSERT_FALSE(game.empty());
    RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 1");
    unsetenv("WF_SAVE_AREA");
    EXPECT_EQ(run.status, 0) << run.output;
    for (const char* line : {"ref surface 0\n0\n", "\n0\n0\n0\n0\n-1\n"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;

    const std::string gif = save + "/shots/rec.gif";
    EXPECT_EQ(RunnerProcess_RunTool("read_gif.py", "'" + gif + "' 12,12 40,40"),
              "frames 3\n"
              "loop 0\n"
              "frame 0 duration 40\n"
              "frame 0 pixel 12,12 ffffff\n"
              "frame 0 pixel 40,40 ff0000\n"
              "frame 1 duration 80\n"
              "frame 1 pixel 12,12 000000\n"
              "frame 1 pixel 40,40 00ff00\n"
              "frame 2 duration 120\n"
              "frame 2 pixel 12,12 efef1f\n"  // yellow on the 3-3-2 palette
              "frame 2 pixel 40,40 0f0fdf");
    // giftext: every frame carries the loop block, its delay and a local palette.
    const std::string text = RunnerProcess_CommandOutput("giftext '" + gif + "' 2>&1");
    size_t loops = 0, locals = 0;
    for (size_t at = 0; (at = text.find("application block", at)) != std::string::npos; ++at) ++loops;
    for (size_t at = 0; (at = text.find("Image Has Color Map", at)) != std::string::npos; ++at) ++locals;
    EXPECT_EQ(loops, 3u) << text;
    EXPECT_EQ(locals, 3u) << text;
    EXPECT_NE(text.find("Global Color Map"), std::string::npos) << text;
}

}  // namespace
