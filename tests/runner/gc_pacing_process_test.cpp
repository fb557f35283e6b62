// A game that makes almost nothing still has what it drops collected: its
// automatic cycles start on time when the allocation never calls for one.
#include <gtest/gtest.h>

#include <string>

#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

// `body` when the frame count held in global n equals `frame`.
std::string AtFrame(int frame, const std::string& body) {
    const std::string skip = "not_" + std::to_string(frame);
    return Global("n").code + Num(frame).code + "cmp.v.v eq\nbf " + skip + "\n" + body + skip + ":\n";
}

TEST(GCPacingProcess, AStructDroppedByAQuietGameIsCollectedWithoutGcCollect) {
    // The first frames' cycle is over by frame 10, where the game makes one
    // struct and drops it at once, watching it through a weak reference;
    // nothing else is made and nothing asks for a collection. A second of
    // the clock later (however many frames that is) it looks again and ends.
    const Expr elapsed = {Call("get_timer").code + Global("t0").code + "sub.v.v\n"};
    const std::string step =
        SetGlobal("n", {Global("n").code + Num(1).code + "add.v.v\n"}) +
        AtFrame(10, SetGlobal("w", Call("weak_ref_create", {Call("@@NewObject@@")})) +
                        SetGlobal("t0", Call("get_timer")) + Print(Call("weak_ref_alive", {Global("w")}))) +
        Global("n").code + Num(10).code + "cmp.v.v gt\nbf running\n" + elapsed.code + Num(1000000).code +
        "cmp.v.v gt\nbf running\n" + Print(Call("weak_ref_alive", {Global("w")})) + Drop(Call("game_end")) +
        "running:\n";
    const std::string game =
        "header name=\"Quiet\" speed=60\n"
        "variables globals=1 instances=1 max_locals=0\nvariable first_global\n" +
        Script_Code("code init", SetGlobal("n", Num(0)) + "exit\n") + "global_init init\n" +
        Script_Code("code step_code", step + "exit\n") +
        "object obj\n"
        "event obj step 0 step_code\n"
        "room rm\n"
        "instance rm obj 0 0 100001\n";
    const std::string dir = Test_MakeTempDir("gc_pacing_process");
    const std::string path = RunnerProcess_WriteDescribedGame(dir, "quiet", game);
    ASSERT_FALSE(path.empty());
    RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(path) + " -frames 100000");
    EXPECT_EQ(run.status, 0) << run.output;
    // Alive when dropped; gone a second later.
    EXPECT_TRUE(run.Has("1\n0\n")) << run.output;
}

}  // namespace
