// The interrupt and terminate signals reaching a running runner: the first
// ends the game at its next frame with the normal end's status; a second
// ends the process at once, even inside a frame that never ends.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>

#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

// A game whose object prints "step" every frame, for ever.
std::string SteppingGame() {
    return "header name=\"Quit\" rooms=0\nvariables globals=0 instances=0 max_locals=0\nobject obj_step\n" +
           Script_Code("code step", Print(Str("step")) + "exit\n") + "event obj_step step 0 step\n" +
           "room rm\ninstance rm obj_step 0 0 100001\n";
}

// A game whose global initialisation prints "stuck" and then loops for ever.
std::string StuckGame() {
    return "header name=\"Stuck\"\nvariables globals=0 instances=0 max_locals=0\n" +
           Script_Code("code init", Print(Str("stuck")) + "again:\nb again\nexit\n") + "global_init init\n";
}

const char kQuitNote[] = "Quit requested: the game ends at its next frame (signal again to end at once)";

TEST(QuitSignalProcess, AFirstSignalEndsTheGameAtItsNextFrame) {
    const std::string dir = Test_MakeTempDir("quit_signal");
    const std::string game = RunnerProcess_WriteDescribedGame(dir, "stepping", SteppingGame());
    ASSERT_FALSE(game.empty());
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        RunnerProcessChild runner;
        ASSERT_TRUE(runner.Start(RunnerProcess_GameArg(game)));
        ASSERT_TRUE(runner.WaitFor("\nstep\n"));
        runner.Signal(signal);
        const RunnerProcessResult run = runner.Finish();
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.signal, 0) << run.output;
        EXPECT_TRUE(run.Has(kQuitNote)) << run.output;
    }
}

TEST(QuitSignalProcess, ASecondSignalEndsTheRunnerInsideAFrameThatNeverEnds) {
    const std::string dir = Test_MakeTempDir("quit_signal");
    // The signal's own action ends the runner, whose temporary folder stays:
    // in this test's folder, not the system's.
    Test_ScopedEnv temp("TMPDIR", dir.c_str());
    const std::string game = RunnerProcess_WriteDescribedGame(dir, "stuck", StuckGame());
    ASSERT_FALSE(game.empty());
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        RunnerProcessChild runner;
        ASSERT_TRUE(runner.Start(RunnerProcess_GameArg(game)));
        ASSERT_TRUE(runner.WaitFor("\nstuck\n"));
        runner.Signal(signal);
        // The first was taken (two sent at once may arrive as one).
        ASSERT_TRUE(runner.WaitFor(kQuitNote));
        runner.Signal(signal);
        const RunnerProcessResult run = runner.Finish();
        EXPECT_EQ(run.signal, signal) << run.output;
    }
}

}  // namespace
