// The runner on builder-made games whose rooms hold sequence elements: the
// element's sequence instance is built at room start, advances before the
// Step event, and its instance track makes and drives an instance along a
// "position" track; a room's own sequence list becomes a "Sequence" layer.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

std::string SequencePlaybackCode(const std::string& name, const std::string& body) {
    return Script_Code("code " + name, body + "exit\n");
}

// obj_dot (0) prints x, y, in_sequence and the type of sequence_instance
// each Step. seq_move (0): one frame per game frame over 20 frames; an
// instance track making obj_dot for frames 0-20 with a position child of
// (10, 20) from frame 0 and (110, 20) from frame 2 (step keys).
std::string SequencePlaybackGame(const std::string& rooms, int loop = 1) {
    return "header rooms=0\nobject obj_dot\n" +
           SequencePlaybackCode("dot_step", Print(SelfVar("x")) + Print(SelfVar("y")) + Print(SelfVar("in_sequence")) +
                                Print(Call("typeof", {SelfVar("sequence_instance")}))) +
           "event obj_dot step 0 dot_step\n"
           "sequence seq_move loop=" +
           std::to_string(loop) +
           " speed=1 speed_type=1 length=20\n"
           "track WFInstanceTrack dot\n"
           "keyframe 0 length=20 0:i0\n"
           "track WFRealTrack position depth=1 subtype=14\n"
           "keyframe 0 length=1 0:f10,i0,i-1 1:f20,i0,i-1\n"
           "keyframe 2 length=1 0:f110,i0,i-1 1:f20,i0,i-1\n" +
           rooms;
}

class SequencePlaybackProcess : public ::testing::Test {
protected:
    void SetUp() override { m_dir = Test_MakeTempDir("sequence_playback_process"); }
    RunnerProcessResult Play(const std::string& name, const std::string& description, int frames) {
        const std::string path = RunnerProcess_WriteDescribedGame(m_dir, name, description);
        if (path.empty()) return {};
        return RunnerProcess_Run("-frames " + std::to_string(frames) + " " + RunnerProcess_GameArg(path));
    }
    std::string m_dir;
};

TEST_F(SequencePlaybackProcess, AnElementDrivesItsInstanceAlongAPositionTrack) {
    // The element sits at (5, 7): the instance follows the track offset by it.
    const RunnerProcessResult run =
        Play("drive", SequencePlaybackGame("room rm\nlayer rm things 1 0 kind=assets sequences=0:5:7\n"), 3);
    ASSERT_EQ(run.status, 0) << run.output;
    // The head moves to 1, 2, 3 before each Step.
    RunnerProcess_ExpectLines(run, {"15", "27", "1", "struct", "115", "27", "1", "struct", "115", "27", "1", "struct"});
}

TEST_F(SequencePlaybackProcess, APlayOnceSequenceLetsItsInstanceGoAtTheEnd) {
    // Play once over 20 frames: after frame 20 the instance is no longer driven.
    const RunnerProcessResult run =
        Play("once", SequencePlaybackGame("room rm\nlayer rm things 1 0 kind=assets sequences=0:0:0\n", 0), 21);
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string& out = run.output;
    EXPECT_NE(out.find("1\nstruct\n"), std::string::npos) << out;
    // The last Step: the head reached 20, the sequence finished, in_sequence is off.
    EXPECT_NE(out.rfind("0\nundefined\n"), std::string::npos) << out;
}

// The room's own list names sequence 0 and 99 (none): one "Sequence" layer
// with one element; whether ROOM comes before or after SEQN.
TEST_F(SequencePlaybackProcess, ARoomsOwnSequenceListMakesOneSequenceLayer) {
    const std::string probe = SequencePlaybackCode("rm_code", Print(Call("layer_get_id", {Str("Sequence")})) +
                                                  Print(Call("array_length", {Call("layer_get_all_elements",
                                                                                   {Str("Sequence")})})));
    const char* roomFirst =
        "order GEN8 OPTN LANG EXTN SOND AGRP SPRT BGND PATH SCPT GLOB SHDR FONT TMLN OBJT FEDS ACRV ROOM SEQN TAGS "
        "DAFL EMBI TPAG TGIN CODE VARI FUNC STRG TXTR AUDO FEAT WFEN\n";
    for (const char* order : {"", roomFirst}) {
        const RunnerProcessResult run =
            Play(std::string("own") + (*order ? "_room_first" : ""),
                 SequencePlaybackGame(probe + "room rm code=rm_code sequences=0,99\n") + order, 1);
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("\n1\n"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("10\n20\n1\nstruct\n"), std::string::npos) << run.output;
    }
}

}  // namespace

