// The runner on builder-made games that work the layer_sequence_* built-ins:
// sequence elements made on layers of the running room and of a room not
// running, their placement and head steered, paused, played and destroyed,
// with what each built-in gives for the cases at its edges.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "sequence/layer_sequence_builtins.h"
#include "support/builtin_table_fixture.h"
#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

std::string Code(const std::string& name, const std::string& body) {
    return Script_Code("code " + name, body + "exit\n");
}

// Runs `body` on the step whose global "tick" (counted by the caller) is `frame`.
std::string AtTick(int frame, const std::string& body) {
    static int s_label = 0;
    const std::string skip = "not_tick" + std::to_string(++s_label);
    return "pushglb.v 0 var:tick:0xA0000000\npush.i " + std::to_string(frame) + "\ncmp.i.v eq\nbf " + skip + "\n" +
           body + skip + ":\n";
}
const std::string kCountTick =
    "pushglb.v 0 var:tick:0xA0000000\npush.i 1\nadd.i.v\npop.v.v -5 var:tick:0xA0000000\n";

// One printed case: a line "label: value".
struct Case {
    std::string label;
    Expr value;
    std::string want;
};
std::string PrintCases(const std::vector<Case>& cases, std::vector<std::string>* want) {
    std::string code;
    for (const Case& c : cases) {
        code += Print({Str(c.label + ": ").code + Call("string", {c.value}).code + "add.v.v\n"});
        want->push_back(c.label + ": " + c.want);
    }
    return code;
}

// seq_a (0): once, 20 frames, one frame per game frame; seq_b (1): 10 frames.
// rm holds a seq_a element from the file on "Things"; rm_other a layer "far".
const char* kAssets =
    "header rooms=0,1\n"
    "sequence seq_a loop=0 speed=1 speed_type=1 length=20\n"
    "sequence seq_b loop=0 speed=1 speed_type=1 length=10\n"
    "object obj_ctl\n"
    "event obj_ctl step 0 ctl_step\n"
    "room rm code=rm_code\n"
    "layer rm Things 1 0 kind=assets sequences=0:5:7\n"
    "instance rm obj_ctl 0 0 100001\n"
    "room rm_other code=other_code\n"
    "layer rm_other far 2 0 kind=assets\n";

// A game's first lines: the sprite spr_own (0) of four frames, carrying the
// looping sequence "own" of four frames, one game frame each.
std::string OwnSpriteSequence() {
    return "header rooms=0\n"
           "texture width=64 height=64 file=" + Test_DataPath("textures/page.png") + "\n"
           "tpag 0 x=2 y=2 w=28 h=28 tw=28 th=28 bw=28 bh=28\n"
           "sprite spr_own width=28 height=28 frames=0,0,0,0\n"
           "sequence own sprite=spr_own length=4 speed=1 speed_type=1 loop=1\n";
}

class LayerSequenceProcess : public ::testing::Test {
protected:
    void SetUp() override { m_dir = Test_MakeTempDir("layer_sequence_process"); }
    RunnerProcessResult Play(const std::string& name, const std::string& description, int frames) {
        const std::string path = RunnerProcess_WriteDescribedGame(m_dir, name, description);
        if (path.empty()) return {};
        return RunnerProcess_Run("-frames " + std::to_string(frames) + " " + RunnerProcess_GameArg(path));
    }
    std::string m_dir;
};

