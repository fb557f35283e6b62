// The runner on builder-made games with a SEQN chunk: the sequences load at
// start-up, "Sequence preparation" binds event functions to methods, and the
// sequence readers, keyframe maps and the asset lookup of kind 11 reach them;
// a record that cannot be read refuses the game.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

const char* const kSequences = R"(curve c0
channel x
point 0 0
curve c1
channel x
point 0 1
sequence seq_a length=60 speed=15 loop=2
sequence_event 3 scr_step
sequence_event 9 scr_step
track WFRealTrack alpha curve=1
keyframe 0 0:f3,i0,i-1
keyframe 10 length=5 stretch=1 0:f5,i1,i2,c0
keyframe 20 0:f7,i0,i1
track WFStringTrack label
keyframe 0 0:shello
track WFGroupTrack grp
track WFBoolTrack flag depth=1
keyframe 0 0:u1
track WFSpriteFramesTrack frames
keyframe 0 0:i0
sequence_gap
sequence seq_c
)";

class SequenceProcess : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = Test_MakeTempDir("sequence_process");
        setenv("WF_SAVE_AREA", (m_dir + "/save").c_str(), 1);
    }
    void TearDown() override { unsetenv("WF_SAVE_AREA"); }
    // `init` runs with the global initialisation, before the sequences are
    // prepared; `room` in the first room's creation code, after.
    RunnerProcessResult Play(const std::string& name, const std::string& sequences, const std::string& init,
                             const std::string& room = "") {
        const std::string description =
            "header name=\"Sequences\"\nvariables globals=3 instances=0 max_locals=0\n"
            "variable s\nvariable t\nvariable k\n" +
            sequences + Script_Code("code wfl_Script_step", "exit\n") + "script scr_step wfl_Script_step\n" +
            Script_Code("code wfl_GlobalScript_init", init + "exit\n") + "global_init wfl_GlobalScript_init\n" +
            Script_Code("code rm_code", room + "exit\n") + "room rm code=rm_code\n";
        const std::string path = RunnerProcess_WriteDescribedGame(m_dir, name, description);
        if (path.empty()) return {};
        return RunnerProcess_Run("-frames 1 " + RunnerProcess_GameArg(path));
    }
    std::string m_dir;
};

Expr Find(const Expr& map, const char* key) { return Call("ds_map_find_value", {map, Str(key)}); }
Expr Member(const Expr& s, const char* name) { return Call("variable_struct_get", {s, Str(name)}); }

