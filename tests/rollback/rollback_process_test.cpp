// The runner plays games that make rollback sessions from their room code:
// a two-player sync test with a managed player object, whose controller
// prints the frame counter, the running flag, player 0's decoded input (the
// "d" key of a -playback file) and a random number in Step, and a random
// number in Draw; the seed is locked in Step and free in Draw. A variant that
// draws one more number on every second Step is caught by the checksums.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>

#include "rollback_test_script.h"
#include "world/room_code_process.h"

namespace {

// One line per Step: "step f=<frame> running=<flag> d=<player 0's d> r=<random>".
std::string StepLine() {
    Expr line = Join(Str("step f="), Text(Builtin("rollback_current_frame")));
    line = Join(Join(line, Str(" running=")), Text(Builtin("rollback_game_running")));
    line = Join(Join(line, Str(" d=")), Text(MemberOf(Call("rollback_get_input", {Num(0)}), "d")));
    line = Join(Join(line, Str(" r=")), Text(Call("irandom", {Num(1000000)})));
    return Print(line);
}

// Every second Step (counted in a global that no saved state holds) draws once more.
std::string ExtraDraw() {
    return SetGlobal("n", Join(Global("n"), Num(1))) + Global("n").code + Num(2).code + "mod.v.v\n" +
           Num(0).code + "cmp.v.v eq\nbf skip_extra\n" + Drop(Call("irandom", {Num(5)})) + "skip_extra:\n";
}

std::string RollbackGame(bool extraDraw) {
    const std::string step = StepLine() + (extraDraw ? ExtraDraw() : "") +
                             TryPrintingMessage(Drop(Call("random_set_seed", {Num(1)})));
    const std::string draw = Drop(Call("random_set_seed", {Num(7)})) +
                             Print(Join(Str("draw r="), Text(Call("irandom", {Num(1000000)}))));
    const std::string start = Print(Join(Str("game start first="), Text(MemberOf(Builtin("rollback_event_param"),
                                                                                 "first_start"))));
    const std::string player = Print(Join(Join(Str("player "), Text(SelfVar("player_id"))),
                                          Join(Str(" local="), Text(SelfVar("player_local")))));
    const std::string room = SetGlobal("n", Num(0)) + Drop(Call("rollback_define_player", {Num(1)})) +
                             Drop(Call("rollback_create_game", {Num(2)})) +
                             Drop(RoomProcess_Create(0, 0, 0));
    return "header rooms=0 width=64 height=64\n"
           "object obj_ctrl\nobject obj_player managed=1\n" +
           RoomProcess_Code("ctrl_step", step) + RoomProcess_Code("ctrl_draw", draw) +
           RoomProcess_Code("ctrl_start", start) + RoomProcess_Code("player_create", player) +
           "event obj_ctrl step 0 ctrl_step\nevent obj_ctrl draw 0 ctrl_draw\nevent obj_ctrl other 77 ctrl_start\n"
           "event obj_player create 0 player_create\n"
           "room rm width=64 height=64 code=rm_code\nlayer rm Instances 1 0\n" +
           RoomProcess_Code("rm_code", room);
}

// Playback frames 10 to 19 hold "d" down; 60 frames in all.
std::string RollbackWritePlayback(const std::string& dir) {
    return WritePlaybackFile(dir + "/d_held.rec", 60, [](int frame, InputState& state) {
        state.keyDown['D'] = frame >= 10 && frame < 20;
        state.keyPressed['D'] = frame == 10;
        state.keyReleased['D'] = frame == 20;
    });
}

class RollbackProcess : public RoomCodeProcess {
protected:
    RollbackProcess() : RoomCodeProcess("rollback_process") {}
    RunnerProcessResult PlaySession(const std::string& name, bool extraDraw) {
        const std::string path = RunnerProcess_WriteDescribedGame(m_dir, name, RollbackGame(extraDraw));
        return RunnerProcess_Run(RunnerProcess_GameArg(path) + " -playback '" + RollbackWritePlayback(m_dir) +
                                 "' -frames 60");
    }
};

std::vector<std::string> LinesStartingWith(const std::string& output, const std::string& prefix) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    return lines;
}

