// The rasteriser's thread count the runner sets for the game its command line
// names, as the game itself reads it from the environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/runner_process.h"
#include "support/test_env.h"

namespace {

// A game of the given window size that prints "threads <LP_NUM_THREADS>".
std::string ThreadsGame(const std::string& folder, const std::string& name, int width, int height) {
    const std::string description = "header name=\"Threads\" id=9 width=" + std::to_string(width) +
                                    " height=" + std::to_string(height) +
                                    " speed=60 rooms=0\n"
                                    "code wfl_GlobalScript_init\n"
                                    "asm push.s str:\"threads \"\nasm conv.s.v\n"
                                    "asm push.s str:\"LP_NUM_THREADS\"\nasm conv.s.v\n"
                                    "asm call.i call:environment_get_variable 1\n"
                                    "asm add.v.v\n"
                                    "asm call.i call:show_debug_message 1\nasm popnull.v\n"
                                    "asm exit.i\n"
                                    "global_init wfl_GlobalScript_init\n";
    return RunnerProcess_WriteDescribedGame(folder, name, description);
}

TEST(RasteriserThreadsProcess, TheGameOfTheCommandLineChoosesUnlessTheUserHasChosen) {
#if defined(__SANITIZE_THREAD__)
    // Two rasteriser threads would synchronise inside uninstrumented code.
    GTEST_SKIP() << "the runs with rasteriser threads are not watched by the thread sanitizer";
#endif
    const std::string folder = Test_MakeTempDir("threads_process");
    const std::string small = ThreadsGame(folder, "small", 320, 240);
    const std::string large = ThreadsGame(folder, "large", 1280, 720);
    ASSERT_FALSE(small.empty() || large.empty());
    unsetenv("LP_NUM_THREADS");
    const struct {
        std::string arguments;
        const char* want;
    } cases[] = {
        {RunnerProcess_GameArg(small), "threads 0"},
        {RunnerProcess_GameArg(large), "threads 2"},
        // The last "-game" is the one played, whatever came before it.
        {RunnerProcess_GameArg(large) + " -frames 1 " + RunnerProcess_GameArg(small), "threads 0"},
        {RunnerProcess_GameArg(small) + " -nowindow " + RunnerProcess_GameArg(large), "threads 2"},
    };
    std::vector<std::string> runs;
    for (const auto& c : cases) runs.push_back(c.arguments + " -frames 1");
    const std::vector<RunnerProcessResult> results = RunnerProcess_RunAll(runs);
    for (size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].status, 0) << runs[i] << "\n" << results[i].output;
        EXPECT_TRUE(results[i].Has(cases[i].want)) << runs[i] << "\n" << results[i].output;
    }
    // A count the user set is kept.
    setenv("LP_NUM_THREADS", "1", 1);
    const RunnerProcessResult chosen = RunnerProcess_Run(RunnerProcess_GameArg(small) + " -frames 1");
    EXPECT_EQ(chosen.status, 0) << chosen.output;
    EXPECT_TRUE(chosen.Has("threads 1")) << chosen.output;
}

}  // namespace
