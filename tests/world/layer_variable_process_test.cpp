// The `layer` variable through the runner: an instance reads the id of the
// layer it sits on, moves to another layer by setting it (and reads that
// layer's id), and reads -1 once it is on no layer.
#include <gtest/gtest.h>

#include <string>

#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

TEST(LayerVariableProcess, AnInstanceReadsAndChangesItsLayer) {
    const std::string dir = Test_MakeTempDir("layer_variable_process");
    auto setLayer = [](double id) { return Num(id).code + "pop.v.v -1 var:layer:0xA0000000\n"; };
    const std::string step = Print(SelfVar("layer")) + setLayer(11) + Print(SelfVar("layer")) + setLayer(99) + Print(SelfVar("layer")) +
                             Drop(Call("game_end")) + "exit.i\n";
    const std::string description = "header name=\"LayerVar\" rooms=0\n" + Script_Code("code step_code", step) +
                                     "object obj\n"
                                     "event obj step 0 step_code\n"
                                     "room rm\n"
                                     "instance rm obj 0 0 100001\n"
                                     "layer rm A 10 0 instances=100001\n"
                                     "layer rm B 11 100\n";
    const std::string game = RunnerProcess_WriteDescribedGame(dir, "layer_variable", description);
    const RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 3");
    EXPECT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {"10", "11", "-1"});
}

}  // namespace
