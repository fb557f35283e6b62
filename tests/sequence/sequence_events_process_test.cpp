// The runner on builder-made games whose sequences carry message events,
// moments and event methods: the frame's hooks in their order, broadcasts
// with event_data, and what paused and new instances miss.
#include <gtest/gtest.h>

#include <string>

#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

std::string SequenceEventsCode(const std::string& name, const std::string& body) {
    return Script_Code("code " + name, body + "exit\n");
}
// A script `name` printing `text`.
std::string Printer(const std::string& name, const std::string& body) {
    return SequenceEventsCode("wfl_Script_" + name, body) + "script " + name + " wfl_Script_" + name + "\n";
}
Expr Script(const std::string& name) { return {"push.i call:" + name + "\nconv.i.v\n"}; }
Expr MethodOf(const std::string& name) { return Call("method", {Builtin("undefined"), Script(name)}); }
Expr EventData(const char* key) { return Call("ds_map_find_value", {Builtin("event_data"), Str(key)}); }

// obj_t (0) traces its step events and the Broadcast Message event;
// seq_ev (0): play once, one frame per game frame over 10 frames, its seven
// data-bound methods tracing, a message keyframe "hello", "world" and a
// moment at 0. The room holds one obj_t and the sequence on an asset layer.
std::string Game(const std::string& roomCode, const std::string& more = "", const std::string& onMessage = "") {
    return "header rooms=0\n"
           "object obj_t\n" +
           SequenceEventsCode("t_begin", Print(Str("Begin Step"))) + SequenceEventsCode("t_step", Print(Str("Step"))) +
           SequenceEventsCode("t_end", Print(Str("End Step")) + Print(Call("real", {Builtin("event_data")}))) +
           SequenceEventsCode("t_message", Print(Str("Broadcast Message")) + Print(EventData("event_type")) +
                                               Print(EventData("message")) + Print(EventData("element_id")) +
                                               onMessage) +
           SequenceEventsCode("t_async",
                              Print(Str("Async System")) +
                                  Print(Call("ds_map_find_value", {Builtin("async_load"), Str("event_type")}))) +
           "event obj_t step 1 t_begin\nevent obj_t step 0 t_step\nevent obj_t step 2 t_end\n"
           "event obj_t other 76 t_message\nevent obj_t other 75 t_async\n" +
           Printer("scr_create", Print(Str("seq create"))) + Printer("scr_step", Print(Str("seq step"))) +
           Printer("scr_step_begin", Print(Str("seq step begin"))) +
           Printer("scr_step_end", Print(Str("seq step end"))) + Printer("scr_clean_up", Print(Str("seq clean up"))) +
           Printer("scr_async", Print(Str("seq async"))) + Printer("scr_broadcast", Print(Str("seq broadcast"))) +
           Printer("scr_moment", Print(Str("moment")) + Print(Call("typeof", {Call("@@This@@")}))) +
           "sequence seq_ev loop=0 speed=1 speed_type=1 length=10\n"
           "sequence_event 0 scr_create\nsequence_event 2 scr_clean_up\nsequence_event 3 scr_step\n"
           "sequence_event 4 scr_step_begin\nsequence_event 5 scr_step_end\nsequence_event 6 scr_async\n"
           "keyframe 0 length=0 to=message 0:i2,shello,sworld\n"
           "keyframe 0 length=0 to=moment 0:i1,sscr_moment\n" +
           more + SequenceEventsCode("rm_code", roomCode) +
           "room rm code=rm_code\ninstance rm obj_t 0 0 100001\n"
           "layer rm seqs 1 0 kind=assets sequences=0:0:0\n";
}

class SequenceEventsProcess : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = Test_MakeTempDir("sequence_events_process");
        setenv("WF_SAVE_AREA", (m_dir + "/save").c_str(), 1);
    }
    void TearDown() override { unsetenv("WF_SAVE_AREA"); }
    RunnerProcessResult Play(const std::string& name, const std::string& description, int frames) {
        const std::string path = RunnerProcess_WriteDescribedGame(m_dir, name, description);
        if (path.empty()) return {};
        return RunnerProcess_Run("-frames " + std::to_string(frames) + " " + RunnerProcess_GameArg(path));
    }
    std::string m_dir;
};

