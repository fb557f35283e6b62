// The runner executable's start-up switches as a game meets them: the
// interpreter's call trace from "-trace" or the options file's "Trace" key
// ("-vmtrace" only sets the instruction trace switch, which traces nothing);
// a headless run that still collects its garbage.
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

}  // namespace
