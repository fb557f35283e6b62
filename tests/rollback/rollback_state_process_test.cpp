// The runner plays a two-player sync test whose managed player objects move,
// count in a struct they share between two variables, grow an array and
// spawn managed shots that fall and destroy themselves. Every frame is saved,
// loaded and simulated again: when the saved state holds all of that, each
// re-run prints the same line as the first run and no checksum differs. A
// variant that keeps a counter in a global (outside every saved state) and
// copies it into a player is caught by the checksum, and the report names
// the variable that differs.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "rollback_test_script.h"
#include "world/room_code_process.h"

namespace {

std::string SetSelf(const std::string& name, const Expr& value) {
    return value.code + "pop.v.v -1 var:" + name + ":0xA0000000\n";
}

std::string RollbackStateGame(bool globalCounter) {
    const int shot = 2;
    const std::string create = SetSelf("bag", Call("@@NewObject@@", {Str("count"), Num(0)})) +
                               SetSelf("same", SelfVar("bag")) + SetSelf("list", Call("array_create", {Num(1), Num(0)}));
    std::string step = SetSelf("x", Join(SelfVar("x"), Num(1))) +
                       SetMemberOf(SelfVar("same"), "count", Join(MemberOf(SelfVar("bag"), "count"), Num(1))) +
                       Drop(Call("array_push", {SelfVar("list"), SelfVar("x")})) +
                       IfEqual({SelfVar("x").code + Num(5).code + "mod.v.v\n"}, Num(0),
                               Drop(Call("instance_create_depth", {SelfVar("x"), Num(0), Num(0), Num(shot)})));
    if (globalCounter)
        step += SetGlobal("n", Join(Global("n"), Num(1))) + SetSelf("seen", Global("n"));
    step += Print(Join(
        Join(Join(Join(Str("p"), Text(SelfVar("player_id"))), Join(Str(" f="), Text(Builtin("rollback_current_frame")))),
             Join(Str(" x="), Text(SelfVar("x")))),
        Join(Join(Str(" count="), Text(MemberOf(SelfVar("bag"), "count"))),
             Join(Join(Str(" len="), Text(Call("array_length", {SelfVar("list")}))),
                  Join(Str(" shots="), Text(Call("instance_number", {Num(shot)})))))));
    const std::string shotStep =
        SetSelf("y", Join(SelfVar("y"), Num(1))) + IfEqual(SelfVar("y"), Num(3), Drop(Call("instance_destroy")));
    const std::string room = SetGlobal("n", Num(0)) + Drop(Call("rollback_define_player", {Num(1)})) +
                             Drop(Call("rollback_create_game", {Num(2)}));
    return "header rooms=0 width=64 height=64\n"
           "object obj_ctrl\nobject obj_player managed=1\nobject obj_shot managed=1\n" +
           RoomProcess_Code("player_create", create) + RoomProcess_Code("player_step", step) +
           RoomProcess_Code("shot_step", shotStep) +
           "event obj_player create 0 player_create\nevent obj_player step 0 player_step\n"
           "event obj_shot step 0 shot_step\n"
           "room rm width=64 height=64 code=rm_code\nlayer rm Instances 1 0\n" +
           RoomProcess_Code("rm_code", room);
}

class RollbackStateProcess : public RoomCodeProcess {
protected:
    RollbackStateProcess() : RoomCodeProcess("rollback_state_process") {}
    RunnerProcessResult Play(const std::string& name, bool globalCounter, int frames) {
        const std::string path = RunnerProcess_WriteDescribedGame(m_dir, name, RollbackStateGame(globalCounter));
        return RunnerProcess_Run(RunnerProcess_GameArg(path) + " -frames " + std::to_string(frames));
    }
};

TEST_F(RollbackStateProcess, ManagedInstancesWithStructsArraysAndSpawnsReRunIdentically) {
    const RunnerProcessResult run = Play("synctest_state", false, 120);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(run.Has("Checksum for frame")) << run.output;
    // Each player's line of a frame is printed on the first run and again on
    // the re-run after the load, with the same position, count, length and shots.
    std::map<std::string, std::vector<std::string>> byKey;
    std::istringstream in(run.output);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("p", 0) == 0 && line.find(" f=") != std::string::npos)
            byKey[line.substr(0, line.find(" x="))].push_back(line);
    ASSERT_GE(byKey.size(), 200u) << run.output;
    int reRuns = 0;
    for (const auto& [key, lines] : byKey) {
        if (lines.size() < 2) continue;
        ++reRuns;
        EXPECT_EQ(lines[0], lines[1]) << key;
    }
    EXPECT_GE(reRuns, 200);
    // The objects moved on and the shots came and went.
    EXPECT_TRUE(run.Has("p0 f=100 x=101 count=101 len=102 shots=")) << run.output;
    EXPECT_TRUE(run.Has(" shots=2")) << run.output;
}

