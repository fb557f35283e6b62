// The runner on builder-made games that play a clip bundled beside the game
// file: video_draw before any video, the player's numbers, its events 70
// ("video_start" then "video_end") and the drawn frame read back with
// draw_getpixel; a path outside the bundle and the save area is refused
// without an event.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"
#include "../audio/wav_reference.h"

namespace {

const std::string kVideoClips = WF_VIDEO_CLIPS_DIR;

// A game whose object runs `step` every frame and `draw` in its draw event,
// with the event-70 printer ending the game after `events` events.
std::string Game(const std::string& init, const std::string& step, const std::string& draw, int events) {
    return "header name=\"Video\" speed=60\nvariables globals=0 instances=0 max_locals=0\n" +
           Script_Code("code init", SetGlobal("shown", Num(0)) + init + "exit\n") + "global_init init\n" +
           "object obj_ctl\n" + Script_Code("code ctl_step", step + "exit\n") + "event obj_ctl step 0 ctl_step\n" +
           Script_Code("code ctl_draw", draw + "exit\n") + "event obj_ctl draw 0 ctl_draw\n" +
           RunnerProcess_AsyncPrinter({70}, events) + "instance rm_async obj_ctl 0 0 100001\n";
}

class VideoProcess : public ::testing::Test {
protected:
    void SetUp() override { m_dir = Test_MakeTempDir("video_process"); }
    std::string Write(const std::string& description, const char* clip = "odd.mkv") {
        std::filesystem::copy_file(kVideoClips + "/" + clip, m_dir + "/clip.mkv");
        return RunnerProcess_WriteDescribedGame(m_dir, "video", description);
    }
    std::string m_dir;
};

TEST_F(VideoProcess, PlaysABundledClipDrawsItsFramesAndReportsStartAndEnd) {
    const std::string init =
        Print(Call("video_draw")) + Print(Call("video_get_status")) + Print(Call("video_get_volume")) +
        Print(Call("video_is_looping")) + Print(Call("video_get_format")) + Drop(Call("video_open", {Str("clip.mkv")})) +
        Print(Call("video_get_status"));
    // Draws the frame while there is one; the first time prints the size,
    // the position's sign and the pixel at (2, 2) of what was drawn.
    const std::string draw =
        SetGlobal("r", Call("video_draw")) + SetGlobal("s", Call("array_get", {Global("r"), Num(1)})) +
        Call("surface_exists", {Global("s")}).code + "conv.v.b\nbf nosurface\n" +
        Drop(Call("draw_surface", {Global("s"), Num(0), Num(0)})) + Global("shown").code +
        "conv.v.b\nbt nosurface\n" + SetGlobal("shown", Num(1)) +
        Print(Call("surface_get_width", {Global("s")})) + Print(Call("surface_get_height", {Global("s")})) +
        Print(Call("array_get", {Global("r"), Num(0)})) + Print(Call("video_get_duration")) +
        Print(Call("video_get_status")) + Print(Call("draw_getpixel", {Num(2), Num(2)})) + "nosurface:\n";
    const std::string game = Write(Game(init, "", draw, 2));
    ASSERT_FALSE(game.empty());
    RunnerProcessResult run = RunnerProcess_RunUntilEnd(RunnerProcess_GameArg(game) + " -noaudio -fixedclock");
    EXPECT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {"[ -2,ref surface -1,ref surface -1 ]", "0", "1", "0", "0", "1", "161", "97",
                                    "0", "1000", "2"});
    const size_t start = run.output.find("async event 70 {\"type\":\"video_start\"}");
    const size_t end = run.output.find("async event 70 {\"type\":\"video_end\"}");
    EXPECT_NE(start, std::string::npos) << run.output;
    EXPECT_NE(end, std::string::npos) << run.output;
    EXPECT_LT(start, end);
    // The pixel drawn from the clip's red corner (draw_getpixel gives 0xBBGGRR).
    const std::string after = run.output.substr(run.output.find("\n1000\n2\n") + 8);
    ASSERT_TRUE(!after.empty() && isdigit(static_cast<unsigned char>(after[0]))) << run.output;
    const long colour = std::stol(after);
    EXPECT_GT(colour & 0xFF, 230) << colour;
    EXPECT_LT((colour >> 8) & 0xFF, 30) << colour;
    EXPECT_LT((colour >> 16) & 0xFF, 30) << colour;
}

TEST_F(VideoProcess, APathOutsideTheBundleAndSaveAreaIsRefusedWithoutAnEvent) {
    std::filesystem::copy_file(kVideoClips + "/odd.mkv", m_dir + "/../outside_video.mkv",
                               std::filesystem::copy_options::overwrite_existing);
    const std::string outside = std::filesystem::canonical(m_dir + "/../outside_video.mkv").string();
    const std::string init =
        Drop(Call("video_open", {Str(outside)})) + Drop(Call("video_open", {Str("concat:clip.mkv|clip.mkv")}));
    // Every frame: still opening, never ready.
    const std::string game =
        Write(Game(init, "", Print(Call("video_get_status")) + Print(Call("video_draw")), 0));
    ASSERT_FALSE(game.empty());
    RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -noaudio -fixedclock -frames 30");
    EXPECT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {"Error reaching video resource " + outside + " error:no such file",
                                    "Error attempting to play media", "1", "[ -2,ref surface -1,ref surface -1 ]"});
    EXPECT_EQ(run.output.find("async event 70"), std::string::npos) << run.output;
    std::filesystem::remove(outside);
}

// The clip's sound reaches the file device through one mixer source: after
// the silence before it starts, the WAV holds ffmpeg's decode of the same
// sound (48 kHz, the device's rate) at the player's volume, each channel at
// the mixer's share 1 / sqrt(2) for a source without a position.
TEST_F(VideoProcess, TheSoundIsMixedIntoTheOutput) {
    const std::string init = Drop(Call("video_set_volume", {Num(0.5)})) + Drop(Call("video_open", {Str("clip.mkv")}));
    const std::string game = Write(Game(init, "", Drop(Call("video_draw")), 2), "sound.mkv");
    ASSERT_FALSE(game.empty());
    const std::string wav = m_dir + "/out.wav";
    RunnerProcessResult run =
        RunnerProcess_RunUntilEnd(RunnerProcess_GameArg(game) + " -fixedclock -audiodevice 'wav:" + wav + "'");
    EXPECT_EQ(run.status, 0) << run.output;
    const std::vector<float> got = WavReference_Samples(wav);
    std::ifstream in(kVideoClips + "/sound.mkv.s16", std::ios::binary);
    std::vector<float> want;
    for (int16_t s = 0; in.read(reinterpret_cast<char*>(&s), 2);) want.push_back(0.5f * float(M_SQRT1_2) * float(s) / 32768.0f);
    ASSERT_GT(want.size(), 44100u);
    // The first sample that is not silent starts the sound.
    size_t first = 0;
    while (first < got.size() && std::fabs(got[first]) < 1e-4f) ++first;
    first -= first % 2;
    ASSERT_GE(got.size(), first + want.size()) << "the sound was cut short";
    size_t bad = 0;
    for (size_t i = 0; i < want.size(); ++i)
        if (std::fabs(got[first + i] - want[i]) > 0.002f && bad++ < 5)
            ADD_FAILURE() << "sample " << i / 2 << ": " << got[first + i] << " vs " << want[i];
    EXPECT_EQ(bad, 0u);
}

}  // namespace