TEST_F(LayerSequenceProcess, TheBuiltinsAtTheirEdges) {
    std::vector<std::string> want;
    const Expr s = Global("s"), sp = Global("sp"), o = Global("o");
    // Room start: made on the running room's layer named in other letter case.
    std::string start = SetGlobal("tick", Num(0)) + SetGlobal("s", Call("layer_sequence_create", {Str("tHINGS"), Num(10), Num(20), Num(0)})) +
                        SetGlobal("sp", Call("layer_sprite_create", {Str("Things"), Num(3), Num(4), Num(0)}));
    start += PrintCases(
        {
            {"exists", Call("layer_sequence_exists", {Str("things"), s}), "1"},
            {"exists sprite", Call("layer_sequence_exists", {Str("things"), sp}), "0"},
            {"x", Call("layer_sequence_get_x", {s}), "10"},
            {"y", Call("layer_sequence_get_y", {s}), "20"},
            {"length", Call("layer_sequence_get_length", {s}), "20"},
            {"head", Call("layer_sequence_get_headpos", {s}), "0"},
            {"dir", Call("layer_sequence_get_headdir", {s}), "1"},
            {"paused", Call("layer_sequence_is_paused", {s}), "0"},
            {"finished", Call("layer_sequence_is_finished", {s}), "0"},
            {"speed", Call("layer_sequence_get_speedscale", {s}), "1"},
            {"set head 7", Call("layer_sequence_headpos", {s, Num(7)}), "-1"},
            {"head 7", Call("layer_sequence_get_headpos", {s}), "7"},
            {"set head -5", Call("layer_sequence_headpos", {s, Num(-5)}), "-1"},
            {"head -5", Call("layer_sequence_get_headpos", {s}), "0"},
            {"set head 99", Call("layer_sequence_headpos", {s, Num(99)}), "-1"},
            {"head 99", Call("layer_sequence_get_headpos", {s}), "20"},
            {"set dir -1", Call("layer_sequence_headdir", {s, Num(-3)}), "-1"},
            {"set dir 0", Call("layer_sequence_headdir", {s, Num(0)}), "-1"},
            {"dir 0 leaves it", Call("layer_sequence_get_headdir", {s}), "-1"},
            {"set angle", Call("layer_sequence_angle", {s, Num(90)}), "-1"},
            {"angle", Call("layer_sequence_get_angle", {s}), "90"},
            {"set xscale", Call("layer_sequence_xscale", {s, Num(2)}), "-1"},
            {"xscale", Call("layer_sequence_get_xscale", {s}), "2"},
            {"set yscale", Call("layer_sequence_yscale", {s, Num(3)}), "-1"},
            {"yscale", Call("layer_sequence_get_yscale", {s}), "3"},
            {"set x", Call("layer_sequence_x", {s, Num(11)}), "-1"},
            {"set y", Call("layer_sequence_y", {s, Num(12)}), "-1"},
            {"moved", Call("layer_sequence_get_y", {s}), "12"},
            {"set speed", Call("layer_sequence_speedscale", {s, Num(0.5)}), "-1"},
            {"speed now", Call("layer_sequence_get_speedscale", {s}), "0.50"},
            {"pause", Call("layer_sequence_pause", {s}), "-1"},
            {"paused now", Call("layer_sequence_is_paused", {s}), "1"},
            {"play", Call("layer_sequence_play", {s}), "-1"},
            {"playing", Call("layer_sequence_is_paused", {s}), "0"},
            {"sequence", Call("typeof", {Call("layer_sequence_get_sequence", {s})}), "struct"},
            {"instance", Call("typeof", {Call("layer_sequence_get_instance", {s})}), "struct"},
            // A sprite element's id: the placement setter says so and changes nothing.
            {"x of a sprite", Call("layer_sequence_x", {sp, Num(50)}), "-1"},
            {"sprite x", Call("layer_sprite_get_x", {sp}), "3"},
            // An id naming nothing: the defaults.
            {"missing paused", Call("layer_sequence_is_paused", {Num(987654)}), "-1"},
            {"missing dir", Call("layer_sequence_get_headdir", {Num(987654)}), "1"},
            {"missing x", Call("layer_sequence_get_x", {Num(987654)}), "-1"},
            {"missing exists", Call("layer_sequence_exists", {Str("nope"), s}), "0"},
            // The destroy removes an element of another type too.
            {"destroy sprite", Call("layer_sequence_destroy", {sp}), "-1"},
            {"sprite gone", Call("layer_sprite_exists", {Str("Things"), sp}), "0"},
            {"seq_b here", Call("sequence_instance_exists", {Num(1)}), "0"},
            {"seq_a here", Call("sequence_instance_exists", {Num(0)}), "1"},
        },
        &want);
    // A room not running: an element with an id and no instance until it starts.
    start += Drop(Call("layer_set_target_room", {Num(1)})) +
             SetGlobal("o", Call("layer_sequence_create", {Str("FAR"), Num(1), Num(2), Str("seq_b")}));
    start += PrintCases(
        {
            {"other exists", Call("layer_sequence_exists", {Str("far"), o}), "1"},
            {"other head", Call("layer_sequence_get_headpos", {o}), "-1"},
            {"other x", Call("layer_sequence_get_x", {o}), "1"},
            {"other seq_b", Call("sequence_instance_exists", {Num(1)}), "1"},
        },
        &want);
    start += Drop(Call("layer_reset_target_room"));
    // The argument checks: their messages.
    start += TryPrintingMessage(Drop(Call("layer_sequence_pause", {s, s})));
    start += TryPrintingMessage(Drop(Call("layer_sequence_create", {Str("none"), Num(0), Num(0), Num(0)})));
    start += TryPrintingMessage(Drop(Call("layer_sequence_create", {Str("things"), Num(0), Num(0), Str("zz")})));
    want.push_back("layer_sequence_pause() - wrong number of arguments");
    want.push_back("layer_sequence_create() - could not find specified layer in current room");
    want.push_back("layer_sequence_create() - couldn't find specified sequence");

    // Playing backwards once from 3 it finishes at 0; play restarts it at length - 1.
    std::string step = kCountTick;
    step += AtTick(1, Drop(Call("layer_sequence_headpos", {s, Num(3)})) +
                          Drop(Call("layer_sequence_speedscale", {s, Num(1)})));
    std::vector<std::string> late;
    step += AtTick(6, PrintCases(
                          {
                              {"finished back", Call("layer_sequence_is_finished", {s}), "1"},
                              {"at", Call("layer_sequence_get_headpos", {s}), "0"},
                              {"replay", Call("layer_sequence_play", {s}), "-1"},
                              {"restarted", Call("layer_sequence_get_headpos", {s}), "19"},
                              {"running", Call("layer_sequence_is_finished", {s}), "0"},
                          },
                          &late) +
                          Drop(Call("room_goto", {Num(1)})));
    const std::string other = Print(Str("in other")) + Print(Call("layer_sequence_get_headpos", {o})) +
                              Print(Call("layer_sequence_get_length", {o}));
    const RunnerProcessResult run =
        Play("edges", std::string(kAssets) + Code("rm_code", start) + Code("ctl_step", step) +
                          Code("other_code", other),
             8);
    ASSERT_EQ(run.status, 0) << run.output;
    want.insert(want.end(), late.begin(), late.end());
    want.insert(want.end(), {"in other", "0", "10"});
    RunnerProcess_ExpectLines(run, want);
    EXPECT_TRUE(run.Has("layer_sequence_x() - invalid sequence element specified")) << run.output;
}