TEST_F(SequenceProcess, ScriptsReadTheGamesSequencesTracksAndKeyframes) {
    const Expr s = Global("s"), t = Global("t"), k = Global("k");
    const Expr alpha = Num(0), label = Num(1), group = Num(2), frames = Num(4);
    std::string init =
        SetGlobal("s", Call("sequence_get", {Call("asset_get_index", {Str("seq_a")})})) +
        Print(Call("asset_get_index", {Str("seq_c")})) + Print(Call("asset_get_ids", {Num(11)})) +
        Print(Call("sequence_get_name", {Num(1)})) + Print(Call("sequence_exists", {Num(1)})) +
        Print(Call("sequence_exists", {Num(3)})) + Print(Call("sequence_exists", {s})) +
        Print(Call("sequence_get_length", {Str("seq_a")})) + Print(Call("sequence_get_fps", {s})) +
        Print(Call("sequence_get_loopmode", {Num(0)})) + Print(Call("sequence_get_tracks", {s})) +
        Print(Call("sequence_track_get_name", {label})) + Print(Call("sequence_track_get_type", {alpha})) +
        Print(Call("sequence_track_get_type", {group})) + Print(Call("sequence_track_get_tracks", {group})) +
        Print(Call("sequence_track_get_tracks", {alpha})) + Print(Call("sequence_track_get_animcurves", {alpha})) +
        Print(Call("sequence_track_get_numkeyframes", {alpha})) +
        Print(Call("sequence_track_get_numkeyframes", {group})) +
        // The keyframe maps: a real keyframe with its curve, then the -1 cases.
        SetGlobal("k", Call("sequence_track_get_keyframe", {alpha, Num(1)})) + Print(Find(k, "key")) +
        Print(Find(k, "length")) + Print(Find(k, "stretch")) + Print(Find(k, "disabled")) + Print(Find(k, "value")) +
        Print(Find(k, "curve_index")) +
        Print(Find(Call("sequence_track_get_keyframe", {alpha, Num(2)}), "curve_index")) +
        Print(Find(Call("sequence_track_get_keyframe", {label, Num(0)}), "value")) +
        Print(Call("sequence_track_get_keyframe", {alpha, Num(-1)})) +
        Print(Call("sequence_track_get_keyframe", {alpha, Num(3)})) +
        Print(Call("sequence_track_get_keyframe", {frames, Num(0)})) +
        Print(Call("is_method", {Member(s, "event_step")})) +
        TryPrintingMessage(Drop(Call("sequence_get", {Num(3)})));
    // Preparation bound event index 3 to a method; index 9 binds nothing.
    const Expr prepared = Call("sequence_get", {Num(0)});
    const std::string room =
        Print(Call("is_method", {Member(prepared, "event_step")})) + Print(Member(prepared, "event_create"));
    const RunnerProcessResult run = Play("sequences", kSequences, init, room);
    ASSERT_EQ(run.status, 0) << run.output;
    // Track ids in reading order: alpha 0, label 1, grp 2, flag 3, frames 4;
    // top-level lists run in reverse. The real keyframe's embedded flag picks
    // the owned curve (index 2, after ACRV's two) for curve index 2, and the
    // table's curve 1 without the flag.
    RunnerProcess_ExpectLines(run, {"ref sequence 2", "[ ref sequence 0,ref sequence 1,ref sequence 2 ]", "", "1", "0",
                                    "1", "60", "15", "2", "[ 4,2,1,0 ]", "label", "3", "11", "[ 3 ]", "[  ]",
                                    "[ ref animcurve 2 ]", "3", "0", "10", "5", "1", "0", "5", "2", "1", "hello",
                                    "-1", "-1", "-1", "0", "sequence_get() - specified sequence not valid", "1", "-1"});
}

// A sprite whose own sequence has four frame keyframes: the instance's
// image_index follows the head at the sequence's speed (which sprite_set_speed
// reaches), wraps with Animation End, and a script's image_index moves the
// head.
TEST_F(SequenceProcess, ASpritesSequencePlaysItsFrames) {
    std::string room = "code rm_code\n";
    room += RunnerProcess_CallLines("sprite_get_speed", {0}, true);
    room += RunnerProcess_CallLines("sprite_get_speed_type", {0}, true);
    room += RunnerProcess_CallLines("sprite_set_speed", {0, 2, 1});
    room += RunnerProcess_CallLines("sprite_get_speed", {0}, true);
    room += "asm exit.i\n";
    const std::string description =
        "header name=\"SpriteSequence\" width=64 height=64 rooms=0\n"
        "variables globals=0 instances=0 max_locals=0\n"
        "texture width=64 height=64 file=" + Test_DataPath("textures/page.png") + "\n"
        "tpag 0 x=2 y=2 w=28 h=28 tw=28 th=28 bw=28 bh=28\n"
        "sprite spr_seq width=28 height=28 frames=0,0,0,0 speed=15 speed_type=0\n"
        "sequence own sprite=spr_seq length=4 speed=1 speed_type=1 loop=1 xorigin=14 yorigin=14\n"
        "track WFSpriteFramesTrack frames\n"
        "keyframe 0 length=1 0:i0\n"
        "keyframe 1 length=1 0:i1\n"
        "keyframe 2 length=1 0:i2\n"
        "keyframe 3 length=1 0:i3\n" +
        room +
        "object obj_show sprite=0\n" +
        Script_Code("code show_step", Print(SelfVar("image_index")) + "exit\n") +
        Script_Code("code show_end", Print(Str("end")) + "exit\n") +
        "event obj_show step 0 show_step\n"
        "event obj_show other 7 show_end\n"
        "room rm_main width=64 height=64 code=rm_code\n"
        "instance rm_main obj_show 20 20 100001 image_index=1\n";
    const std::string path = RunnerProcess_WriteDescribedGame(m_dir, "sprite_sequence", description);
    ASSERT_FALSE(path.empty());
    const RunnerProcessResult run = RunnerProcess_Run("-frames 4 " + RunnerProcess_GameArg(path));
    ASSERT_EQ(run.status, 0) << run.output;
    // Speed 1 per game frame from the sequence, then 2. The first frame sees
    // image_index 1 (the script's) and moves the head there: 1 + 2 = 3.
    RunnerProcess_ExpectLines(run, {"1", "1", "2", "3", "end", "1", "3", "end", "1"});
}