const std::string kSetBroadcast =
    Drop(Call("variable_struct_set", {Call("sequence_get", {Num(0)}), Str("event_broadcast_message"),
                                      MethodOf("scr_broadcast")}));

// One frame with every hook: the Begin Step hook, Begin Step, the sequence
// update's broadcasts (the method, then the event, per message) and moment,
// the Step hook, Step, the asynchronous hook before the System event (the
// audio system's status), the End Step hook, End Step; event_data is -1 after
// the broadcasts; Clean Up when the game ends.
TEST_F(SequenceEventsProcess, EveryHookRunsAtItsPlaceInTheFrame) {
    const RunnerProcessResult run = Play("trace", Game(kSetBroadcast), 1);
    ASSERT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(
        run, {"seq create", "seq step begin", "Begin Step",
              "seq broadcast", "Broadcast Message", "sequence event", "hello", "0",
              "seq broadcast", "Broadcast Message", "sequence event", "world", "0",
              "moment", "struct", "seq step", "Step",
              "seq async", "Async System", "audio_system_status",
              "seq step end", "End Step", "-1", "seq clean up"});
}

// A sequence's own methods run with the sequence instance as self and read
// the broadcast's map through event_data, and the asynchronous event's map
// through async_load, as an object's events do.
TEST_F(SequenceEventsProcess, ASequencesOwnMethodsReadEventDataAndAsyncLoad) {
    const std::string more =
        Printer("scr_reader", Print(Str("method got")) + Print(EventData("message")) +
                                  Print(Call("typeof", {Call("@@This@@")}))) +
        Printer("scr_async_reader", Print(Str("async got")) +
                                        Print(Call("ds_map_find_value", {Builtin("async_load"), Str("event_type")})));
    const Expr seq = Call("sequence_get", {Num(0)});
    const std::string set =
        Drop(Call("variable_struct_set", {seq, Str("event_broadcast_message"), MethodOf("scr_reader")})) +
        Drop(Call("variable_struct_set", {seq, Str("event_async_system"), MethodOf("scr_async_reader")}));
    const RunnerProcessResult run = Play("method_data", Game(set, more), 1);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(run.Has("method got\nhello\nstruct\n")) << run.output;
    EXPECT_TRUE(run.Has("method got\nworld\nstruct\n")) << run.output;
    EXPECT_TRUE(run.Has("async got\naudio_system_status\n")) << run.output;
}

// An instance that a Broadcast Message event creates misses that broadcast
// and gets the next one.
TEST_F(SequenceEventsProcess, AnInstanceMadeByABroadcastMissesIt) {
    const std::string more = "object obj_new\n" +
                             SequenceEventsCode("new_message", Print(Str("new got")) + Print(EventData("message"))) +
                             "event obj_new other 76 new_message\n";
    // obj_t makes an obj_new at each message.
    const std::string game = Game("", more, Drop(Call("instance_create_depth", {Num(0), Num(0), Num(0), Num(1)})));
    const RunnerProcessResult run = Play("made", game, 1);
    ASSERT_EQ(run.status, 0) << run.output;
    // The first obj_new gets "world" only; the second gets nothing.
    EXPECT_EQ(run.output.find("new got"), run.output.rfind("new got")) << run.output;
    EXPECT_TRUE(run.Has("new got\nworld\n")) << run.output;
}

// spr_seq (0), four frames, carries a 4-frame looping sequence at the given
// speed with the message "ping" at its frame 2; obj_s (0, with the sprite
// when `withSprite`) prints "Step" and what the Broadcast Message event gets.
std::string PingingSprite(const std::string& speed, bool withSprite) {
    return "header rooms=0\n"
           "texture width=64 height=64 file=" + Test_DataPath("textures/page.png") + "\n"
           "tpag 0 x=2 y=2 w=28 h=28 tw=28 th=28 bw=28 bh=28\n"
           "sprite spr_seq width=28 height=28 frames=0,0,0,0\n"
           "sequence own sprite=spr_seq length=4 " + speed + " loop=1\n"
           "track WFSpriteFramesTrack frames\nkeyframe 0 length=4 0:i0\n"
           "keyframe 2 length=0 to=message 0:i1,sping\n"
           "object obj_s" + (withSprite ? " sprite=0" : "") + "\n" +
           SequenceEventsCode("s_step", Print(Str("Step"))) +
           SequenceEventsCode("s_message", Print(EventData("event_type")) + Print(EventData("message"))) +
           "event obj_s step 0 s_step\nevent obj_s other 76 s_message\n";
}

