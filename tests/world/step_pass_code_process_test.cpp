// The runner playing Step passes whose events are code: an object's own
// event, a parent's event run for a child, event_inherited from a child's
// event, objects taking turns in one pass and each instance's own self,
// over two frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

std::string StepPassCode(const std::string& name, const std::string& body) {
    return Script_Code("code " + name, body + "exit\n");
}
// An event of `object` running code `name` (made from body).
std::string StepPassEvent(const std::string& object, const std::string& type, const std::string& name,
                  const std::string& body) {
    return StepPassCode(name, body) + "event " + object + " " + type + " 0 " + name + "\n";
}

Expr StepPassAdd(const Expr& a, const Expr& b) { return {a.code + b.code + "add.v.v\n"}; }

class StepPassCodeProcess : public ::testing::Test {
protected:
    void SetUp() override { m_dir = Test_MakeTempDir("step_pass_code"); }
    std::string m_dir;
};

TEST_F(StepPassCodeProcess, EveryWayAStepRunsSeesItsOwnInstance) {
    // obj_p prints its self's x; obj_c inherits that Step; obj_d prints, runs
    // the parent's with event_inherited, then prints again.
    std::string d = "header rooms=0\nobject obj_p\nobject obj_c parent=obj_p\nobject obj_d parent=obj_p\nroom rm\n";
    const Expr x = Call("string", {SelfVar("x")});
    d += StepPassEvent("obj_p", "step", "p_step", Print(StepPassAdd(Str("p "), x)));
    d += StepPassEvent("obj_d", "step", "d_step",
                       Print(StepPassAdd(Str("d "), x)) + Drop(Call("event_inherited")) +
                           Print(StepPassAdd(Str("d after "), x)));
    int n = 0;
    for (const char* object : {"obj_p", "obj_c", "obj_p", "obj_d", "obj_c", "obj_d"}) {
        ++n;
        d += std::string("instance rm ") + object + " " + std::to_string(n) + " 0 " + std::to_string(100000 + n) + "\n";
    }

    const std::string path = RunnerProcess_WriteDescribedGame(m_dir, "step_pass_code", d);
    RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(path) + " -frames 2");
    ASSERT_EQ(run.status, 0) << run.output;
    // Instances at x 1..6 in room order: p 1, c 2, p 3, d 4, c 5, d 6. The pass
    // goes object by object, each object's instances in the order made.
    const std::vector<std::string> frame = {"p 1", "p 3", "p 2",       "p 5", "d 4",
                                            "p 4", "d after 4", "d 6", "p 6", "d after 6"};
    std::vector<std::string> both = frame;
    both.insert(both.end(), frame.begin(), frame.end());
    RunnerProcess_ExpectLines(run, both);
}

}  // namespace
