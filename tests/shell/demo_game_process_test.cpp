// The demo game (games/demo/demo.game) as a person plays it, through the
// make_game and runner executables: a round recorded with -record
// (tests/fixtures/demo/round.rec.gz, made by tools/record_demo_input.sh)
// played back headless catches its gems, moves to the score room once,
// saves the high score and ends on the recorded Escape, and a chosen frame
// matches its golden picture; Enter in the score room starts a new round; a
// gamepad (-padtrace) walks and jumps the player.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "input/input_file.h"
#include "input/input_state.h"
#include "support/graphics_device.h"
#include "support/runner_process.h"
#include "support/test_env.h"

#ifndef WF_MAKE_GAME_PATH
#error "the shell tests are given make_game's path as WF_MAKE_GAME_PATH"
#endif

namespace {

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The largest magnitude of the 16-bit samples of a WAV file's "data" chunk
// (-1 when the file has none).
int LoudestSample(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    const auto U32 = [&](size_t at) {
        return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
               uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
    };
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const size_t size = U32(at + 4);
        if (std::string(&bytes[at], 4) == "data") {
            int loudest = 0;
            for (size_t i = at + 8; i + 1 < std::min(bytes.size(), at + 8 + size); i += 2)
                loudest = std::max(loudest, std::abs(int(int16_t(uint16_t(uint8_t(bytes[i])) |
                                                                  uint16_t(uint8_t(bytes[i + 1])) << 8))));
            return loudest;
        }
        at += 8 + size + (size & 1);
    }
    return -1;
}

class DemoGameProcess : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = Test_MakeTempDir("demo_game");
        // The game's own save area, fresh: the high-score table starts empty.
        setenv("XDG_DATA_HOME", (m_dir + "/data").c_str(), 1);
        unsetenv("WF_SAVE_AREA");
        // The description names its assets from the repository root, as
        // scripts/run.sh builds it.
        const std::string command = "cd '" WF_SOURCE_DIR "' && '" WF_MAKE_GAME_PATH
                                    "' games/demo/demo.game '" +
                                    m_dir + "/game.ios' 2>&1";
        ASSERT_EQ(system(command.c_str()), 0) << command;
        m_game = m_dir + "/game.ios";
    }
    void TearDown() override { unsetenv("XDG_DATA_HOME"); }

    std::string m_dir, m_game;
};

// The recorded round, unzipped to <dir>/round.rec; its first `frames` frames only when given.
std::string UnzipRound(const std::string& dir, int64_t frames = -1) {
    const std::string recording = dir + "/round.rec";
    std::string command = "gzip -dc '" + Test_DataPath("demo/round.rec.gz") + "'";
    if (frames >= 0) command += " | head -c " + std::to_string(frames * kInputFileFrameSize);
    command += " > '" + recording + "'";
    EXPECT_EQ(system(command.c_str()), 0) << command;
    return recording;
}

TEST_F(DemoGameProcess, ARecordedRoundPlaysBackToItsScoreAndTable) {
    const std::string recording = UnzipRound(m_dir);
    const std::string shot = m_dir + "/frame.png";
    // The recording presses Escape in the score room after about 1000 frames;
    // the frame limit only bounds a playback that went astray.
    const std::string mix = m_dir + "/mix.wav";
    const RunnerProcessResult run =
        RunnerProcess_Run(RunnerProcess_GameArg(m_game) + " -playback '" + recording + "' -frames 1500 -screenshot '" +
                          shot + "' 600 -audiodevice 'wav:" + mix + "'");
    EXPECT_EQ(run.status, 0) << run.output;
    // Every gem caught, in order, with the round's end and the final score.
    std::vector<std::string> lines{"Hello from the demo", "Demo room started"};
    for (int score = 1; score <= 15; ++score) lines.push_back("Caught a gem: " + std::to_string(score));
    lines.insert(lines.end(), {"Round over: score 15", "Final score: 15"});
    RunnerProcess_ExpectLines(run, lines);
    EXPECT_EQ(Count(run.output, "Caught a gem: "), 15u) << run.output;
    EXPECT_EQ(Count(run.output, "Missed a gem"), 8u) << run.output;
    // The room changed once: one round, one score room, no restart.
    EXPECT_EQ(Count(run.output, "Demo room started"), 1u) << run.output;
    EXPECT_EQ(Count(run.output, "Round over: score"), 1u) << run.output;

    // The high-score table in the game's save area, read by an independent reader.
    const std::string table = m_dir + "/data/wrenforge/demo/hiscore.dat";
    ASSERT_TRUE(std::filesystem::is_regular_file(table)) << run.output;
    const std::string places = RunnerProcess_RunTool("read_hiscore.py", "'" + table + "'");
    EXPECT_EQ(places.substr(0, places.find('\n')), "15 You") << places;

    // The chirps and buzzes reached the mix.
    EXPECT_GT(LoudestSample(mix), 1000) << run.output;

    // Mid-round: the sky, clouds, ground, gems, the player and the score panel.
    EXPECT_EQ(TestGraphics_CompareGoldenFile("demo/round_frame_600", shot), "");
    // And to the last bit: however the frame's clears, fills and copies are
    // carried out, its pixels are these.
    EXPECT_EQ(TestGraphics_CompareGoldenFile("demo/round_frame_600_exact", shot, 0), "");
}