size_t Pings(const RunnerProcessResult& run) {
    size_t count = 0;
    for (size_t at = run.output.find("ping"); at != std::string::npos; at = run.output.find("ping", at + 1)) ++count;
    return count;
}

// A sprite that carries a sequence: its message event reaches the Broadcast
// Message event after the Step event of the frame whose animation passed it,
// once while the head goes round the 4-frame loop three times.
TEST_F(SequenceEventsProcess, ASpriteSequencesMessageReachesTheEventAfterStepOnce) {
    const std::string game =
        PingingSprite("speed=1 speed_type=1", true) + "room rm\ninstance rm obj_s 0 0 100001\n";
    const RunnerProcessResult run = Play("sprite", game, 12);
    ASSERT_EQ(run.status, 0) << run.output;
    // The head passes 2 in the animation of frames 3, 7 and 11 (2 -> 3).
    const std::string once = "Step\nsprite event\nping\nStep\n";
    EXPECT_TRUE(run.Has("Step\nStep\n" + once + "Step\nStep\n" + once)) << run.output;
    EXPECT_EQ(Pings(run), 3u) << run.output;
}

// A script edits the sequence through its properties before the first
// update: the message keyframe moves to frame 2 and carries one new message;
// it reads both back, and the broadcast comes when the head passes 2.
TEST_F(SequenceEventsProcess, AScriptEditsKeyframesThroughTheirProperties) {
    const Expr seq = Call("sequence_get", {Num(0)});
    const Expr key = Call("array_get", {Call("variable_struct_get", {seq, Str("messageEventKeyframes")}), Num(0)});
    const Expr data = Call("array_get", {Call("variable_struct_get", {key, Str("channels")}), Num(0)});
    const std::string edit =
        Drop(Call("variable_struct_set", {key, Str("frame"), Num(2)})) +
        Drop(Call("variable_struct_set", {data, Str("events"), Call("array_create", {Num(1), Str("edited")})})) +
        Print(Call("variable_struct_get", {key, Str("frame")})) +
        Print(Call("variable_struct_get", {data, Str("events")})) +
        Print(Call("variable_struct_get", {seq, Str("loopmode")}));
    const RunnerProcessResult run = Play("edit", Game(edit), 3);
    ASSERT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {"2", "[ \"edited\" ]", "0", "Step", "Step", "Broadcast Message", "sequence event",
                                    "edited", "Step"});
    EXPECT_FALSE(run.Has("hello")) << run.output;
}

// A graphic track showing a sprite that carries a sequence: the sprite
// sequence's message at its frame 2 reaches the Broadcast Message event after
// Step each time its position (the time into the keyframe, in the sprite
// sequence's frames, looping over 4) passes 2: one frame per game frame at
// the game's 60 frames a second.
TEST_F(SequenceEventsProcess, AGraphicTracksSpriteSequenceSendsItsMessages) {
    const std::string game = PingingSprite("speed=60 speed_type=0", false) +
                             "sequence seq_show length=40 speed=60 speed_type=0 loop=0\n"
                             "track WFGraphicTrack picture\nkeyframe 0 length=40 0:i0\n"
                             "room rm\ninstance rm obj_s 0 0 100001\nlayer rm shows 1 0 kind=assets sequences=0:0:0\n";
    const RunnerProcessResult run = Play("graphic", game, 8);
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string once = "Step\nsprite event\nping\n";
    EXPECT_TRUE(run.Has("Step\nStep\n" + once + "Step\nStep\nStep\n" + once)) << run.output;
    EXPECT_EQ(Pings(run), 2u) << run.output;
}

}  // namespace
