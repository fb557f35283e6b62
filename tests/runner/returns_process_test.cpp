// The runner executable on scripts whose code returns raw stack entries
// (double, int32, int64, bool, string): each is accepted at load and reaches
// its caller as a variable of its own type, whether the script was called
// from script code or from native code (script_execute). And a script run
// from native code whose caught error left error_last a string without
// text: the error text that names the script is still made.
#include <gtest/gtest.h>

#include <string>

#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

Expr JoinedText(const Expr& left, const Expr& right) { return {left.code + right.code + "add.v.v\n"}; }

struct RawReturn {
    const char* script;
    const char* push;  // the value pushed as a raw entry
    const char* type;  // the type letter of the return
};
const RawReturn kReturns[] = {
    {"scr_double", "push.d 2.5", "d"},
    {"scr_int32", "pushi -7", "i"},
    {"scr_int64", "push.l 1234567890123", "l"},
    {"scr_bool", "push.b 1", "b"},
    {"scr_string", "push.s str:\"returned text\"", "s"},
};

TEST(ReturnsProcess, EachRawTypeReachesTheCallerAsAVariableOfItsOwnType) {
    std::string description = "header name=\"Returns\" speed=60 rooms=0\n";
    std::string init;
    for (size_t k = 0; k < std::size(kReturns); ++k) {
        const RawReturn& r = kReturns[k];
        description += Script_Code("code " + std::string(r.script) + "_code",
                                   std::string(r.push) + "\nret." + r.type + "\n") +
                       "script " + r.script + " " + r.script + "_code\n";
        // A call from script code (a script frame), then from native code
        // (an execution of its own, whose result the native caller takes).
        init += Print(Call("typeof", {Call(r.script)})) + Print(Call(r.script));
        init += Print(Call("typeof", {Call("script_execute", {Num(100000.0 + double(k))})}));
    }
    description += Script_Code("code wfl_GlobalScript_init", init + "exit\n") + "global_init wfl_GlobalScript_init\n";
    const std::string game = RunnerProcess_WriteDescribedGame(Test_MakeTempDir("raw_returns"), "returns", description);
    ASSERT_FALSE(game.empty());
    const RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 1");
    EXPECT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {"number", "2.50", "number",             //
                                    "int32", "-7", "int32",                 //
                                    "int64", "1234567890123", "int64",      //
                                    "bool", "1", "bool",                    //
                                    "string", "returned text", "string"});
}

// try { global never_set } catch { error_last = json_encode(-1) }: the
// caught error is noted, and json_encode of no map gives a string without
// text, which the error text built when script_execute returns must survive.
TEST(ReturnsProcess, AnErrorTextWithoutTextStillNamesTheScript) {
    const std::string body = Drop(Call("@@try_hook@@", {{"pushi @caught\nconv.i.v\n"}, {"pushi -1\nconv.i.v\n"}})) +
                             Drop(Global("never_set")) + Drop(Call("@@try_unhook@@")) + "b done\ncaught:\n" +
                             Drop(Call("@@try_unhook@@")) + Drop(Call("@@finish_catch@@")) + "popnull.v\n" +
                             Call("json_encode", {Num(-1)}).code + "pop.v.v -6 var:error_last:0xA0000000\ndone:\n";
    const std::string description =
        "header name=\"ErrorText\" speed=60 rooms=0\n" + Script_Code("code scr_fail_code", body + "exit\n") +
        "script scr_fail scr_fail_code\n" +
        Script_Code("code wfl_GlobalScript_init",
                    Drop(Call("script_execute", {Num(100000)})) + Print(JoinedText(Str("["), Builtin("error_last"))) +
                        Print(Str("went on")) + "exit\n") +
        "global_init wfl_GlobalScript_init\n";
    const std::string game = RunnerProcess_WriteDescribedGame(Test_MakeTempDir("error_text"), "error_text", description);
    ASSERT_FALSE(game.empty());
    const RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 1");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(run.Has("[In script scr_fail:\n\nwent on\n")) << run.output;
}

}  // namespace
