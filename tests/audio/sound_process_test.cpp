// The runner on builder-made games with sounds: the SOND, AGRP and AUDO
// chunks are read at start-up, the sound manager starts on the file output
// device and mixes every frame into it, a forged entry refuses the game, and
// a game started after the first one ends starts audio again.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/game_builder.h"
#include "support/runner_process.h"
#include "support/test_env.h"

namespace {

std::string SoundFixture(const char* name) { return Test_DataPath(std::string("audio/sound/") + name); }

// Every sound kind, group 0 images in the data file, group 1's in its file;
// with `exits` the game ends in its global initialisation.
std::string Description(bool exits = false) {
    return R"(
header name="Sounds" speed=30
variables globals=0 instances=0 max_locals=0
audio_group audiogroup_default
audio_group music
sound plain.wav kind=0 volume=0.5
sound nopath.ogg kind=7
sound streamed.ogg kind=100
sound beep.wav kind=101
sound kept.ogg kind=102
sound decoded.ogg kind=103
sound later.wav kind=104
sound tune.ogg kind=103 group=1 image=0
audio file=)" + SoundFixture("pcm16_mono.wav") + R"(
audio gap
audio gap
audio file=)" + SoundFixture("pcm16_stereo.wav") + R"(
audio file=)" + SoundFixture("mono_22k.ogg") + R"(
audio file=)" + SoundFixture("stereo_8k.ogg") + R"(
audio file=)" + SoundFixture("pcm8_mono.wav") + R"(
audio group=1 file=)" + SoundFixture("stereo_44k.ogg") + R"(
code wfl_GlobalScript_init
)" + std::string(exits ? "asm exit.i\n" : "asm push.d 0\nasm conv.d.v\nasm popnull.v\n") +
           "global_init wfl_GlobalScript_init\n";
}

// The frame count in a 16-bit stereo WAV header; -1 when it is not one.
int64_t WavFrames(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 44 || std::string(bytes.begin(), bytes.begin() + 4) != "RIFF") return -1;
    const uint32_t data = bytes[40] | bytes[41] << 8 | bytes[42] << 16 | uint32_t(bytes[43]) << 24;
    if (data + 44 != bytes.size()) return -1;
    return data / 4;
}

class SoundProcess : public ::testing::Test {
protected:
    void SetUp() override { m_dir = Test_MakeTempDir("sound_process"); }
    std::string m_dir;
};

TEST_F(SoundProcess, AGameWithEverySoundKindRunsAndMixesIntoTheFile) {
    const std::string game = RunnerProcess_WriteDescribedGame(m_dir, "sounds", Description());
    ASSERT_FALSE(game.empty());
    ASSERT_TRUE(std::ifstream(m_dir + "/audiogroup1.dat").good()) << "the builder writes the group file";
    const std::string wav = m_dir + "/out.wav";
    RunnerProcessResult run =
        RunnerProcess_Run(RunnerProcess_GameArg(game) + " -audiodevice 'wav:" + wav + "' -frames 3");
    EXPECT_EQ(run.status, 0) << run.output;
    // Group 0's decode-at-load sound is decoded when audio starts; group 1's is not.
    EXPECT_TRUE(run.Has("Decoding ogg decoded.ogg")) << run.output;
    EXPECT_FALSE(run.Has("tune.ogg")) << run.output;
    EXPECT_FALSE(run.Has("Failed to create AL buffer")) << run.output;
    EXPECT_FALSE(run.Has("malformed")) << run.output;
    EXPECT_GT(WavFrames(wav), 0) << "the tick's frames reach the file";
}

TEST_F(SoundProcess, AForgedSoundEntryRefusesTheGame) {
    GameBuilder builder;
    std::string error;
    ASSERT_TRUE(GameBuilder_ParseText(Description(), &builder, &error)) << error;
    std::vector<uint8_t> bytes = builder.Build();
    const uint32_t sond = builder.layout.chunkOffsets.at("SOND");
    GameBytes_SetU32(&bytes, sond + 12, 0xFFFFFFF0u);  // the first entry's offset
    const std::string path = m_dir + "/forged.ios";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(path) + " -audiodevice null -frames 2");
    EXPECT_NE(run.status, 0) << run.output;
    EXPECT_TRUE(run.Has("Error: SOND entry 0 at offset 4294967280 runs past the end of the file")) << run.output;
    EXPECT_TRUE(run.Has("chunk SOND at")) << run.output;

    // Without audio the chunk is skipped, not refused.
    RunnerProcessResult quiet = RunnerProcess_Run(RunnerProcess_GameArg(path) + " -noaudio -frames 2");
    EXPECT_EQ(quiet.status, 0) << quiet.output;
}

TEST_F(SoundProcess, AGameStartedAfterTheFirstStartsAudioAgain) {
    const std::string first = RunnerProcess_WriteDescribedGame(m_dir, "first", Description(true));
    const std::string second = RunnerProcess_WriteDescribedGame(m_dir, "second", Description());
    ASSERT_FALSE(first.empty());
    const std::string wav = m_dir + "/restart.wav";
    RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(first) + " -exit '" + second +
                                                "' -audiodevice 'wav:" + wav + "' -frames 2");
    EXPECT_EQ(run.status, 0) << run.output;
    const size_t a = run.output.find("Decoding ogg decoded.ogg");
    ASSERT_NE(a, std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Decoding ogg decoded.ogg", a + 1), std::string::npos) << run.output;
    EXPECT_GT(WavFrames(wav), 0) << run.output;
}

}  // namespace