namespace {

class SequenceInstanceProcess : public SequencePlaybackProcess {};

// Two keyframes on one instance track, 0-10 making obj_a and 10-20 making
// obj_b; the head reaches 12 at the first update: obj_a is hidden, obj_b shown.
TEST_F(SequenceInstanceProcess, OnlyTheActiveKeyframesInstanceIsShown) {
    const std::string game = "header rooms=0\nobject obj_a\nobject obj_b\n" +
                             SequencePlaybackCode("show", Print(Call("object_get_name", {SelfVar("object_index")})) +
                                                              Print(SelfVar("visible"))) +
                             "event obj_a step 0 show\nevent obj_b step 0 show\n"
                             "sequence seq_pair loop=0 speed=12 speed_type=1 length=20\n"
                             "track WFInstanceTrack pair\n"
                             "keyframe 0 length=10 0:i0\n"
                             "keyframe 10 length=10 0:i1\n"
                             "room rm\nlayer rm things 1 0 kind=assets sequences=0:0:0\n";
    const RunnerProcessResult run = Play("pair", game, 1);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(run.Has("\nobj_a\n0\n")) << run.output;
    EXPECT_TRUE(run.Has("\nobj_b\n1\n")) << run.output;
}

// The Create event of the instance a sequence makes destroys the layer of
// the sequence's own element: the sequence instance goes once its pass ends
// (nothing is touched after it, under the address sanitiser) and the game runs on.
TEST_F(SequenceInstanceProcess, ACreateEventRemovingItsOwnElementIsSafe) {
    const std::string game =
        "header rooms=0\nobject obj_a\n" +
        SequencePlaybackCode("wreck", Drop(Call("layer_destroy", {Str("things")})) + Print(Str("wrecked"))) +
        SequencePlaybackCode("alive", Print(Str("alive")) + Print(SelfVar("in_sequence"))) +
        "event obj_a create 0 wreck\nevent obj_a step 0 alive\n"
        "sequence seq_one loop=1 speed=1 speed_type=1 length=20\n"
        "track WFInstanceTrack one\n"
        "keyframe 0 length=20 0:i0\n"
        "room rm\nlayer rm things 1 0 kind=assets sequences=0:0:0\n";
    const RunnerProcessResult run = Play("wreck", game, 3);
    ASSERT_EQ(run.status, 0) << run.output;
    // The owned instance is destroyed with the sequence: no Step of it.
    EXPECT_TRUE(run.Has("\nwrecked\n")) << run.output;
    EXPECT_FALSE(run.Has("\nalive\n")) << run.output;
    EXPECT_FALSE(run.Has("AddressSanitizer")) << run.output;
}

}  // namespace

namespace {

// Games with sound a.wav (index 0) in the default group, run with the file
// audio device.
class SequenceAudioProcess : public SequencePlaybackProcess {
protected:
    static std::string Sound() {
        return "audio_group audiogroup_default\nsound a.wav kind=101\naudio file=" +
               Test_DataPath("audio/facade/a.wav") + "\n";
    }
    RunnerProcessResult PlayHeard(const std::string& name, const std::string& description, int frames) {
        const std::string path = RunnerProcess_WriteDescribedGame(m_dir, name, description);
        if (path.empty()) return {};
        return RunnerProcess_Run(RunnerProcess_GameArg(path) + " -frames " + std::to_string(frames) +
                                 " -audiodevice 'wav:" + m_dir + "/" + name + ".wav'");
    }
};

// A play-once sequence, one frame per game frame, with an audio track of a
// looping sound over frames 1-3 and 4-6 (each entered at its start, so at
// offset 0): the voice plays while a keyframe holds the head, stops at each
// keyframe's end and when the sequence finishes.
TEST_F(SequenceAudioProcess, VoicesFollowTheirKeyframes) {
    const std::string game =
        "header rooms=0\nobject obj_ear\n" + SequencePlaybackCode("listen", Print(Call("audio_is_playing", {Num(0)}))) +
        "event obj_ear step 0 listen\n" + Sound() +
        "sequence seq_snd loop=0 speed=1 speed_type=1 length=6\n"
        "track WFAudioTrack snd\n"
        "keyframe 1 length=2 0:i0,i-1,i0\n"
        "keyframe 4 length=2 0:i0,i-1,i0\n" +
        SequencePlaybackCode("rm_code", Drop(Call("instance_create_depth", {Num(0), Num(0), Num(0), Num(0)}))) +
        "room rm code=rm_code\nlayer rm things 1 0 kind=assets sequences=0:0:0\n";
    const RunnerProcessResult run = PlayHeard("audio", game, 7);
    ASSERT_EQ(run.status, 0) << run.output;
    // Heads 1 .. 6, then finished.
    RunnerProcess_ExpectLines(run, {"1", "1", "0", "1", "1", "0", "0"});
}

// An element moved by its Step every frame is evaluated again before it is
// drawn, at the same head: its looping voice plays on (one voice id on every
// line) rather than starting again each frame.
TEST_F(SequenceAudioProcess, AnElementMovedEachStepKeepsItsVoice) {
    const Expr voice = Call("variable_struct_get",
                            {Call("array_get", {Call("variable_struct_get",
                                                     {Call("layer_sequence_get_instance", {Global("e")}),
                                                      Str("activeTracks")}),
                                                Num(0)}),
                             Str("soundIndex")});
    const std::string game =
        "header rooms=0\nobject obj_mover\n" +
        SequencePlaybackCode("move",
                             Drop(Call("layer_sequence_x", {Global("e"), Call("random", {Num(100)})})) + Print(voice)) +
        "event obj_mover step 0 move\n" + Sound() +
        "sequence seq_snd loop=1 speed=1 speed_type=1 length=60\n"
        "track WFAudioTrack snd\n"
        "keyframe 0 length=60 0:i0,i-1,i0\n" +
        SequencePlaybackCode("rm_code",
                             SetGlobal("e", Call("layer_sequence_create", {Str("L"), Num(0), Num(0), Num(0)})) +
                                 Drop(Call("instance_create_depth", {Num(0), Num(0), Num(0), Num(0)}))) +
        "room rm code=rm_code\nlayer rm L 1 0 kind=assets\n";
    const RunnerProcessResult run = PlayHeard("moved", game, 4);
    ASSERT_EQ(run.status, 0) << run.output;
    std::vector<std::string> ids;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) ids.push_back(line);
    ASSERT_EQ(ids.size(), 4u) << run.output;
    for (const std::string& id : ids) EXPECT_EQ(id, ids[0]) << run.output;
    EXPECT_NE(ids[0], "-1") << run.output;
}

}  // namespace

