// draw_highscore through the runner, read back from -screenshot by PIL
// (tools/read_png_pixels.py): ten rows (y2 - y1) / 10 apart, truncated, each
// name from x1 and each score ending at x2, in the draw colour.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

TEST(HighScoreDrawProcess, RowsStepByATenthAndScoresEndAtTheRightEdge) {
    const std::string dir = Test_MakeTempDir("high_score_draw_process");
    setenv("WF_SAVE_AREA", (dir + "/save").c_str(), 1);
    // (0, 0, 120, 259): a step of 25 (25.9 truncated), so row 9 starts at 225.
    const std::string draw =
        Drop(Call("highscore_clear")) + Drop(Call("highscore_add", {Str("alice"), Num(12345)})) +
        Drop(Call("highscore_add", {Str("bob"), Num(7)})) + Drop(Call("draw_set_colour", {Num(0xFFFFFF)})) +
        Drop(Call("draw_highscore", {Num(0), Num(0), Num(120), Num(259)}));
    const std::string description = "header name=\"Scores\" width=128 height=256 rooms=0\n" +
                                    Script_Code("code ev_draw", draw + "exit\n") +
                                    "object obj_table\nevent obj_table draw 0 ev_draw\n"
                                    "room rm_main width=128 height=256 colour=0\n"
                                    "instance rm_main obj_table 0 0 100001\n";
    const std::string game = RunnerProcess_WriteDescribedGame(dir, "scores", description);
    ASSERT_FALSE(game.empty());
    const std::string shot = dir + "/shot.png";
    const RunnerProcessResult run =
        RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 2 -screenshot '" + shot + "' 3");
    unsetenv("WF_SAVE_AREA");
    ASSERT_EQ(run.status, 0) << run.output;

    // Every pixel of the rows 0, 1 and 9 and of the gaps after rows 0 and 8.
    std::vector<std::pair<int, int>> points;
    for (int y : {0, 25, 225})
        for (int dy = 0; dy < 25; ++dy)
            for (int x = 0; x < 128; ++x) points.emplace_back(x, y + dy);
    std::istringstream lines(RunnerProcess_ReadPngPixels(shot, points));
    std::string header;
    std::getline(lines, header);
    ASSERT_EQ(header, "size 128 256 RGBA");
    std::map<std::pair<int, int>, bool> lit;
    int x = 0, y = 0;
    uint64_t value = 0;
    while (lines >> x >> y >> value) lit[{x, y}] = (value & 0xFF) > 128 || ((value >> 8) & 0xFF) > 128;
    auto any = [&](int x0, int x1, int y0, int y1) {
        for (int py = y0; py <= y1; ++py)
            for (int px = x0; px <= x1; ++px)
                if (lit[{px, py}]) return true;
        return false;
    };
    // Row 0: "alice" from x = 0 and "12345" (five 9-pixel cells) ending at 120.
    EXPECT_TRUE(any(0, 8, 0, 19)) << "the first name at x1";
    EXPECT_TRUE(any(75, 83, 0, 19)) << "the first score's first digit";
    EXPECT_FALSE(any(121, 127, 0, 24)) << "nothing right of x2";
    EXPECT_FALSE(any(0, 127, 20, 24)) << "the gap between rows 0 and 1";
    // Row 1: "7" alone in the last cell before 120; nothing where five digits would start.
    EXPECT_TRUE(any(111, 119, 25, 44)) << "the second score";
    EXPECT_FALSE(any(60, 110, 25, 44)) << "a one-digit score ends at x2 too";
    // Row 9 at 225 (step 25): "<nobody>" and "0".
    EXPECT_TRUE(any(0, 8, 225, 244)) << "the last row at y1 + 9 * 25";
    EXPECT_TRUE(any(111, 119, 225, 244));
    EXPECT_FALSE(any(121, 127, 225, 249));
}

// Positions at and past the int32 range (2^31 reads as -2^31): the rows,
// their spacing and the scores' left edge all lie beyond it, and the game
// draws them and plays on.
TEST(HighScoreDrawProcess, PositionsNearTheInt32RangeDrawAndPlayOn) {
    const std::string dir = Test_MakeTempDir("high_score_draw_far");
    setenv("WF_SAVE_AREA", (dir + "/save").c_str(), 1);
    const double far = 2147483648.0, top = 2147483647.0, bottom = -2147483648.0;
    const double cases[][4] = {{0, far, 0, 0},      {0, 0, far, 0},      {far, far, far, far}, {0, bottom, 0, top},
                               {0, top, 0, bottom}, {top, 0, bottom, 0}, {bottom, top, top, bottom}};
    std::string draw = Drop(Call("highscore_add", {Str("alice"), Num(2147483647)}));
    for (const auto& c : cases)
        draw += Drop(Call("draw_highscore", {Num(c[0]), Num(c[1]), Num(c[2]), Num(c[3])})) + Print(Str("drawn"));
    const std::string description = "header name=\"Scores\" width=64 height=64 rooms=0\n" +
                                    Script_Code("code ev_draw", draw) +
                                    "object obj_table\nevent obj_table draw 0 ev_draw\n"
                                    "room rm_main width=64 height=64\n"
                                    "instance rm_main obj_table 0 0 100001\n";
    const std::string game = RunnerProcess_WriteDescribedGame(dir, "far", description);
    ASSERT_FALSE(game.empty());
    const RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 2");
    unsetenv("WF_SAVE_AREA");
    EXPECT_EQ(run.status, 0) << run.output;
    std::vector<std::string> lines(2 * std::size(cases), "drawn");
    RunnerProcess_ExpectLines(run, lines);
}

}  // namespace
