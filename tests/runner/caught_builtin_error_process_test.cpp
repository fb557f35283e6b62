// A runtime error that a built-in raises inside a try, played by the runner:
// the call's arguments, the values below them on the stack and the loop
// around the try come out as they should, from the running frame, from a
// script frame it called and from an execution of its own (script_execute),
// and the exception struct holds what a catch reads.
#include <gtest/gtest.h>

#include <string>

#include "support/garbage_games.h"
#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

// array_get(global.arr, index) under a string held on the stack by the
// call it is an argument of.
Expr FailingRead(const Expr& index) {
    return Call("string_concat", {Str("held"), Call("array_get", {Global("arr"), index})});
}

// try { body } catch (e) { global.e = e; show_debug_message(e.message) }.
std::string TryKeepingException(const std::string& body) {
    static int s_label = 0;
    const std::string n = std::to_string(++s_label);
    return Drop(Call("@@try_hook@@", {{"pushi @caught" + n + "\nconv.i.v\n"}, {"pushi -1\nconv.i.v\n"}})) + body +
           Drop(Call("@@try_unhook@@")) + "b tried" + n + "\ncaught" + n + ":\n" + Drop(Call("@@try_unhook@@")) +
           Drop(Call("@@finish_catch@@")) + "pop.v.v -5 var:e:0xA0000000\n" +
           Print(Call("variable_struct_get", {Global("e"), Str("message")})) + "tried" + n + ":\n";
}

Expr Member(const std::string& name) { return Call("variable_struct_get", {Global("e"), Str(name)}); }

TEST(CaughtBuiltinErrorProcess, TheCallsStackAndTheLoopAroundTheTryComeOutWhole) {
    // Three rounds of each: the loop's count stays on the stack below every
    // try (as repeat compiles), and each catch prints the error's message.
    const std::string rounds =
        // A built-in that raises last (a read of a handle that is not open):
        // its error reaches the catch without unwinding it, under a string
        // held by the call it is an argument of.
        GarbageGame_RepeatOnStack(
            "raises_last", 3,
            TryKeepingException(Drop(Call("string_concat", {Str("held"), Call("file_text_read_string", {Num(5)})})))) +
        GarbageGame_RepeatOnStack("same_frame", 3, TryKeepingException(Drop(FailingRead(Num(5))))) +
        // An argument that holds a count (a new string) is released once.
        GarbageGame_RepeatOnStack(
            "string_argument", 3,
            TryKeepingException(Drop(Call("ds_map_keys_to_array", {Num(0), Call("string_repeat", {Str("ab"), Num(3)})})))) +
        GarbageGame_RepeatOnStack("callee", 3, TryKeepingException(Drop(Call("scr_read", {Num(7)})))) +
        GarbageGame_RepeatOnStack("own_execution", 3,
                                  TryKeepingException(Drop(Call("script_execute", {Num(100000), Num(9)}))));
    const std::string init =
        SetGlobal("arr", Call("@@NewWFLArray@@", {Str("first"), Str("second")})) + rounds +
        Print(Member("script")) + Print(Call("typeof", {Member("stacktrace")})) +
        Print(Call("array_length", {Member("stacktrace")})) +
        Print(Call("string_count", {Str("out of range [2]"), Member("longMessage")})) +
        Print(Call("array_length", {Global("arr")})) + Print(Call("array_get", {Global("arr"), Num(1)})) +
        Print(Str("went on"));
    const std::string description =
        "header name=\"CaughtErrors\" speed=60 rooms=0\n"
        "variables globals=1 instances=1 max_locals=0\nvariable first_global\n" +
        // The callee holds a string of its own below the call that fails.
        Script_Code("code scr_read_code", Str("callee's").code +
                                              Drop(Call("string_concat", {Str("x"), FailingRead(Builtin("argument0"))})) +
                                              "popnull.v\n" + Builtin("argument0").code + "ret.v\n") +
        "script scr_read scr_read_code\n" + Script_Code("code wfl_GlobalScript_init", init + "exit\n") +
        "global_init wfl_GlobalScript_init\n";
    const std::string game =
        RunnerProcess_WriteDescribedGame(Test_MakeTempDir("caught_builtin_errors"), "caught", description);
    ASSERT_FALSE(game.empty());
    const RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 1");
    EXPECT_EQ(run.status, 0) << run.output;
    std::vector<std::string> expected(3, "File is not opened for reading.");
    for (int index : {5, 0, 7, 9})
        for (int round = 0; round < 3; ++round)
            expected.push_back(index == 0 ? "expected array got string"
                                          : "array_get :: Index [" + std::to_string(index) + "] out of range [2]");
    for (const char* line : {"scr_read_code", "array", "2", "1", "2", "second", "went on"}) expected.push_back(line);
    RunnerProcess_ExpectLines(run, expected);
}

}  // namespace
