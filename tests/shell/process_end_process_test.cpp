// The end of the runner while its workers run (the audio output mixing on a
// thread of its own above all): whichever way the process ends, no worker
// reads what the end frees, and the run ends with its own status and
// message rather than a signal or a sanitizer's report.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

// The global initialisation catches 2,000,000 integer divisions by zero,
// keeping the last exception each time. Nothing is collected before the
// first frame, so memory runs out inside the loop, where the report and the
// teardown after it find little or none.
std::string CatchingGame() {
    const std::string loop = SetGlobal("i", Num(0)) + "again:\n" +
                             Drop(Call("@@try_hook@@", {{"pushi @catch\nconv.i.v\n"}, {"pushi -1\nconv.i.v\n"}})) +
                             "pushi 1\npushi 0\ndiv.i.i\npopnull.i\n" + Drop(Call("@@try_unhook@@")) +
                             "b next\ncatch:\n" + Drop(Call("@@try_unhook@@")) + Drop(Call("@@finish_catch@@")) +
                             "pop.v.v -5 var:e:0xA0000000\nnext:\n" +
                             SetGlobal("i", {Global("i").code + Num(1).code + "add.v.v\n"}) + Global("i").code +
                             Num(2000000).code + "cmp.v.v lt\nbt again\n" + Print(Str("not reached"));
    return "header name=\"Catching\"\nvariables globals=2 instances=0 max_locals=0\nvariable i\nvariable e\n" +
           Script_Code("code init", loop + "exit\n") + "global_init init\n";
}

// The global initialisation nests arrays in a global until making one
// fails and catches that error, `catches` times, printing "caught" each
// time, and keeps the memory. After one the game runs to its frame limit
// and ends as usual, and its teardown runs out; the second comes when the
// memory held back for reports is gone, so that even its report finds none.
// (Where the catch itself finds no memory the error ends the game
// unhandled instead.)
std::string FillingGame(int catches) {
    const std::string loop =
        SetGlobal("a", Num(0)) + SetGlobal("caught", Num(0)) + "again:\n" +
        Drop(Call("@@try_hook@@", {{"pushi @catch\nconv.i.v\n"}, {"pushi -1\nconv.i.v\n"}})) +
        SetGlobal("a", Call("array_create", {Num(64), Global("a")})) + Drop(Call("@@try_unhook@@")) + "b next\ncatch:\n" +
        Drop(Call("@@try_unhook@@")) + Drop(Call("@@finish_catch@@")) + "popnull.v\n" +
        SetGlobal("caught", {Global("caught").code + Num(1).code + "add.v.v\n"}) + Print(Str("caught")) + "next:\n" +
        Global("caught").code + Num(catches).code + "cmp.v.v lt\nbt again\n";
    return "header name=\"Filling\"\nvariables globals=2 instances=0 max_locals=0\nvariable a\nvariable caught\n" +
           Script_Code("code init", loop + "exit\n") + "global_init init\n";
}

// The global initialisation nests arrays in a global until memory runs out,
// with no try: wherever that comes, the error ends the game.
std::string HoardingGame() {
    const std::string loop = SetGlobal("a", Num(0)) + "again:\n" +
                             SetGlobal("a", Call("array_create", {Num(64), Global("a")})) + "b again\n";
    return "header name=\"Hoarding\"\nvariables globals=1 instances=0 max_locals=0\nvariable a\n" +
           Script_Code("code init", loop + "exit\n") + "global_init init\n";
}

TEST(ProcessEndProcess, RunningOutOfMemoryEndsEveryRunWithItsReportWhileTheAudioPlays) {
    // The memory manager's own limit stands for an address-space limit
    // (ulimit -v), in which no sanitizer's shadow memory would fit. An
    // unhandled error or a normal end followed by a teardown that runs out
    // again, or the last resort when even the report of a failed allocation
    // finds no memory, end the process while the output device mixes on its
    // thread (the null device's and SDL's): a mixing pass that read the bus
    // graph after the end had freed it ended most such runs with SIGSEGV (a
    // use after free here). Many runs, a few at a time as the suite runs,
    // each end with status 1.
    const std::string dir = Test_MakeTempDir("process_end");
    const std::string games[] = {RunnerProcess_WriteDescribedGame(dir, "catching", CatchingGame()),
                                 RunnerProcess_WriteDescribedGame(dir, "filling", FillingGame(1)),
                                 RunnerProcess_WriteDescribedGame(dir, "overfilling", FillingGame(2))};
    for (const std::string& game : games) ASSERT_FALSE(game.empty());
    Test_ScopedEnv cap("WF_MEMORY_LIMIT_MB", "64");
    // Every such end removes the game's temporary folder (the runs share one
    // parent, found empty after them all).
    const std::string temp = Test_MakeTempDir("process_end_temp");
    Test_ScopedEnv tempFolder("TMPDIR", temp.c_str());
    std::vector<std::string> runs;
    for (int i = 0; i < 18; ++i)
        runs.push_back(RunnerProcess_GameArg(games[i % 3]) + " -frames 2" + (i % 2 ? " -audiodevice null" : ""));
    const std::vector<RunnerProcessResult> results = RunnerProcess_RunAll(runs, true);
    for (size_t i = 0; i < results.size(); ++i) {
        const RunnerProcessResult& run = results[i];
        const std::string tail = run.output.substr(run.output.size() > 3000 ? run.output.size() - 3000 : 0);
        EXPECT_EQ(run.status, 1) << "run " << i << "\n" << tail;
        EXPECT_TRUE(run.Has("Memory allocation failed")) << "run " << i << "\n" << tail;
        EXPECT_FALSE(run.Has("not reached")) << "run " << i << "\n" << tail;
        EXPECT_FALSE(run.Has("Sanitizer")) << "run " << i << "\n" << tail;
        EXPECT_FALSE(run.Has("terminate called")) << "run " << i << "\n" << tail;
    }
    EXPECT_TRUE(std::filesystem::is_empty(temp));
}

// Memory that runs out from the first block of the process on: up to 8 MiB
// the reserve held back for the report fills the limit, so the first block
// is refused (the start's first path, where the start died by an uncaught
// exception); from 9 MiB on memory runs out at later points of the start,
// after the temporary folder is made (which such an end left behind), inside
// the GL driver while it compiles its first shaders (where the refusal
// unwound through the driver and the end crashed in its teardown), or else
// in the game, which takes all it can. Every run ends with the report and
// status 1, with no sanitizer report and no temporary folder left.
TEST(ProcessEndProcess, MemoryRunningOutDuringTheStartEndsWithTheReport) {
    const std::string dir = Test_MakeTempDir("process_end_start");
    const std::string game = RunnerProcess_WriteDescribedGame(dir, "hoarding", HoardingGame());
    ASSERT_FALSE(game.empty());
    // An empty shader cache for each run: the driver compiles its shaders in the run.
    RunnerProcess_ExpectOutOfMemoryEndsAtLimits(game, "-frames 2", {1, 2, 4, 8, 9, 10, 11, 12, 14}, [] {
        return "XDG_CACHE_HOME='" + Test_MakeTempDir("process_end_start_cache") + "'";
    });
}

}  // namespace