// draw_sprite with image -1 in the Draw event of an instance whose sprite
// plays a sequence draws the frame the sequence gave its image_index; any
// other negative image draws nothing on such a sprite.
TEST_F(SequenceProcess, DrawSpriteOfMinusOneDrawsTheSequencesFrame) {
    const Expr pixel = Call("draw_getpixel", {Num(32), Num(32)});
    const std::string draw = Drop(Call("draw_clear", {Num(0)})) +
                             Drop(Call("draw_sprite", {Num(0), Num(-1), Num(32), Num(32)})) +
                             Print(SelfVar("image_index")) + Print(pixel) + Drop(Call("draw_clear", {Num(0)})) +
                             Drop(Call("draw_sprite", {Num(0), Num(-2), Num(32), Num(32)})) + Print(pixel);
    // The page's quadrants: red at (2, 2), yellow at (34, 34), green at (34, 2).
    const std::string description =
        "header name=\"SequenceDraw\" width=64 height=64 rooms=0\n"
        "variables globals=0 instances=0 max_locals=0\n"
        "texture width=64 height=64 file=" + Test_DataPath("textures/page.png") + "\n"
        "tpag 0 x=2 y=2 w=28 h=28 tw=28 th=28 bw=28 bh=28\n"
        "tpag 0 x=34 y=34 w=28 h=28 tw=28 th=28 bw=28 bh=28\n"
        "tpag 0 x=34 y=2 w=28 h=28 tw=28 th=28 bw=28 bh=28\n"
        "sprite spr_seq width=28 height=28 frames=0,1,2,1\n"
        "sequence own sprite=spr_seq length=4 speed=1 speed_type=1 loop=1 xorigin=14 yorigin=14\n"
        "track WFSpriteFramesTrack frames\n"
        "keyframe 0 length=1 0:i0\n"
        "keyframe 1 length=1 0:i1\n"
        "keyframe 2 length=1 0:i2\n"
        "keyframe 3 length=1 0:i3\n"
        "object obj_show sprite=0\n" +
        Script_Code("code show_draw", draw + "exit\n") +
        "event obj_show draw 0 show_draw\n"
        "room rm_main width=64 height=64\n"
        "instance rm_main obj_show 20 20 100001\n";
    const std::string path = RunnerProcess_WriteDescribedGame(m_dir, "sequence_draw", description);
    ASSERT_FALSE(path.empty());
    const RunnerProcessResult run = RunnerProcess_Run("-frames 4 " + RunnerProcess_GameArg(path));
    ASSERT_EQ(run.status, 0) << run.output;
    // Frames 1 (yellow), 2 (green), 3 (yellow), then the wrap to 0 (red);
    // image -2 leaves the black clear each time.
    RunnerProcess_ExpectLines(run, {"1", "2678000", "0", "2", "3983400", "0", "3", "2678000", "0", "0", "2631910",
                                    "0"});
}

TEST_F(SequenceProcess, AnUnknownTrackTypeRefusesTheGame) {
    const RunnerProcessResult run =
        Play("unknown", "sequence s\ntrack WFNoSuchTrack A\n", Print(Num(1)));
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(run.Has("Game file refused: SEQN sequence 0 cannot be read")) << run.output;
}

}  // namespace
