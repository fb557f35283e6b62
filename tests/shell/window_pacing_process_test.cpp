// Games in a window on a virtual X display (Xvfb, through SDL's x11 driver)
// keep their own speed. Xvfb's swaps never wait for a refresh, as on many
// virtual machines, remote desktops and drivers with vertical sync off: a
// game paced by the swap alone would run as fast as it can draw. Each game
// notes the engine clock (get_timer) at its first Step and at the Step 240
// frames later; those 240 frames must take 240 / speed seconds.
//
// A check of pacing, not of speed: on a loaded machine frames may come
// late, but never early. So the frames may not come more than 5% faster
// than the game's speed, while the bound on the slow side is generous
// (a busy two-core machine running three sanitised runners at once): it
// only catches a wait that was doubled.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

constexpr int kFrames = 240;

// A game of `speed` frames a second that prints "start T" at its first Step
// and "end T" kFrames frames later (T from get_timer), then ends; with
// `drawing` false it turns drawing off, so that no frame is presented.
std::string PacedGame(const std::string& dir, const std::string& name, int speed, bool drawing) {
    auto stamp = [](const std::string& label) {
        return Print({Str(label).code + Call("string", {Call("get_timer")}).code + "add.v.v\n"});
    };
    const std::string step = SetGlobal("f", {Global("f").code + Num(1).code + "add.v.v\n"}) +
                             IfEqual(Global("f"), Num(1), stamp("start ")) +
                             IfEqual(Global("f"), Num(kFrames + 1), stamp("end ") + Drop(Call("game_end")));
    std::string init = SetGlobal("f", Num(0));
    if (!drawing) init += Drop(Call("draw_enable_drawevent", {Num(0)}));
    const std::string description =
        "header name=\"Paced\" width=64 height=64 speed=" + std::to_string(speed) + " rooms=0\n" +
        Script_Code("code wfl_GlobalScript_init", init + "exit\n") + "global_init wfl_GlobalScript_init\n" +
        Script_Code("code step_code", step + "exit\n") +
        "object obj\nevent obj step 0 step_code\n"
        "room rm width=64 height=64 colour=0x204080 show_colour=1\ninstance rm obj 0 0 100001\n";
    return RunnerProcess_WriteDescribedGame(dir, name, description);
}

// The number after `label` in the output, or -1.
double Stamp(const std::string& output, const std::string& label) {
    const size_t at = output.find("\n" + label);
    if (at == std::string::npos) return -1;
    return atof(output.c_str() + at + 1 + label.size());
}

TEST(WindowPacingProcess, WindowedGamesKeepTheirSpeedWhenTheSwapDoesNotWait) {
    if (system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xvfb-run";
    const std::string dir = Test_MakeTempDir("window_pacing");
    const struct Case {
        const char* name;
        int speed;
        bool drawing;
    } cases[] = {{"sixty", 60, true}, {"thirty", 30, true}, {"hidden", 60, false}};
    // The three games at once, each in its own window on one X server. The
    // system's D-Bus library, which SDL's video starts, keeps blocks for the
    // life of the process that the leak checker cannot tell from ours.
    std::string runs;
    for (const Case& c : cases) {
        const std::string game = PacedGame(dir, c.name, c.speed, c.drawing);
        ASSERT_FALSE(game.empty());
        runs += "'" + RunnerProcess_Path() + "' " + RunnerProcess_GameArg(game) + " -windowsize 64x64 -frames " +
                std::to_string(kFrames + 10) + " > '" + dir + "/" + c.name + ".txt' 2>&1 & ";
    }
    const std::string script = dir + "/run.sh";
    FILE* file = fopen(script.c_str(), "w");
    ASSERT_NE(file, nullptr);
    fprintf(file, "%swait\n", runs.c_str());
    fclose(file);
    const std::string xvfb = RunnerProcess_CommandOutput(
        "ASAN_OPTIONS=detect_leaks=0 SDL_VIDEODRIVER=x11 xvfb-run -a -s '-screen 0 320x240x24' sh '" + script +
        "' 2>&1; echo status $?");
    if (xvfb.find("xvfb-run: error") != std::string::npos) GTEST_SKIP() << xvfb;
    for (const Case& c : cases) {
        std::ifstream in(dir + "/" + c.name + ".txt");
        std::stringstream text;
        text << in.rdbuf();
        const std::string output = text.str();
        if (output.find("No window") != std::string::npos) GTEST_SKIP() << output;
        const double start = Stamp(output, "start "), end = Stamp(output, "end ");
        ASSERT_GT(start, 0) << c.name << "\n" << output;
        ASSERT_GT(end, 0) << c.name << "\n" << output;
        const double seconds = (end - start) / 1e6, expected = double(kFrames) / c.speed;
        EXPECT_GE(seconds, expected * 0.95) << c.name << ": " << kFrames << " frames at " << c.speed
                                            << " a second came faster than the game's speed\n"
                                            << output;
        EXPECT_LE(seconds, expected * 1.75) << c.name << "\n" << output;
        printf("%s: %d frames at %d a second in %.3f s (%.3f expected)\n", c.name, kFrames, c.speed, seconds,
               expected);
    }
}

}  // namespace
