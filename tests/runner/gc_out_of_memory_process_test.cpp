// Memory running out while the collector thread frees: whichever thread
// meets the refused block, the game ends the way the main thread's own
// failure ends it, never by an exception leaving the thread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/garbage_games.h"
#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

// An instance makes 5,000 dead {a: [1, 2]} a frame and keeps a 20 KB string
// a frame for ever: memory runs out under any limit, while the collector
// thread frees the structs of the frames before (copy-on-write on: the
// arrays' releases wait for the main thread).
std::string HoldingGame() {
    const Expr literal = Call("@@NewObject@@", {Str("a"), Call("@@NewWFLArray@@", {Num(1), Num(2)})});
    const std::string step =
        GarbageGame_RepeatOnStack("rounds", 5000, literal.code + "pop.v.v -1 var:v:0xA0000000\n") +
        Drop(Call("array_push", {Global("kept"), Call("string_repeat", {Str("ab"), Num(10000)})}));
    return "header name=\"Holding\" rooms=0 speed=60\noptions flags=536870912\n"
           "variables globals=1 instances=1 max_locals=0\nvariable kept\n" +
           Script_Code("code init", SetGlobal("kept", Call("@@NewWFLArray@@", {Num(0)})) + "exit\n") +
           "global_init init\n" + Script_Code("code step_code", step + "exit\n") +
           "object obj\nevent obj step 0 step_code\nroom rm speed=60\ninstance rm obj 0 0 100001\n";
}

TEST(GCOutOfMemoryProcess, MemoryRunningOutWhileTheCollectorThreadFreesEndsWithTheReport) {
    const std::string dir = Test_MakeTempDir("gc_out_of_memory");
    const std::string game = RunnerProcess_WriteDescribedGame(dir, "holding", HoldingGame());
    ASSERT_FALSE(game.empty());
    RunnerProcess_ExpectOutOfMemoryEndsAtLimits(game, "-frames 20000", {20, 22, 24, 26, 28, 30});
}

}  // namespace
