// An instance that leaves the object container (instance_destroy) while a
// struct still holds it keeps what it holds: an old instance that stored a
// young array just before its end still reaches that array through every
// young cycle, whether the instance grew old through gc_collect or through
// the automatic cycles alone. The games read the array every frame while
// thousands of garbage arrays a frame keep the young cycles going; a freed
// array shows as a wrong checksum or an error (release) and as a failed
// verification (the test build checks each sweep against a full mark).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "support/garbage_games.h"
#include "support/runner_process.h"
#include "support/test_env.h"

namespace {

// How the keeper instance grows old before it stores its array.
enum class Ageing { Collect, LiveSetGrowth };

constexpr int kGarbagePerFrame = 3000;
constexpr int kLastFrame = 3000;  // the game gives up (the test fails) if it has not ended by then

// ctrl (object 0) runs the game; keeper (object 1, a few variables) is the
// room's second instance. Until the keeper is old, the game ages it: either
// gc_collect at frames 2 and 4 (generations 0 and 1 move up one each) and
// the destruction at frame 8, or 2,000 structs a frame added to a kept array
// until generation 2 holds 1,000 objects (which, made after the keeper,
// cannot be older than it: promotion moves whole generations). Then, inside
// with (keeper): self.arr = [1..6]; global.s = {inst: self, rd: method(self,
// rd)}; instance_destroy(). Each later frame makes the garbage arrays and
// adds s.rd() (self.arr[5]) and s.inst.arr[0] to the global sum; once four
// cycles have ended since the destruction and 20 frames have read, the game
// prints "checksum S frames F" and ends.
std::string DestroyedHolderGame(Ageing ageing) {
    const Expr self = Call("@@This@@");
    const Expr six = Call("@@NewWFLArray@@", {Num(1), Num(2), Num(3), Num(4), Num(5), Num(6)});
    const Expr method = Call("method", {self, {"push.i call:rd\nconv.i.v\n"}});
    const Expr stats = Call("gc_get_stats");
    const Expr cycles = {stats.code + "pushi -9\npush.v var:gc_frame:0x80000000\n"};
    const std::string destroy =
        With(Num(1), six.code + "pop.v.v -1 var:arr:0xA0000000\n" +
                         SetGlobal("s", Call("@@NewObject@@", {Str("inst"), self, Str("rd"), method})) +
                         Drop(Call("instance_destroy"))) +
        SetGlobal("destroyed", Num(1)) + SetGlobal("c0", cycles);

    std::string age;
    if (ageing == Ageing::Collect) {
        age = GarbageGame_AtFrame(2, Drop(Call("gc_collect"))) + GarbageGame_AtFrame(4, Drop(Call("gc_collect"))) +
              GarbageGame_AtFrame(8, destroy);
    } else {
        const std::string keep = Drop(Call("array_push", {Global("kept"), Call("@@NewObject@@")}));
        const Expr generation2 = Call("array_get", {{stats.code + "pushi -9\npush.v var:num_objects_in_generation:0x80000000\n"}, Num(2)});
        age = IfEqual(Global("destroyed"), Num(0),
                      GarbageGame_RepeatOnStack("keep", 2000, keep) + generation2.code + Num(1000).code +
                          "cmp.v.v ge\nbf young\n" + destroy + "b aged\nyoung:\n") +
              "aged:\n";
    }
    const Expr memberOfS = {Global("s").code + "pushi -9\n"};
    const Expr viaMethod = {Builtin("undefined").code + memberOfS.code + "push.v var:rd:0x80000000\ncall.v 0\n"};
    const Expr viaInstance = Call("array_get", {{memberOfS.code + "push.v var:inst:0x80000000\npushi -9\n"
                                                 "push.v var:arr:0x80000000\n"},
                                                Num(0)});
    const Expr report = Call("string_concat", {Str("checksum "), Call("string", {Global("sum")}), Str(" frames "),
                                               Call("string", {Global("reads")})});
    const std::string read =
        GarbageGame_RepeatOnStack("garbage", kGarbagePerFrame, Drop(Call("@@NewWFLArray@@", {Num(7)}))) +
        SetGlobal("sum", {Global("sum").code + viaMethod.code + "add.v.v\n" + viaInstance.code + "add.v.v\n"}) +
        SetGlobal("reads", {Global("reads").code + Num(1).code + "add.v.v\n"}) + Global("reads").code +
        Num(20).code + "cmp.v.v ge\nbf reading\n" + cycles.code + Global("c0").code + Num(4).code +
        "add.v.v\ncmp.v.v ge\nbf reading\n" + Print(report) + Drop(Call("game_end")) + "reading:\n";
    const std::string step = SetGlobal("n", {Global("n").code + Num(1).code + "add.v.v\n"}) +
                             IfEqual(Global("destroyed"), Num(1), read) + age +
                             GarbageGame_AtFrame(kLastFrame, Print(Str("gave up")) + Drop(Call("game_end")));
    const std::string init = SetGlobal("sum", Num(0)) + SetGlobal("reads", Num(0)) + SetGlobal("destroyed", Num(0)) +
                             SetGlobal("kept", Call("@@NewWFLArray@@")) + "exit\n";
    return GarbageGame_Header("Destroyed holder") + Script_Code("code init2", init) + "global_init init2\n" +
           Script_Code("code wfl_Script_rd", Call("array_get", {SelfVar("arr"), Num(5)}).code + "ret.v\n") +
           "script rd wfl_Script_rd\n" + Script_Code("code step_code", step + "exit\n") +
           "object ctrl\nevent ctrl step 0 step_code\nobject keeper\n"
           "room rm speed=60\ninstance rm ctrl 0 0 100001\ninstance rm keeper 0 0 100002\n";
}

// The checksum line's sum and frame count (-1 each when missing).
std::pair<long, long> Checksum(const RunnerProcessResult& run) {
    long sum = -1, frames = -1;
    const size_t at = run.output.find("checksum ");
    if (at != std::string::npos) sscanf(run.output.c_str() + at, "checksum %ld frames %ld", &sum, &frames);
    return {sum, frames};
}

TEST(GCDestroyedHolderProcess, ADestroyedInstanceAStructHoldsKeepsTheYoungArrayItStored) {
    const std::string dir = Test_MakeTempDir("gc_destroyed_holder");
    std::vector<std::string> games;
    for (Ageing ageing : {Ageing::Collect, Ageing::LiveSetGrowth})
        games.push_back(RunnerProcess_GameArg(RunnerProcess_WriteDescribedGame(
            dir, ageing == Ageing::Collect ? "collect" : "growth", DestroyedHolderGame(ageing))));
    const std::vector<RunnerProcessResult> runs = RunnerProcess_RunAll(games, true);
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(i == 0 ? "aged by gc_collect" : "aged by automatic cycles");
        const RunnerProcessResult& run = runs[i];
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_FALSE(run.Has("GC verification failed")) << run.output;
        EXPECT_FALSE(run.Has("gave up")) << run.output;
        // Each frame reads 6 (through the method) and 1 (through the struct).
        const auto [sum, frames] = Checksum(run);
        EXPECT_GE(frames, 20) << run.output;
        EXPECT_EQ(sum, 7 * frames) << run.output;
    }
}

}  // namespace
