// The runner with WF_GC_STOP_TRACE set prints the game thread's collector
// stops with their cause; without it, none.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/runner_process.h"
#include "support/test_env.h"

namespace {

// Every Step makes and drops a few structs; the third frame asks for a
// collection, which the next frame step runs in full.
const char* kGame =
    "header name=\"Stops\" rooms=0\n"
    "code step_code\n"
    "asm call.i call:@@NewObject@@ 0\nasm popnull.v\n"
    "asm call.i call:@@NewObject@@ 0\nasm popnull.v\n"
    "asm call.i call:gc_collect 0\nasm popnull.v\n"
    "asm exit.i\n"
    "object obj\n"
    "event obj step 0 step_code\n"
    "room rm\n"
    "instance rm obj 0 0 100001\n";

TEST(GCStopTraceProcess, TheEnvironmentVariableTurnsTheTraceOn) {
    const std::string dir = Test_MakeTempDir("gc_stop_trace");
    const std::string game = RunnerProcess_WriteDescribedGame(dir, "stops", kGame);
    ASSERT_FALSE(game.empty());
    const std::string arguments = RunnerProcess_GameArg(game) + " -frames 4";

    RunnerProcessResult quiet = RunnerProcess_Run(arguments);
    EXPECT_EQ(quiet.status, 0) << quiet.output;
    EXPECT_FALSE(quiet.Has("GC stop: ")) << quiet.output;

    setenv("WF_GC_STOP_TRACE", "0", 1);
    RunnerProcessResult traced = RunnerProcess_Run(arguments);
    unsetenv("WF_GC_STOP_TRACE");
    EXPECT_EQ(traced.status, 0) << traced.output;
    EXPECT_TRUE(traced.Has("GC stop: ")) << traced.output;
    EXPECT_TRUE(traced.Has(", full collection, generation ")) << traced.output;
    EXPECT_TRUE(traced.Has(" units (")) << traced.output;
}

}  // namespace
