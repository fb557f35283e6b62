// The rollback built-ins as games meet them: single-player sessions that
// count frames, change rooms at a synchronisation point and leave; the
// refusals of the built-ins that must come before a session; the managed
// guard before a manual start and during Draw; player information; a room
// without the players' layer; the API server from a start-up parameter.
// Each case is a small game whose controller (persistent, unmanaged) runs
// the case's code at given frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rollback_test_script.h"
#include "world/room_code_process.h"

namespace {

// A struct without members. As an input definition it is empty, which lets the cases tell "Empty
// input definition." from the refusal for calling too late.
Expr NewStruct() { return Call("@@NewObject@@"); }
// Wraps a call that is expected to be refused: its message is printed and the code after it still
// runs, so one body can try several refusals in a row. A result, if there is one, is dropped.
std::string Try(const Expr& call) { return TryPrintingMessage(Drop(call)); }

// body when the global counter `k` (the controller's Steps so far, from 1) equals n.
std::string AtStep(int n, const std::string& body) {
    // A Step may hold several of these blocks, and each needs a label of its own to jump to. The
    // counter lives across calls, so labels also differ between the games of one test; the numbers
    // only have to be distinct.
    static int s_label = 0;
    const std::string label = "at" + std::to_string(++s_label);
    // With n = 3, a Step where k is 2 compares unequal and bf jumps to the label behind the body;
    // at k = 3 it falls through and runs the body once. Later Steps skip it again.
    return Global("k").code + Num(n).code + "cmp.v.v eq\nbf " + label + "\n" + body + label + ":\n";
}

// "step f=<rollback_current_frame> c=<rollback_confirmed_frame> run=<rollback_game_running>".
std::string RollbackSessionStepLine() {
    Expr line = Join(Str("step f="), Text(Builtin("rollback_current_frame")));
    line = Join(Join(line, Str(" c=")), Text(Builtin("rollback_confirmed_frame")));
    return Print(Join(Join(line, Str(" run=")), Text(Builtin("rollback_game_running"))));
}

// The strings are code text pasted into the generated game; an empty one adds nothing to its
// event.
struct Case {
    std::string setup;  // room code of the first room
    std::string step;   // the controller's Step, after the counter and the step line
    std::string draw;
};

// obj_ctrl 0 (persistent), obj_player 1 (managed), obj_plain 2, obj_thing 3
// (managed); rooms rm and rm2 with an "Instances" layer.
std::string RollbackSessionGame(const Case& c) {
    // The counter goes up first, so the controller's first Step has k = 1. The state line comes
    // before the case's code and shows the values as the Step began: in a session started from the
    // room code, AtStep(2, ...) runs just after the line for frame 1.
    const std::string step = SetGlobal("k", Join(Global("k"), Num(1))) + RollbackSessionStepLine() + c.step;
    // Printed by the start event. The value tells the first start of a session (1) from the start
    // that follows a room change (0).
    const std::string start = Print(Join(Str("game start first="),
                                         Text(MemberOf(Builtin("rollback_event_param"), "first_start"))));
    const std::string player = Print(Join(Join(Str("player "), Text(SelfVar("player_id"))),
                                          Join(Str(" local="), Text(SelfVar("player_local")))));
    // The room code sets k to 0, runs the case's setup and creates the controller last, so the
    // setup is done before the controller's first Step. rm2 has no code: the persistent controller
    // and its count carry over into it. The player's Step asks for input only while the game is
    // running, and passes no player number, so the built-in must find player_id on the instance
    // itself.
    return "header rooms=0,1 width=64 height=64\n"
           "object obj_ctrl persistent=1\nobject obj_player managed=1\nobject obj_plain\nobject obj_thing managed=1\n" +
           RoomProcess_Code("ctrl_step", step) + RoomProcess_Code("ctrl_draw", c.draw) +
           RoomProcess_Code("ctrl_start", start) + RoomProcess_Code("player_create", player) +
           RoomProcess_Code("player_step", Builtin("rollback_game_running").code + Num(1).code +
                                               "cmp.v.v eq\nbf not_running\n" +
                                               Print(Join(Str("own d="), Text(MemberOf(Call("rollback_get_input"), "d")))) +
                                               "not_running:\n") +
           "event obj_ctrl step 0 ctrl_step\nevent obj_ctrl draw 0 ctrl_draw\nevent obj_ctrl other 77 ctrl_start\n"
           "event obj_player create 0 player_create\nevent obj_player step 0 player_step\n"
           "room rm width=64 height=64 code=rm_code\nlayer rm Instances 1 0\n"
           "room rm2 width=64 height=64\nlayer rm2 Instances 1 0\n" +
           RoomProcess_Code("rm_code", SetGlobal("k", Num(0)) + c.setup + Drop(RoomProcess_Create(0, 0, 0)));
}

class RollbackSessionProcess : public RoomCodeProcess {
protected:
    RollbackSessionProcess() : RoomCodeProcess("rollback_session_process") {}
};

// Three games: a single-player session followed from creation to leaving, calls refused around the
// creation of a session, and a two-player sync test.
TEST_F(RollbackSessionProcess, SessionsCountFramesChangeRoomsAndLeave) {
    // The first five calls are expected to fail once a session exists, so each is wrapped in Try.
    // The frame delay and the latency may still be changed then; they are called bare, and the
    // line printed after them shows that the code got past both.
    const std::string lateCalls =
        Try(Call("rollback_define_input", {NewStruct()})) + Try(Call("rollback_use_manual_start")) +
        Try(Call("rollback_use_late_join")) + Try(Call("rollback_define_player", {Num(2)})) +
        Try(Call("rollback_define_mock_input", {Num(1), NewStruct()})) +
        Drop(Call("rollback_define_input_frame_delay", {Num(2)})) +
        Drop(Call("rollback_define_extra_network_latency", {Num(50)})) + Print(Str("delay and latency accepted"));
    // This is code text, not a stored result: every MemberOf built on it makes the game call
    // rollback_get_info again.
    const Expr info0 = Call("rollback_get_info", {Num(0)});
    // Counter n falls on frame n - 1 here. Step 2 (frame 1) makes the late calls and reads player
    // 0's information; player 1 is out of range with one player, and rollback_get_input without an
    // argument fails because the controller has no player_id. Step 3 (frame 2) asks for room 1,
    // and Step 5 (frame 4) leaves the session.
    const Case single{
        Print(Builtin("rollback_confirmed_frame")) + Drop(Call("rollback_define_player", {Num(1)})) +
            Drop(Call("rollback_create_game", {Num(1), Num(0)})),
        AtStep(2, lateCalls + Print(MemberOf(info0, "player_name")) + Print(MemberOf(info0, "player_type")) +
                      Print(Join(Str("url="), MemberOf(info0, "player_avatar_url"))) +
                      Print(Join(Str("user="), MemberOf(info0, "player_user_id"))) +
                      Print(Call("typeof", {MemberOf(info0, "player_avatar_sprite")})) +
                      Try(Call("rollback_get_info", {Num(1)})) + Try(Call("rollback_get_input")) +
                      Print(Join(Str("sync "), Text(Call("rollback_sync_on_frame"))))) +
            AtStep(3, Drop(Call("room_goto", {Num(1)}))) + AtStep(5, Drop(Call("rollback_leave_game"))),
        ""};
    // The order matters. After the count of 5 is refused, a definition still gets as far as being
    // found empty. After the two-player creation is refused for its target, the same call is
    // rejected as too late, so that attempt does count as a creation. The join is not wrapped in
    // Try: it warns and returns 0.
    const Case refused{
        Try(Call("rollback_create_game", {Num(5)})) + Try(Call("rollback_define_input", {NewStruct()})) +
            Try(Call("rollback_create_game", {Num(2), Num(0)})) +
            Try(Call("rollback_define_input", {NewStruct()})) +
            Print(Join(Str("join "), Text(Call("rollback_join_game")))),
        "", ""};
    // Leaving out the second argument of rollback_create_game selects the local sync test. No
    // player object is defined, which brings the hint about manually created player objects.
    // Player 1 is the remote side, so its type is expected to be "Guest".
    const Case syncTest{Drop(Call("rollback_create_game", {Num(2)})) + Print(Join(Str("sync "), Text(Call("rollback_sync_on_frame")))),
                        AtStep(2, Print(MemberOf(Call("rollback_get_info", {Num(1)}), "player_type")) +
                                      Print(MemberOf(Call("rollback_get_info", {Num(1)}), "player_name"))),
                        ""};
    const std::vector<RunnerProcessResult> runs = PlayAll({{"single", RollbackSessionGame(single)},
                                                           {"refused", RollbackSessionGame(refused)},
                                                           {"synctest", RollbackSessionGame(syncTest)}},
                                                          9);

    // The results are taken in the order of the list above, so a game inserted there shifts these
    // indexes.
    const RunnerProcessResult& one = runs[0];
    EXPECT_EQ(one.status, 0) << one.output;
    // The first "-1" is the confirmed frame before any session exists. In single player it then
    // stays one behind the current frame: -1 at frame 0, 0 at frame 1, 3 at frame 4. The room
    // change creates the player again and reports first_start=0, but frames go on from 2 to 3.
    // After leaving, the counters are back at 0 and -1 and the running flag is 0.
    ExpectLines(one, {"-1", "Starting in single player mode.", "Game is running! You are player 0.", "game start first=1",
                      "Creating 1 player objects in room.", "Creating player object for player 0.", "player 0 local=1",
                      "step f=0 c=-1 run=1", "own d=0", "step f=1 c=0 run=1",
                      "rollback_define_input must be called before rollback_create_game and rollback_join_game.",
                      "rollback_use_manual_start must be called before rollback_create_game and rollback_join_game.",
                      "rollback_use_late_join must be called before rollback_create_game and rollback_join_game.",
                      "rollback_define_player must be called before rollback_create_game and rollback_join_game.",
                      "rollback_define_mock_input must be called before rollback_create_game and rollback_join_game.",
                      "delay and latency accepted", "player 0", "User", "url=", "user=", "number",
                      "Info player_id 1 is out of range.",
                      "Could not find player_id on this instance, you need to pass it in to rollback_get_input().",
                      "sync 1", "step f=2 c=1 run=1",
                      "Success sync_on_frame: 2, change room to 1.", "Creating 1 player objects in room.",
                      "Creating player object for player 0.", "player 0 local=1", "game start first=0",
                      "step f=3 c=2 run=1", "step f=4 c=3 run=1", "Resetting the game state", "step f=0 c=-1 run=0"});

    // The exit status is still 0 because the refusals are caught and printed; the game plays on
    // without a session, as run=0 shows.
    const RunnerProcessResult& refusing = runs[1];
    EXPECT_EQ(refusing.status, 0) << refusing.output;
    // A count out of range changes nothing: the definition is still accepted after it.
    ExpectLines(refusing, {"rollback_create_game, number of players set to 5 but must be in the range 1 to 4.",
                           "Empty input definition.", "Multiplayer rollback is only supported in the vellomx target.",
                           "rollback_define_input must be called before rollback_create_game and rollback_join_game.",
                           "Warning: You can only join multiplayer games in the vellomx target.", "join 0",
                           "step f=0 c=-1 run=0"});

    const RunnerProcessResult& sync = runs[2];
    EXPECT_EQ(sync.status, 0) << sync.output;
    // Here the confirmed frame is already 0 at frame 0, where single player has -1, and it is
    // still 0 at frame 1.
    ExpectLines(sync, {"Starting in local synctest mode, all events will fire twice.", "sync 1",
                       "Creating 2 player objects in room.",
                       "If player objects are created manually, make sure they are managed or multiplayer may not "
                       "work correctly.",
                       "step f=0 c=0 run=1", "step f=1 c=0 run=1", "Guest", "player 1"});
    // A checksum line would mean that running a frame again gave a different state.
    EXPECT_FALSE(sync.Has("Checksum for frame")) << sync.output;
}

// Four games: managed objects before a manual start, managed objects during Draw, and two player
// definitions that can't be used, one for its layer and one for its object.
TEST_F(RollbackSessionProcess, TheManagedGuardRefusesChangesBeforeTheStartAndInDraw) {
    // The managed object is made before the session is created, since creating one between that
    // and the start event would itself be refused. In Step 2 a write to it and both reads of
    // player data fail; only then is the game started, so the same body shows the guard and ends
    // it.
    const Case manual{SetGlobal("t", RoomProcess_Create(0, 0, 3)) + Drop(Call("rollback_use_manual_start")) +
                          Drop(Call("rollback_create_game", {Num(1), Num(0)})),
                      AtStep(2, TryPrintingMessage(SetMemberOf(Global("t"), "v", Num(1))) +
                                    Try(Call("rollback_get_input", {Num(0)})) + Try(Call("rollback_get_info", {Num(0)})) +
                                    Drop(Call("rollback_start_game"))),
                      ""};
    // The refused creation leaves nothing live: obj_thing is neither counted
    // nor visited, and its Create and Step never run.
    const Case draw{Drop(Call("rollback_create_game", {Num(1), Num(0)})),
                    Print(Join(Str("things "), Text(Call("instance_number", {Num(3)})))) +
                        With(Num(3), Print(Str("visited"))),
                    TryPrintingMessage(Drop(RoomProcess_Create(0, 0, 3))) + Drop(RoomProcess_Create(0, 0, 2)) +
                        Print(Str("plain object made in draw"))};
    // Handlers whose only purpose is to print texts that must not appear. They are appended to the
    // "draw" game alone, the one where creating obj_thing is refused.
    const std::string thingEvents = RoomProcess_Code("thing_create", Print(Str("thing create"))) +
                                    RoomProcess_Code("thing_step", Print(Str("thing step"))) +
                                    "event obj_thing create 0 thing_create\nevent obj_thing step 0 thing_step\n";
    // The player layer "Nope" exists in neither room, so naming a layer does not fall back to
    // "Instances", which rm does have.
    const Case noLayer{Drop(Call("rollback_define_player", {Num(1), Str("Nope")})) +
                           Drop(Call("rollback_create_game", {Num(1), Num(0)})),
                       "", ""};
    // Object 2 is obj_plain, declared without managed=1, so the session must reject it as a player
    // object.
    const Case unmanaged{Drop(Call("rollback_define_player", {Num(2)})) +
                             Drop(Call("rollback_create_game", {Num(1), Num(0)})),
                         "", ""};
    const std::vector<RunnerProcessResult> runs = PlayAll({{"manual", RollbackSessionGame(manual)},
                                                           {"draw", RollbackSessionGame(draw) + thingEvents},
                                                           {"nolayer", RollbackSessionGame(noLayer)},
                                                           {"unmanaged", RollbackSessionGame(unmanaged)}},
                                                          5);

    const RunnerProcessResult& beforeStart = runs[0];
    EXPECT_EQ(beforeStart.status, 0) << beforeStart.output;
    // While the game waits for the manual start, Steps run but frames do not count: two lines show
    // frame 0 with run=0. The third Step is frame 0 again, now with run=1, and counting goes on
    // from there.
    ExpectLines(beforeStart, {"step f=0 c=-1 run=0", "step f=0 c=-1 run=0",
                              "Writing to variable 'v' in managed object 'obj_thing' which is read-only. Managed object "
                              "can't be changed before the game has started",
                              "Do not read player input before the game has started. Call to rollback_get_input().",
                              "Do not read player info before the game has started. Call to rollback_get_info().",
                              "Game is running! You are player 0.", "game start first=1", "step f=0 c=-1 run=1",
                              "step f=1 c=0 run=1"});

    const RunnerProcessResult& inDraw = runs[1];
    EXPECT_EQ(inDraw.status, 0) << inDraw.output;
    // The plain object made in the same Draw shows that the guard concerns managed objects only.
    // The later "things 0" lines come from Steps after a refused creation and show that it left
    // nothing to count.
    ExpectLines(inDraw, {"things 0", "Unable to create managed object during draw or destroy event and before the "
                         "rollback start event. Managed object can't be changed during the draw event",
                         "plain object made in draw", "things 0", "things 0"});
    // "things 1" would mean that the refused object was counted, "visited" that a with block
    // reached it, and the last two that its events ran.
    for (const char* never : {"things 1", "visited", "thing create", "thing step"})
        EXPECT_FALSE(inDraw.Has(never)) << never << "\n" << inDraw.output;

    // For this game and the next only the message is checked, not the exit status.
    const RunnerProcessResult& missing = runs[2];
    EXPECT_TRUE(missing.Has("Could not get the layer to create players. You should pass layer name to the "
                            "rollback_define_player function or create Instances layer."))
        << missing.output;
    EXPECT_TRUE(runs[3].Has("Player objects must be managed when running multiplayer games.")) << runs[3].output;
}

// The room code prints the built-in variable, so the value is already there before the first Step.
TEST_F(RollbackSessionProcess, TheApiServerComesFromTheStartUpParameter) {
    const Case api{Print(Builtin("rollback_api_server")), "", ""};
    const std::string path = RunnerProcess_WriteDescribedGame(m_dir, "api", RollbackSessionGame(api));
    // Both runs play the same game file and differ only in the api_env parameter, so a different
    // result can come only from that.
    const std::vector<RunnerProcessResult> runs = RunnerProcess_RunAll(
        {RunnerProcess_GameArg(path) + " -frames 1", RunnerProcess_GameArg(path) + " -frames 1 api_env=example.test"});
    ExpectLines(runs[0], {"https://api.rollback.invalid"});
    // The parameter gives just the host; the scheme is put in front of it.
    ExpectLines(runs[1], {"https://example.test"});
}

}  // namespace
