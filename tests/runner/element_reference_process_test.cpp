// A write with two indexes whose second index calls code that moves the
// first array's elements (global.A[1][f()] = v): the reference taken for the
// first index outlives the move, and the store lands in the element as it
// stands after the call (ASan: no use after free).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/garbage_games.h"
#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

// [[0], [1], ... [7]]: eight one-element arrays, in a block of their own.
Expr Rows() {
    std::vector<Expr> rows;
    for (int i = 0; i < 8; ++i) rows.push_back(Call("@@NewWFLArray@@", {Num(i)}));
    return Call("@@NewWFLArray@@", rows);
}

// global.A[first][script()] = value, as the write chain compiles: the
// reference to A[first] is taken before the script runs.
std::string WriteThroughCall(int first, const std::string& script, double value) {
    return Num(value).code + "pushi " + std::to_string(first) + "\npush.v var:A:0xB0000000 lo=-5\n" +
           "call.i call:" + script + " 0\nconv.v.i\nbreak -1\nbreak -3\n";
}

std::string ScriptOf(const std::string& name, const std::string& body) {
    return Script_Code("code wfl_Script_" + name, body + "ret.v\n") + "script " + name + " wfl_Script_" + name + "\n";
}

Expr AsText(const Expr& e) { return Call("string", {e}); }
Expr ElementOf(const Expr& array, int i) { return Call("array_get", {array, Num(i)}); }

std::string TwoIndexGame(const std::string& name, const std::string& options, const std::string& scripts,
                 const std::string& room) {
    return "header name=\"" + name + "\" rooms=0\n" + options +
           "variables globals=2 instances=0 max_locals=0\nvariable A\nvariable B\n" + scripts +
           Script_Code("code rm_code", "pushi 1\nbreak -5\n" + room + Drop(Call("game_end")) + "exit.i\n") +
           "room rm width=64 height=64 code=rm_code\n";
}

TEST(ElementReferenceProcess, AStoreThroughAReferenceLandsWhereItsElementStandsAfterTheIndexCall) {
    // The cut moves the elements into the array's own block and frees the
    // heap block; 100 pushes move them to a larger block; a dropped array
    // is collected while only the reference holds it.
    const std::string moves =
        ScriptOf("scr_shrink",
                 Drop(Call("array_resize", {Global("A"), Num(1)})) + Drop(Call("gc_collect")) + Num(0).code) +
        ScriptOf("scr_grow",
                 GarbageGame_RepeatOnStack("pushes", 100, Drop(Call("array_push", {Global("A"), Num(5)}))) +
                     Num(1).code) +
        ScriptOf("scr_drop", SetGlobal("A", Num(0)) + Drop(Call("gc_collect")) + Num(0).code);
    const std::string plain =
        SetGlobal("A", Rows()) + WriteThroughCall(1, "scr_shrink", 77) + Print(AsText(Global("A"))) +  //
        SetGlobal("A", Rows()) + WriteThroughCall(1, "scr_grow", 78) +
        Print(Call("array_length", {Global("A")})) + Print(AsText(ElementOf(Global("A"), 1))) +  //
        SetGlobal("A", Rows()) + WriteThroughCall(1, "scr_drop", 79) + Print(AsText(Global("A")));
    // With copy-on-write on, the call (another scope) writes A[0][0] after
    // keeping A in B: A takes a copy of its own; the store goes into the array
    // the reference was taken from, B's.
    const std::string split = ScriptOf("scr_split", "pushi 2\nbreak -5\n" + SetGlobal("B", Global("A")) +
                                                      Num(5).code + "pushi 0\npush.v var:A:0xB0000000 lo=-5\n"
                                                      "pushi 0\nbreak -1\nbreak -3\n" +
                                                      Drop(Call("gc_collect")) + Num(0).code);
    const std::string copied = SetGlobal("A", Rows()) + WriteThroughCall(1, "scr_split", 77) +
                               Print(AsText(ElementOf(Global("A"), 0))) + Print(AsText(ElementOf(Global("A"), 1))) +
                               Print(AsText(ElementOf(Global("B"), 1)));
    const std::string dir = Test_MakeTempDir("element_reference_process");
    const std::string games[] = {
        RunnerProcess_WriteDescribedGame(dir, "moves", TwoIndexGame("Moves", "", moves, plain)),
        RunnerProcess_WriteDescribedGame(dir, "copies",
                                         TwoIndexGame("Copies", "options flags=536870912\n", split, copied))};
    std::vector<std::string> runs;
    for (const std::string& game : games) {
        ASSERT_FALSE(game.empty());
        runs.push_back(RunnerProcess_GameArg(game) + " -frames 3");
    }
    const std::vector<RunnerProcessResult> results = RunnerProcess_RunAll(runs);
    for (const RunnerProcessResult& run : results) {
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_FALSE(run.Has("Sanitizer")) << run.output;
        EXPECT_FALSE(run.Has("ERROR")) << run.output;
    }
    RunnerProcess_ExpectLines(results[0], {"[ [ 0 ],[ 77 ] ]", "108", "[ 1,78 ]", "0"});
    RunnerProcess_ExpectLines(results[1], {"[ 5 ]", "[ 1 ]", "[ 77 ]"});
}

}  // namespace