// The 27 rows sit together, in their order and with their counts, where the
// layer built-in table has them.
TEST(LayerSequenceTable, RowsKeepTheirPlaceInTheLayerTable) {
    const std::vector<std::pair<std::string, int32_t>> table =
        BuiltinTable_Read(WF_FIXTURE_DIR "/layer_builtin_table.txt");
    ASSERT_EQ(table.size(), 184u);
    ASSERT_EQ(table[157].first, "layer_sequence_create");
    const std::span<const BuiltinFunction> rows = LayerSequence_Rows();
    ASSERT_EQ(rows.size(), 27u);
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].name, table[157 + i].first) << i;
        EXPECT_EQ(rows[i].argCount, table[157 + i].second) << rows[i].name;
    }
}

// A sprite element whose sprite carries a sequence of four frame keyframes
// (image indices 3, 2, 1, 0, one game frame each) steps through them and
// wraps; layer_sprite_index(5.5) stores 1.5 and puts the head halfway
// through the second keyframe. sprite_get_info gives the sequence's message
// and frame keys, and 0 for a sequence whose lists are empty.
TEST_F(LayerSequenceProcess, ASequenceDrivenSpriteElementStepsThroughItsFrames) {
    const std::string assets =
        OwnSpriteSequence() +
        "keyframe 1 length=0 to=message 0:i2,shello,sworld\n"
        "track WFSpriteFramesTrack frames\n"
        "keyframe 0 length=1 0:i3\nkeyframe 1 length=1 0:i2\nkeyframe 2 length=1 0:i1\nkeyframe 3 length=1 0:i0\n"
        "sprite spr_bare width=28 height=28 frames=0\n"
        "sequence bare sprite=spr_bare length=4 speed=1 speed_type=1 loop=1\n"
        "track WFSpriteFramesTrack frames\n"
        "object obj_ctl\n"
        "event obj_ctl step 0 ctl_step\n"
        "room rm code=rm_code\n"
        "layer rm L 1 0 kind=assets\n"
        "instance rm obj_ctl 0 0 100001\n";
    const Expr sp = Global("sp"), seek = Global("seek");
    auto info = [](double sprite, const char* key) {
        return Call("json_stringify", {Call("variable_struct_get", {Call("sprite_get_info", {Num(sprite)}), Str(key)})});
    };
    const std::string room =
        SetGlobal("sp", Call("layer_sprite_create", {Str("L"), Num(0), Num(0), Num(0)})) +
        SetGlobal("seek", Call("layer_sprite_create", {Str("L"), Num(40), Num(0), Num(0)})) +
        Print(Call("layer_sprite_index", {seek, Num(5.5)})) + Print(Call("layer_sprite_get_index", {seek})) +
        Print(info(0, "messages")) + Print(info(0, "frame_info")) + Print(info(1, "messages")) +
        Print(info(1, "frame_info"));
    const std::string step = Print({Str("frame ").code + Call("string", {Call("layer_sprite_get_index", {sp})}).code +
                                    "add.v.v\n" + Str(" ").code + "add.v.v\n" +
                                    Call("string", {Call("layer_sprite_get_index", {seek})}).code + "add.v.v\n"});
    const RunnerProcessResult run =
        Play("sprite_frames", assets + Code("rm_code", room) + Code("ctl_step", step), 5);
    ASSERT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {"0", "1.50"});
    EXPECT_TRUE(run.Has("\"message\":\"hello\"")) << run.output;
    EXPECT_TRUE(run.Has("\"image_index\":2")) << run.output;
    EXPECT_TRUE(run.Has("\n0.0\n0.0\n")) << run.output;  // both lists empty
    // The head moves one keyframe a frame: 3, 2, 1, 0, then wraps to 3; the
    // seeked element goes on from 1.5 (head 1.5) to the third keyframe.
    RunnerProcess_ExpectLines(run, {"frame 2 1", "frame 1 0", "frame 0 3", "frame 3 2"});
}

