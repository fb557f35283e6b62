// Games that end while their ds containers hold what the collector owns: a
// list, map, grid, stack, queue and priority each keep an array, a struct, a
// method value and a struct with a "dispose" method (and a global struct with
// one keeps a list of its own), then game_end. The runner executable must end
// them cleanly (the sanitizer build reports any read of what the teardown's
// collection freed), the containers' structs disposed once the containers went
// and the global one while they were still there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

Expr Script(const std::string& name) { return {"push.i call:" + name + "\nconv.i.v\n"}; }
Expr MethodOf(const std::string& name) { return Call("method", {Builtin("undefined"), Script(name)}); }

// The four values one container keeps, each an argument list for `put`.
std::vector<Expr> HeldValues() {
    return {Call("array_create", {Num(3), Num(1)}), Call("@@NewObject@@", {Str("n"), Num(1)}), MethodOf("scr_noop"),
            Call("@@NewObject@@", {Str("dispose"), MethodOf("scr_disposed")})};
}

struct ContainerCase {
    const char* kind;
    Expr create;
    // The call that stores the value (given the container in global "c" and the slot's number).
    std::string (*put)(const Expr& value, int slot);
};

std::string ListPut(const Expr& v, int) { return Drop(Call("ds_list_add", {Global("c"), v})); }
std::string MapPut(const Expr& v, int slot) { return Drop(Call("ds_map_add", {Global("c"), Num(slot), v})); }
std::string GridPut(const Expr& v, int slot) { return Drop(Call("ds_grid_set", {Global("c"), Num(slot), Num(0), v})); }
std::string StackPut(const Expr& v, int) { return Drop(Call("ds_stack_push", {Global("c"), v})); }
std::string QueuePut(const Expr& v, int) { return Drop(Call("ds_queue_enqueue", {Global("c"), v})); }
std::string PriorityPut(const Expr& v, int slot) { return Drop(Call("ds_priority_add", {Global("c"), v, Num(slot)})); }

TEST(DsTeardownProcess, GamesEndWhileEveryContainerKindHoldsCollectedValues) {
    const std::vector<ContainerCase> cases = {
        {"list", Call("ds_list_create"), ListPut},
        {"map", Call("ds_map_create"), MapPut},
        {"grid", Call("ds_grid_create", {Num(4), Num(1)}), GridPut},
        {"stack", Call("ds_stack_create"), StackPut},
        {"queue", Call("ds_queue_create"), QueuePut},
        {"priority", Call("ds_priority_create"), PriorityPut},
    };
    const std::string dir = Test_MakeTempDir("ds_teardown_process");
    std::vector<std::string> runs;
    for (const ContainerCase& c : cases) {
        std::string room = SetGlobal("c", c.create);
        const std::vector<Expr> values = HeldValues();
        for (size_t i = 0; i < values.size(); ++i) room += c.put(values[i], static_cast<int>(i));
        // A global struct whose dispose method empties a list it keeps: it
        // goes while the containers are still there.
        room += SetGlobal("keeper", Call("@@NewObject@@", {Str("list"), Call("ds_list_create"), Str("dispose"),
                                                           MethodOf("scr_keeper_gone")}));
        room += Print(Str("ending")) + Drop(Call("game_end"));
        const std::string description =
            "header name=\"DsTeardown\" rooms=0\n" +
            Script_Code("code wfl_Script_scr_noop", "exit.i\n") + "script scr_noop wfl_Script_scr_noop\n" +
            Script_Code("code wfl_Script_scr_disposed", Print(Str(std::string(c.kind) + " value disposed")) + "exit.i\n") +
            "script scr_disposed wfl_Script_scr_disposed\n" +
            Script_Code("code wfl_Script_scr_keeper_gone",
                        Drop(Call("ds_list_destroy", {SelfVar("list")})) +
                            Print(Str("keeper disposed")) + "exit.i\n") +
            "script scr_keeper_gone wfl_Script_scr_keeper_gone\n" +
            Script_Code("code rm_code", room + "exit.i\n") + "room rm width=64 height=64 code=rm_code\n";
        const std::string game = RunnerProcess_WriteDescribedGame(dir, c.kind, description);
        ASSERT_FALSE(game.empty()) << c.kind;
        runs.push_back(RunnerProcess_GameArg(game) + " -frames 3");
    }
    const std::vector<RunnerProcessResult> results = RunnerProcess_RunAll(runs);
    for (size_t i = 0; i < cases.size(); ++i) {
        const RunnerProcessResult& run = results[i];
        EXPECT_EQ(run.status, 0) << cases[i].kind << "\n" << run.output;
        EXPECT_FALSE(run.Has("AddressSanitizer")) << cases[i].kind << "\n" << run.output;
        RunnerProcess_ExpectLines(run, {"ending", "keeper disposed", std::string(cases[i].kind) + " value disposed"});
    }
}

}  // namespace