// A thousand frames of saving, loading and simulating again under the
// sanitizers: every state a frame leaves behind reads back whole.
TEST_F(RollbackStateProcess, AThousandSyncTestFramesRunClean) {
    const RunnerProcessResult run = Play("synctest_long", false, 1000);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(run.Has("Checksum for frame")) << run.output;
    EXPECT_FALSE(run.Has("Sanitizer")) << run.output;
    EXPECT_TRUE(run.Has("p0 f=990 x=991 count=991 len=992 shots=")) << run.output;
}

TEST_F(RollbackStateProcess, StateKeptOutsideTheManagedSetIsCaughtByTheChecksum) {
    const RunnerProcessResult run = Play("synctest_global", true, 30);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(run.Has("Checksum for frame")) << run.output;
    // Both states are logged with their instances, then compared value by value.
    EXPECT_TRUE(run.Has("number of instances: 2\n- obj_player, x: ")) << run.output;
    EXPECT_TRUE(run.Has("============= Diff =============\nDiff at byte position ")) << run.output;
    EXPECT_TRUE(run.Has("Instance 0 (obj_player) diff in varMap.seen: ")) << run.output;
    EXPECT_FALSE(run.Has("diff in varMap.bag")) << run.output;
    EXPECT_TRUE(run.Has("=========== End Diff ===========")) << run.output;
}

// Preferences given before the session reach event 1014 (Other 78), each
// player object's player_prefs and rollback_get_player_prefs; a value of
// more than 800 bytes and a change after the start are refused.
std::string PrefsGame() {
    const Expr prefs = Call("@@NewObject@@", {Str("level"), Num(3), Str("name"), Str("ann")});
    const std::string room =
        Drop(RoomProcess_Create(0, 0, 0)) + Drop(Call("rollback_define_player", {Num(1)})) +
        TryPrintingMessage(Drop(Call("rollback_use_player_prefs", {Str(std::string(800, 'a'))}))) +
        Drop(Call("rollback_use_player_prefs", {prefs})) + Drop(Call("rollback_create_game", {Num(2)})) +
        Drop(Call("rollback_start_game"));
    const std::string other78 = Print(Join(Join(Str("event "), Text(Builtin("rollback_event_id"))),
                                           Join(Str(" level="), Text(MemberOf(MemberOf(Builtin("rollback_event_param"),
                                                                                       "preferences"),
                                                                              "level")))));
    const std::string start =
        Print(Join(Str("got "), Text(MemberOf(Call("rollback_get_player_prefs", {Num(1)}), "name")))) +
        TryPrintingMessage(Drop(Call("rollback_set_player_prefs", {Num(1)})));
    const std::string create = Print(Join(Join(Str("player "), Text(SelfVar("player_id"))),
                                          Join(Str(" prefs level="), Text(MemberOf(SelfVar("player_prefs"), "level")))));
    return "header rooms=0 width=64 height=64\n"
           "object obj_ctrl\nobject obj_player managed=1\n" +
           RoomProcess_Code("ctrl_other", other78) + RoomProcess_Code("ctrl_start", start) +
           RoomProcess_Code("player_create", create) +
           "event obj_ctrl other 78 ctrl_other\nevent obj_ctrl other 77 ctrl_start\n"
           "event obj_player create 0 player_create\n"
           "room rm width=64 height=64 code=rm_code\nlayer rm Instances 1 0\n" +
           RoomProcess_Code("rm_code", room);
}

TEST_F(RollbackStateProcess, PreferencesReachTheEventThePlayersAndTheGetter) {
    const std::string path = RunnerProcess_WriteDescribedGame(m_dir, "prefs", PrefsGame());
    const RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(path) + " -frames 10");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(run.Has("more than the 800 allowed")) << run.output;
    ExpectLines(run, {"Preferences set for player 0.", "event 1014 level=3", "Preferences set for player 1.",
                      "event 1014 level=3"});
    ExpectLines(run, {"player 0 prefs level=3", "player 1 prefs level=3"});
    ExpectLines(run, {"got ann", "rollback_set_player_prefs has to be called before rollback_start_game."});
}

}  // namespace