// layer_sequence_destroy runs the instance's event_destroy method, then the
// element's removal its event_clean_up; the element is gone afterwards.
TEST_F(LayerSequenceProcess, DestroyRunsTheDestroyMethodBeforeCleanUp) {
    const std::string game =
        "header rooms=0\n" + Code("wfl_Script_scr_d", Print(Str("seq destroy"))) + "script scr_d wfl_Script_scr_d\n" +
        Code("wfl_Script_scr_c", Print(Str("seq clean up"))) + "script scr_c wfl_Script_scr_c\n" +
        "sequence seq_ev loop=0 speed=1 speed_type=1 length=10\n"
        "sequence_event 1 scr_d\nsequence_event 2 scr_c\n" +
        Code("rm_code", SetGlobal("e", Call("layer_sequence_create", {Str("L"), Num(0), Num(0), Num(0)})) +
                            Print(Str("before")) + Drop(Call("layer_sequence_destroy", {Global("e")})) +
                            Print(Str("after")) + Print(Call("layer_sequence_exists", {Str("L"), Global("e")}))) +
        "room rm code=rm_code\nlayer rm L 1 0 kind=assets\n";
    const RunnerProcessResult run = Play("destroy", game, 1);
    ASSERT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {"before", "seq destroy", "seq clean up", "after", "0"});
}

// A sprite element of the room whose sprite plays its own sequence (frame
// keyframes of image 3, 2, 1, 0, one game frame each) starts its head at
// the frame stored in the room: from 2 the first frame shows the fourth
// keyframe (image 0), then wraps to the first (image 3).
TEST_F(LayerSequenceProcess, ARoomsSequenceSpriteElementStartsAtItsStoredFrame) {
    const std::string assets =
        OwnSpriteSequence() +
        "track WFSpriteFramesTrack frames\n"
        "keyframe 0 length=1 0:i3\nkeyframe 1 length=1 0:i2\nkeyframe 2 length=1 0:i1\nkeyframe 3 length=1 0:i0\n"
        "object obj_ctl\n"
        "event obj_ctl step 0 ctl_step\n"
        "room rm\n"
        "layer rm L 1 0 kind=assets sprites=0:0:0:1:1:0xFFFFFFFF:0:2\n"
        "instance rm obj_ctl 0 0 100001\n";
    const Expr element = Call("array_get", {Call("layer_get_all_elements", {Str("L")}), Num(0)});
    const std::string step =
        Print({Str("frame ").code + Call("string", {Call("layer_sprite_get_index", {element})}).code + "add.v.v\n"});
    const RunnerProcessResult run = Play("stored_frame", assets + Code("ctl_step", step), 2);
    ASSERT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {"frame 0", "frame 3"});
}