TEST_F(RollbackProcess, ASyncTestRunsEveryFrameTwiceWithTheSameInputAndRandomNumbers) {
    const RunnerProcessResult run = PlaySession("synctest", false);
    EXPECT_EQ(run.status, 0) << run.output;
    ExpectLines(run, {"Starting in local synctest mode, all events will fire twice.", "Game is running! You are player 0.",
                      "game start first=1", "Creating 2 player objects in room.", "Creating player object for player 0.",
                      "player 0 local=1", "Creating player object for player 1.", "player 1 local=0"});
    EXPECT_TRUE(run.Has("player 1 local=0\nstep f=0 running=1 d=0 r=")) << run.output;
    EXPECT_FALSE(run.Has("Checksum for frame")) << run.output;
    EXPECT_FALSE(run.Has("Frame number")) << run.output;

    // Each frame's Step runs twice (first run and re-run) and prints the
    // same line both times: the re-run loads the frame's inputs and random
    // state. The first frame is not re-run.
    std::map<int, std::vector<std::string>> byFrame;
    for (const std::string& line : LinesStartingWith(run.output, "step f=")) byFrame[std::stoi(line.substr(7))].push_back(line);
    ASSERT_GE(byFrame.size(), 50u) << run.output;
    EXPECT_EQ(byFrame[0].size(), 1u);
    std::set<std::string> randoms;
    int held = 0;
    for (const auto& [frame, lines] : byFrame) {
        if (frame == 0 || frame == byFrame.rbegin()->first) continue;
        ASSERT_EQ(lines.size(), 2u) << "frame " << frame << "\n" << run.output;
        EXPECT_EQ(lines[0], lines[1]) << run.output;
        EXPECT_NE(lines[0].find(" running=1 "), std::string::npos);
        randoms.insert(lines[0].substr(lines[0].find(" r=")));
        held += lines[0].find(" d=1 ") != std::string::npos;
    }
    EXPECT_EQ(held, 10) << run.output;
    EXPECT_GT(randoms.size(), 40u) << "the simulation's numbers move on from frame to frame";
    // Draw reseeds its own state each frame: always the same number, and the
    // simulation's numbers above are not disturbed by it.
    const std::vector<std::string> draws = LinesStartingWith(run.output, "draw r=");
    ASSERT_GE(draws.size(), 50u);
    EXPECT_EQ(std::set<std::string>(draws.begin(), draws.end()).size(), 1u);
    EXPECT_GE(LinesStartingWith(run.output, "The random number seed is set to be read-only").size(), 100u)
        << run.output;
}

// A store that fails (argument5 of a Draw event, which has no arguments):
// while the session's Draw runs under the managed-object guard the message
// gives the guard's reason, in a game without a session the plain one.
TEST_F(RollbackProcess, AStoreThatFailsUnderTheGuardGivesItsReason) {
    const std::string store = Num(1).code + "pop.v.v -15 var:argument5:0xA0000000\n";
    const std::string guarded = Builtin("rollback_game_running").code + "conv.v.b\nbf not_yet\n" + store + "not_yet:\n";
    const std::string room = Drop(Call("rollback_define_player", {Num(1)})) +
                             Drop(Call("rollback_create_game", {Num(2)})) + Drop(RoomProcess_Create(0, 0, 0));
    const std::string session = "header rooms=0 width=64 height=64\nobject obj_ctrl\nobject obj_player managed=1\n" +
                                RoomProcess_Code("ctrl_draw", guarded) + "event obj_ctrl draw 0 ctrl_draw\n"
                                "room rm width=64 height=64 code=rm_code\nlayer rm Instances 1 0\n" +
                                RoomProcess_Code("rm_code", room);
    const std::string plain = "header rooms=0 width=64 height=64\nobject obj_ctrl\n" +
                              RoomProcess_Code("ctrl_draw", store) + "event obj_ctrl draw 0 ctrl_draw\n"
                              "room rm width=64 height=64\ninstance rm obj_ctrl 0 0 100001\n";
    const std::vector<RunnerProcessResult> runs = PlayAll({{"guarded", session}, {"plain", plain}}, 10);
    EXPECT_TRUE(runs[0].Has("Pop :: Execution Error - Variable set failed argument5. Managed object can't be "
                            "changed during the draw event"))
        << runs[0].output;
    EXPECT_TRUE(runs[1].Has("Pop :: Execution Error - Variable set failed argument5 - read only variable?"))
        << runs[1].output;
}

TEST_F(RollbackProcess, AnExtraRandomDrawOnReRunsIsReportedByTheChecksum) {
    const RunnerProcessResult run = PlaySession("mismatch", true);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(run.Has("Checksum for frame 2 does not match saved (")) << run.output;
    EXPECT_TRUE(run.Has("** state summary **")) << run.output;
}

}  // namespace
