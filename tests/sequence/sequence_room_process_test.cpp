// The runner on a builder-made game whose rooms hold sequence elements, as
// the room switches meet them: an element's Create method runs with its
// room current, the room's layers and instances there (a new room, a kept
// room visited again, an element made for another room through
// layer_set_target_room); the instance a sequence made in a persistent room
// stays with the room while the game is elsewhere and comes back with it.
#include <gtest/gtest.h>

#include <string>

#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

std::string SequenceRoomCode(const std::string& name, const std::string& body) {
    return Script_Code("code " + name, body + "exit\n");
}

// rm_a (persistent, first): obj_t on "Things", seq_a (an instance track
// making obj_made, a Create method reporting the room) on "Seqs" (layer 2).
// rm_a's code puts an element of seq_b (the same Create method) on rm_b's
// "Seqs" (layer 4) beside obj_b. obj_t goes to rm_b in its first Step, and
// rm_b's code comes straight back.
TEST(SequenceRoomProcess, ElementsAreBuiltInTheirCurrentRoomAndAKeptRoomKeepsTheirInstances) {
    const std::string report = Print(Str("seq create")) + Print(Builtin("room")) +
                               Print(Call("layer_get_id", {Str("Seqs")})) + Print(Builtin("instance_count"));
    const std::string step =
        SetGlobal("tick", {Global("tick").code + "push.i 1\nadd.i.v\n"}) + Global("tick").code +
        "push.i 1\ncmp.i.v eq\nbf seq_room_skip\n" + Drop(Call("room_goto", {Num(1)})) + "seq_room_skip:\n";
    const std::string targetB = Drop(Call("layer_set_target_room", {Num(1)})) +
                                Drop(Call("layer_sequence_create", {Str("Seqs"), Num(0), Num(0), Num(1)})) +
                                Drop(Call("layer_reset_target_room"));
    const std::string d =
        "header rooms=0,1\nobject obj_t\nobject obj_made\nobject obj_b\n" +
        SequenceRoomCode("init", SetGlobal("tick", Num(0))) + "global_init init\n" +
        SequenceRoomCode("wfl_Script_scr_create", report) + "script scr_create wfl_Script_scr_create\n" +
        SequenceRoomCode("t_step", step) +
        SequenceRoomCode("t_room_start", Print(Str("t room start")) + Print(Call("instance_number", {Num(1)}))) +
        SequenceRoomCode("made_create", Print(Str("made create"))) +
        SequenceRoomCode("made_destroy", Print(Str("made destroy"))) +
        "event obj_t step 0 t_step\nevent obj_t other 4 t_room_start\n"
        "event obj_made create 0 made_create\nevent obj_made destroy 0 made_destroy\n"
        "sequence seq_a loop=1 speed=1 speed_type=1 length=20\nsequence_event 0 scr_create\n"
        "track WFInstanceTrack made\nkeyframe 0 length=20 0:i1\n"
        "sequence seq_b loop=1 speed=1 speed_type=1 length=20\nsequence_event 0 scr_create\n" +
        SequenceRoomCode("a_code", targetB) + SequenceRoomCode("b_code", Drop(Call("room_goto", {Num(0)}))) +
        "room rm_a persistent=1 code=a_code\ninstance rm_a obj_t 0 0 100001\n"
        "layer rm_a Things 1 0 instances=100001\nlayer rm_a Seqs 2 10 kind=assets sequences=0:0:0\n"
        "room rm_b code=b_code\ninstance rm_b obj_b 0 0 100002\n"
        "layer rm_b Marks 3 0 instances=100002\nlayer rm_b Seqs 4 10 kind=assets\n";
    const std::string dir = Test_MakeTempDir("sequence_room_process");
    const std::string path = RunnerProcess_WriteDescribedGame(dir, "rooms", d);
    ASSERT_FALSE(path.empty());
    const RunnerProcessResult run = RunnerProcess_Run("-frames 4 " + RunnerProcess_GameArg(path));
    ASSERT_EQ(run.status, 0) << run.output;
    // rm_a new: its element sees room 0, its layer and obj_t; the instance
    // track makes obj_made at the first update. rm_b: room 1, its own
    // "Seqs", obj_b. rm_a again: obj_made is back (no second Create, no
    // Destroy) before Room Start; the new sequence instance makes another.
    RunnerProcess_ExpectLines(run, {"seq create", "ref room 0", "2", "1", "t room start", "0", "made create",
                                    "seq create", "ref room 1", "4", "1",
                                    "seq create", "ref room 0", "2", "2", "t room start", "1", "made create"});
    EXPECT_EQ(run.Lines("made create"), 2u) << run.output;
    EXPECT_FALSE(run.Has("made destroy")) << run.output;
    EXPECT_FALSE(run.Has("AddressSanitizer")) << run.output;
}

}  // namespace
