// The runner executable on code in the forms a compiler writes for loops and
// script calls: a loop tested at the top against an int32 constant, pushi
// constants in variable arithmetic (the remainder by a small constant
// included), and a script reading its argument through argument0 in the
// built-in scope. The number forms of those instructions and the general
// ones must print the same sum. And constants stored into a struct's members
// as a compiler writes them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/game_builder.h"
#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"
#include "vm/builtin_variables.h"
#include "vm/bytecode.h"
#include "vm/variable_access.h"

namespace {

std::string Ref(int32_t instance, int32_t id) {
    return std::to_string(static_cast<uint32_t>(id) | VMREF_NO_INDEX | VMREF_INSTANCE_IN_WORD) +
           " lo=" + std::to_string(instance & 0xFFFF);
}

TEST(ScriptFormsProcess, ALoopOfImmediatesAndArgumentReadsPrintsItsSum) {
    // The registry's indices are fixed; the runner registers the same table.
    Variable_BuiltIn_Init();
    const int32_t argument0 = Variable_BuiltIn_Find("argument0");
    Variable_BuiltIn_Free();
    ASSERT_GE(argument0, 0);
    const std::string arg0 = "push.v " + Ref(VM_INSTANCE_BUILTIN, argument0) + "\n";
    const std::string s = Ref(VM_INSTANCE_LOCAL, 0), i = Ref(VM_INSTANCE_LOCAL, 1);

    GameBuilder game;
    // scr_scale(n) = argument0 * 3 - 1
    game.AddCode("scr_scale_code", RunnerProcess_Words(arg0 + "pushi 3\nmul.i.v\npushi 1\nsub.i.v\nret.v")).arguments = 1;
    game.scripts.push_back({"scr_scale", "scr_scale_code"});
    // s = 0; for (i = 0; i < 1000; i++) s += scr_scale(i mod 7); show_debug_message(s)
    const std::string loop =
        "pushi 0\npop.v.i 0 " + s + "\npushi 0\npop.v.i 0 " + i +
        "\ntop:\npush.v " + i + "\npush.i 1000\ncmp.i.v lt\nbf end\n"
        "push.v " + s + "\npush.v " + i + "\npushi 7\nmod.i.v\ncall.i 0 1\nadd.v.v\npop.v.v 0 " + s +
        "\npush.v " + i + "\npushi 1\nadd.i.v\npop.v.v 0 " + i + "\nb top\nend:\npush.v " + s +
        "\ncall.i 0 1\npopnull.v\nexit";
    // The calls' operands name entries of the game's function list, in order.
    std::vector<GameBuilder::Word> init = RunnerProcess_Words(loop);
    const char* callees[] = {"scr_scale", "show_debug_message"};
    size_t called = 0;
    for (size_t k = 0; k + 1 < init.size() && called < 2; ++k) {
        if (init[k].kind != GameBuilder::Word::kRaw || init[k].value != 0x59020001) continue;
        init[k + 1] = GameBuilder::Call(callees[called++]);
    }
    ASSERT_EQ(called, 2u);
    game.AddCode("wfl_GlobalScript_init", std::move(init)).locals = 2;
    game.globalInit.push_back("wfl_GlobalScript_init");

    const std::string path = Test_MakeTempDir("script_forms") + "/forms.ios";
    ASSERT_TRUE(game.WriteFiles(path));
    // The sum of 3 (i mod 7) - 1 over i < 1000: 3 * 2997 - 1000.
    RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(path) + " -frames 1");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(run.Has("\n7991\n") || run.output.rfind("7991\n", 0) == 0) << run.output;
}

// st = {a: 0, b: 0, c: 0, d: "text"}; st.a = 7 (pushi, pop.v.i with the -9 in
// the word); st.b = 2.5 (push.d, pop.v.d under a pushed -9); with (st) c = 3;
// st.d = 5 over the text; each stored twice, then the sum and d printed.
TEST(ScriptFormsProcess, ConstantsStoredIntoAStructsMembersInEveryForm) {
    const Expr st = Global("st");
    // Each call makes a with-block of its own labels.
    const auto stores = [&] {
        return "pushi 7\n" + st.code + "pop.v.i -9 var:a:0xA0000000\n" + "push.d 2.5\n" + st.code +
               "pushi -9\npop.v.d 0 var:b:0x80000000\n" + With(st, "pushi 3\npop.v.i -1 var:c:0xA0000000\n") +
               "pushi 5\n" + st.code + "pop.v.i -9 var:d:0xA0000000\n";
    };
    const auto member = [&](const char* name) { return st.code + "push.v var:" + name + ":0xA0000000 lo=-9\n"; };
    const Expr sum{member("a") + member("b") + "add.v.v\n" + member("c") + "add.v.v\n"};
    const std::string init =
        SetGlobal("st", Call("@@NewObject@@", {Str("a"), Num(0), Str("b"), Num(0), Str("c"), Num(0), Str("d"), Str("text")})) +
        stores() + stores() + Print(sum) + Print({member("d")}) + "exit\n";
    const std::string description = "header name=\"Constants\" speed=60 rooms=0\n" +
                                    Script_Code("code wfl_GlobalScript_init", init) +
                                    "global_init wfl_GlobalScript_init\n";
    const std::string game =
        RunnerProcess_WriteDescribedGame(Test_MakeTempDir("member_constants"), "constants", description);
    ASSERT_FALSE(game.empty());
    const RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 1");
    EXPECT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {"12.50", "5"});
}

}  // namespace