// A persistent room's sequence element: its instance ends with the room
// (Clean Up) when the room is left, and a new one (Create, the head from
// the element's start again) is made when it is entered again.
TEST_F(LayerSequenceProcess, APersistentRoomsSequenceElementsEndAndStartWithTheRoom) {
    const Expr element = Call("array_get", {Call("layer_get_all_elements", {Str("L")}), Num(0)});
    const std::string step = kCountTick +
                             Print({Str("head ").code +
                                    Call("string", {Call("layer_sequence_get_headpos", {element})}).code + "add.v.v\n"}) +
                             AtTick(2, Drop(Call("room_goto", {Num(1)})));
    const std::string game =
        "header rooms=0,1\n" + Code("wfl_Script_scr_create", Print(Str("seq create"))) +
        "script scr_create wfl_Script_scr_create\n" + Code("wfl_Script_scr_clean", Print(Str("seq clean up"))) +
        "script scr_clean wfl_Script_scr_clean\n"
        "sequence seq_ev loop=0 speed=1 speed_type=1 length=10\n"
        "sequence_event 0 scr_create\nsequence_event 2 scr_clean\n" +
        Code("rm_code", SetGlobal("tick", Num(0))) + Code("ctl_step", step) +
        Code("other_code", Print(Str("other")) + Drop(Call("room_goto", {Num(0)}))) +
        "object obj_ctl\n"
        "event obj_ctl step 0 ctl_step\n"
        "room rm persistent=1 code=rm_code\n"
        "layer rm L 1 0 kind=assets sequences=0:0:0\n"
        "instance rm obj_ctl 0 0 100001\n"
        "room rm_other code=other_code\n";
    const RunnerProcessResult run = Play("persistent", game, 4);
    ASSERT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {"seq create", "head 1", "head 2", "seq clean up", "other", "seq create", "head 1",
                                    "seq clean up"});
}

// With room for one sequence instance (WF_SEQUENCE_INSTANCE_CAP=1) the
// room's second sequence element, and one made by a script, get none: each
// says so, and sequence_instance_exists does not count them.
TEST_F(LayerSequenceProcess, AnElementWithoutAnInstanceSaysSoAndIsNotCounted) {
    Test_ScopedEnv cap("WF_SEQUENCE_INSTANCE_CAP", "1");
    const std::string room =
        Print(Call("sequence_instance_exists", {Num(0)})) + Print(Call("sequence_instance_exists", {Num(1)})) +
        Drop(Call("layer_sequence_create", {Str("Things"), Num(0), Num(0), Num(1)})) +
        Print(Call("sequence_instance_exists", {Num(1)})) + Print(Call("array_length", {Call("layer_get_all_elements", {Str("Things")})}));
    const std::string game =
        "header rooms=0\n"
        "sequence seq_a loop=0 speed=1 speed_type=1 length=20\n"
        "sequence seq_b loop=0 speed=1 speed_type=1 length=10\n" +
        Code("rm_code", room) +
        "room rm code=rm_code\n"
        "layer rm Things 1 0 kind=assets sequences=0:5:7,1:5:7\n";
    const RunnerProcessResult run = Play("capped", game, 2);
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string text = "Couldn't create new sequence instance for layer element\n";
    RunnerProcess_ExpectLines(run, {"Couldn't create new sequence instance for layer element", "1", "0",
                                    "Couldn't create new sequence instance for layer element", "0", "3"});
    const size_t first = run.output.find(text);
    const size_t second = run.output.find(text, first + 1);
    EXPECT_NE(second, std::string::npos) << run.output;
    EXPECT_EQ(run.output.find(text, second + 1), std::string::npos) << "no third try" << run.output;
}

}  // namespace