// The recording up to the score room (its round ends near frame 915), then a
// frame with Enter pressed and one with it released: a new round starts.
TEST_F(DemoGameProcess, EnterInTheScoreRoomStartsANewRound) {
    const std::string recording = UnzipRound(m_dir, 940);
    std::ofstream out(recording, std::ios::binary | std::ios::app);
    InputState state{};
    uint8_t record[kInputFileFrameSize];
    state.keyDown[13] = state.keyPressed[13] = 1;
    state.lastKey = state.currentKey = 13;
    InputFile_EncodeFrame(state, record);
    out.write(reinterpret_cast<const char*>(record), sizeof record);
    state = InputState{};
    state.keyReleased[13] = 1;
    InputFile_EncodeFrame(state, record);
    out.write(reinterpret_cast<const char*>(record), sizeof record);
    out.close();
    const std::string shot = m_dir + "/scores.png";
    const RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(m_game) + " -playback '" + recording +
                                                      "' -frames 960 -screenshot '" + shot + "' 935");
    EXPECT_EQ(run.status, 0) << run.output;
    // The score room's backdrop, table and text, to the last bit.
    EXPECT_EQ(TestGraphics_CompareGoldenFile("demo/scores_frame_935_exact", shot, 0), "");
    RunnerProcess_ExpectLines(run, {"Demo room started", "Round over: score 15", "Demo room started"});
    EXPECT_EQ(Count(run.output, "Demo room started"), 2u) << run.output;
    EXPECT_FALSE(run.Has("Final score")) << run.output;
}

// Nobody plays: the round ends when its 20 seconds are up (1200 frames), the
// gems that fell on the standing player caught, the others missed. An empty
// playback file fixes the random seed, so the count is always the same.
TEST_F(DemoGameProcess, ARoundEndsWhenItsTimeIsUp) {
    const std::string empty = m_dir + "/nobody.rec";
    std::ofstream(empty).close();
    const RunnerProcessResult run =
        RunnerProcess_Run(RunnerProcess_GameArg(m_game) + " -playback '" + empty + "' -frames 1210");
    EXPECT_EQ(run.status, 0) << run.output;
    const size_t caught = Count(run.output, "Caught a gem: "), missed = Count(run.output, "Missed a gem");
    EXPECT_TRUE(run.Has("Round over: score " + std::to_string(caught))) << run.output;
    EXPECT_LT(caught, 15u) << run.output;
    // 20 seconds at a gem every 36 frames from frame 20: 33 gems, a few still falling.
    EXPECT_GE(caught + missed, 25u) << run.output;
    EXPECT_LE(caught + missed, 33u) << run.output;
}

// Where the player's basket colour shows in a screenshot: its leftmost and
// rightmost column and its lowest row (-1 when it is nowhere).
struct Box {
    int left = -1, right = -1, bottom = -1;
};
Box BasketIn(const std::string& png) {
    std::vector<uint8_t> pixels;
    int32_t w = 0, h = 0;
    Box box;
    if (!TestGraphics_ReadPng(png, &pixels, &w, &h)) return box;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t* p = &pixels[size_t(4 * (y * w + x))];
            if (p[0] != 170 || p[1] != 120 || p[2] != 50) continue;
            if (box.left < 0 || x < box.left) box.left = x;
            box.right = std::max(box.right, int(x));
            box.bottom = y;
        }
    return box;
}

TEST_F(DemoGameProcess, TheGamepadWalksAndJumpsThePlayer) {
    const struct {
        const char* name;
        const char* trace;
        const char* expected;
        bool (*holds)(const Box&);
    } cases[] = {
        // 5 pixels a frame from the middle (320), the basket 32 wide.
        {"stick right", "0 axis leftx 1\n", "right of 400, on the ground",
         [](const Box& b) { return b.left > 400 && b.bottom == 311; }},
        {"stick left", "0 axis leftx -1\n", "left of 240, on the ground",
         [](const Box& b) { return b.right < 240 && b.bottom == 311; }},
        {"button A", "1 button a 1\n3 button a 0\n", "in the air above the middle",
         [](const Box& b) { return b.left >= 300 && b.right <= 340 && b.bottom >= 0 && b.bottom < 280; }},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string trace = m_dir + "/pad" + std::to_string(n) + ".trace";
        const std::string shot = m_dir + "/pad" + std::to_string(n++) + ".png";
        std::ofstream(trace) << c.trace;
        const RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(m_game) + " -padtrace '" + trace +
                                                          "' -frames 30 -screenshot '" + shot + "' 24");
        EXPECT_EQ(run.status, 0) << c.name << "\n" << run.output;
        const Box box = BasketIn(shot);
        EXPECT_TRUE(c.holds(box)) << c.name << ": expected the basket " << c.expected << ", found it at columns "
                                  << box.left << ".." << box.right << ", bottom row " << box.bottom;
    }
}

}  // namespace