namespace {

class SequenceImageProcess : public SequencePlaybackProcess {};

// An instance track with an image speed makes an obj_show whose sprite
// carries a sequence: the frame shown is that of the sprite sequence's frames
// track at the image time (the frames since the keyframe began at image speed
// 1), looping over its 4 frames, whose image indices run 3, 2, 1, 0.
TEST_F(SequenceImageProcess, AnImageSpeedShowsTheSpriteSequencesFrame) {
    const std::string game =
        "header rooms=0\n"
        "texture width=64 height=64 file=" + Test_DataPath("textures/page.png") + "\n"
        "tpag 0 x=2 y=2 w=28 h=28 tw=28 th=28 bw=28 bh=28\n"
        "sprite spr_seq width=28 height=28 frames=0,0,0,0\n"
        "sequence own sprite=spr_seq length=4 speed=1 speed_type=0 loop=1\n"
        "track WFSpriteFramesTrack frames\n"
        "keyframe 0 length=1 0:i3\nkeyframe 1 length=1 0:i2\nkeyframe 2 length=1 0:i1\nkeyframe 3 length=1 0:i0\n"
        "object obj_show sprite=0\n" +
        SequencePlaybackCode("show_step", Print(SelfVar("image_index"))) + "event obj_show step 0 show_step\n"
        "sequence seq_anim loop=0 speed=1 speed_type=1 length=20\n"
        "track WFInstanceTrack shown\nkeyframe 0 length=20 0:i0\n"
        "track WFRealTrack image_speed depth=1 subtype=17\nkeyframe 0 length=20 0:f1,i0,i-1\n"
        "room rm\nlayer rm things 1 0 kind=assets sequences=0:0:0\n";
    const RunnerProcessResult run = Play("image", game, 4);
    ASSERT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {"2", "1", "0", "3"});
}

}  // namespace

namespace {

// A sequence whose sequence track plays the sequence itself: the nesting is
// entered once (the instance track makes its obj_a once) and the game runs on.
TEST_F(SequenceImageProcess, ASequenceThatNestsItselfPlays) {
    const std::string game = "header rooms=0\nobject obj_a\n" + SequencePlaybackCode("a_create", Print(Str("made"))) +
                             "event obj_a create 0 a_create\n"
                             "sequence seq_self loop=1 speed=1 speed_type=1 length=10\n"
                             "track WFInstanceTrack a\nkeyframe 0 length=10 0:i0\n"
                             "track WFSequenceTrack me\nkeyframe 0 length=10 0:i0\n"
                             "room rm\nlayer rm things 1 0 kind=assets sequences=0:0:0\n";
    const RunnerProcessResult run = Play("self", game, 3);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("made"), run.output.rfind("made")) << run.output;
    EXPECT_TRUE(run.Has("\nmade\n")) << run.output;
}

}  // namespace
