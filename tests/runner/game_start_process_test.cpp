// The runner executable's start-up switches and the game's options as a game
// meets them: the interpreter's call trace from "-trace" or the options
// file's "Trace" key ("-vmtrace" only sets the instruction trace switch,
// which traces nothing); a headless run that still collects its garbage; the
// clear drawn as a quad under "-intel"; the options chunk's default draw
// colour and window colour; the memory figures once the first room started.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

// Global initialisation calls the script scr_hello, which prints "hello".
std::string TraceGame(const std::string& ini) {
    return "header name=\"Trace\" speed=60 rooms=0\n" + ini + Script_Code("code scr_hello_code", Print(Str("hello")) + "exit\n") +
           "script scr_hello scr_hello_code\n" +
           Script_Code("code wfl_GlobalScript_init", Drop(Call("scr_hello")) + "exit\n") +
           "global_init wfl_GlobalScript_init\n";
}

TEST(GameStartProcess, TheCallTraceFollowsTheSwitchAndTheOptionsFile) {
    // Each game in a folder of its own, beside its own "options.ini".
    const std::string plain = RunnerProcess_WriteDescribedGame(Test_MakeTempDir("trace_plain"), "game", TraceGame(""));
    const std::string traced =
        RunnerProcess_WriteDescribedGame(Test_MakeTempDir("trace_on"), "game", TraceGame("ini iOS Trace 1\n"));
    const std::string quiet =
        RunnerProcess_WriteDescribedGame(Test_MakeTempDir("trace_off"), "game", TraceGame("ini iOS Trace 0\n"));
    ASSERT_FALSE(plain.empty() || traced.empty() || quiet.empty());
    const struct {
        std::string arguments;
        bool traces;
        const char* what;
    } cases[] = {
        {RunnerProcess_GameArg(plain), false, "no switch"},
        {RunnerProcess_GameArg(plain) + " -trace", true, "-trace"},
        {RunnerProcess_GameArg(traced), true, "Trace=1"},
        {RunnerProcess_GameArg(quiet) + " -trace", false, "Trace=0 after -trace"},
        {RunnerProcess_GameArg(plain) + " -vmtrace", false, "-vmtrace"},
    };
    std::vector<std::string> arguments;
    for (const auto& c : cases) arguments.push_back(c.arguments + " -frames 1");
    const std::vector<RunnerProcessResult> runs = RunnerProcess_RunAll(arguments);
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(runs[i].status, 0) << runs[i].output;
        EXPECT_TRUE(runs[i].Has("hello\n")) << runs[i].output;
        if (cases[i].traces) {
            RunnerProcess_ExpectLines(runs[i], {"script = wfl_GlobalScript_init", "script call = scr_hello", "hello"});
        } else {
            EXPECT_FALSE(runs[i].Has("script = ")) << runs[i].output;
            EXPECT_FALSE(runs[i].Has("script call = ")) << runs[i].output;
        }
    }
}

// A struct that only a weak reference names is collected in a headless run:
// the game ends once the reference is dead.
TEST(GameStartProcess, AHeadlessRunStillCollects) {
    const std::string dir = Test_MakeTempDir("headless_collects");
    const std::string step = Global("w").code + "call.i call:weak_ref_alive 1\nconv.v.b\nbt alive\n" +
                             Print(Str("collected")) + Drop(Call("game_end")) + "alive:\n";
    const std::string description =
        "header name=\"Headless\" speed=60 rooms=0\n" +
        Script_Code("code wfl_GlobalScript_init",
                    SetGlobal("w", Call("weak_ref_create", {Call("@@NewObject@@")})) + Drop(Call("gc_collect")) +
                        "exit\n") +
        "global_init wfl_GlobalScript_init\n" + Script_Code("code step_code", step + "exit\n") +
        "object obj\nevent obj step 0 step_code\nroom rm\ninstance rm obj 0 0 100001\n";
    const std::string game = RunnerProcess_WriteDescribedGame(dir, "game", description);
    ASSERT_FALSE(game.empty());
    const RunnerProcessResult run = RunnerProcess_RunUntilEnd(RunnerProcess_GameArg(game) + " -headless");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(run.Has("collected\n")) << run.output;
}

// The options chunk: the default draw colour (red) is the colour of the
// first rectangle, drawn and read back in the Draw event; the window colour
// (green) fills the bands beside a square room in a window twice as wide;
// the first room's start is followed by the memory figures. Under "-intel"
// the clears are drawn and the picture is the same.
TEST(GameStartProcess, TheOptionsColoursAreTheFirstDrawColourAndTheWindowColour) {
    const std::string dir = Test_MakeTempDir("option_colours");
    const std::string description =
        "header name=\"Colours\" width=96 height=48 flags=0x10 speed=60 rooms=0\n"
        "options colour=0x00FF00\n"
        "constant @@DrawColour 0xFF0000FF\n"
        "constant kept 7\n" +
        Script_Code("code wfl_GlobalScript_init", Print(Call("draw_get_colour")) + "exit\n") +
        "global_init wfl_GlobalScript_init\n" +
        Script_Code("code draw_code", Drop(Call("draw_rectangle", {Num(0), Num(0), Num(9), Num(9), Num(0)})) +
                                          Print(Call("draw_getpixel", {Num(5), Num(5)})) + "exit\n") +
        "object obj\nevent obj draw 0 draw_code\n"
        "room rm width=48 height=48 colour=0x204080 show_colour=1\ninstance rm obj 0 0 100001\n";
    const std::string game = RunnerProcess_WriteDescribedGame(dir, "game", description);
    ASSERT_FALSE(game.empty());
    const std::string shots[] = {dir + "/plain.png", dir + "/intel.png"};
    const std::vector<RunnerProcessResult> runs = RunnerProcess_RunAll(
        {RunnerProcess_GameArg(game) + " -frames 2 -screenshot '" + shots[0] + "' 3",
         RunnerProcess_GameArg(game) + " -intel -frames 2 -screenshot '" + shots[1] + "' 3"});
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(shots[i]);
        EXPECT_EQ(runs[i].status, 0) << runs[i].output;
        // 0xBBGGRR: the draw colour before any drawing, and the rectangle's pixel.
        RunnerProcess_ExpectLines(runs[i], {"255", "About to startroom", "Entering main loop.", "255"});
        const std::string& out = runs[i].output;
        const size_t started = out.find("About to startroom"), total = out.find("\nTotal memory used = "),
                     peak = out.find("\nPeak memory used = "), loop = out.find("Entering main loop.");
        EXPECT_TRUE(started < total && total < peak && peak < loop) << out;
        RunnerProcess_ExpectPixels(shots[i], "96 48",
                                   {{5, 24, 0xFF00FF00, "the left band in the window colour"},
                                    {90, 24, 0xFF00FF00, "the right band"},
                                    {28, 5, 0xFF0000FF, "the rectangle in the default draw colour"},
                                    {60, 30, 0xFF204080, "the room"}});
    }
}

}  // namespace
