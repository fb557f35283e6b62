// The runner on builder-made games whose scripts edit and make sequences:
// the writers, sequence_create and sequence_destroy, the makers of tracks,
// keyframes and keyframe data, sequence_get_objects over nested (and
// self-nesting) sequences, and sequence_instance_override_object.
#include <gtest/gtest.h>

#include <string>

#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

// Runs whole games in the real runner and judges them by the lines their scripts print. Script
// bodies are assembled as text with the Call, Print and Drop helpers, wrapped by
// SequenceBuiltinsCode, which adds the closing exit, and joined with a text description of
// objects, sequences and rooms. Play writes that description as a game into the test's temporary
// directory and runs it for a set number of frames. The scripts refer to objects and sequences by
// index in many places, so the order of the declarations in a description matters.
std::string SequenceBuiltinsCode(const std::string& name, const std::string& body) {
    return Script_Code("code " + name, body + "exit\n");
}

class SequenceBuiltinsProcess : public ::testing::Test {
protected:
    void SetUp() override { m_dir = Test_MakeTempDir("sequence_builtins_process"); }
    RunnerProcessResult Play(const std::string& name, const std::string& description, int frames = 1) {
        const std::string path = RunnerProcess_WriteDescribedGame(m_dir, name, description);
        // A game that could not be written is not run; the caller gets a default-made result,
        // whose output has none of the expected lines.
        if (path.empty()) return {};
        return RunnerProcess_Run("-frames " + std::to_string(frames) + " " + RunnerProcess_GameArg(path));
    }
    std::string m_dir;
};

// seq_outer (0) names obj_a and nests seq_inner (1), which names obj_b and
// obj_a and nests seq_outer and itself.
const char* const kNested =
    "object obj_a\nobject obj_b\nobject obj_c\n"
    "sequence seq_outer\n"
    "track WFInstanceTrack a\nkeyframe 0 0:i0\n"
    "track WFSequenceTrack inner\nkeyframe 0 0:i1\n"
    "sequence seq_inner\n"
    "track WFInstanceTrack b\nkeyframe 0 0:i1 1:i0\n"
    "track WFSequenceTrack loops\nkeyframe 0 0:i0\nkeyframe 5 0:i1\n";

TEST_F(SequenceBuiltinsProcess, ScriptsEditMakeAndListSequences) {
    const Expr s = Global("s");
    // Wraps the calls one by one, so that an error raised by one prints its message and the script
    // goes on to the next. A single wrapper around them all would end at the first error.
    const auto each = [](const std::vector<Expr>& calls) {
        std::string code;
        for (const Expr& e : calls) code += TryPrintingMessage(Print(e));
        return code;
    };
    // The setters are read back to show how input is treated: a length of -3 becomes 0 and 12.7
    // becomes 12, a speed of -5 becomes 0, and loop mode 7 is kept as it is. The failing calls
    // come after the good ones, and s is destroyed last because the calls before still use it. The
    // final query on index 0 shows that the refused destroy left seq_outer in place.
    const std::string init =
        SetGlobal("s", Call("sequence_create")) +
        Drop(Call("sequence_length", {s, Num(-3)})) + Print(Call("sequence_get_length", {s})) +
        Drop(Call("sequence_length", {s, Num(12.7)})) + Print(Call("sequence_get_length", {s})) +
        Drop(Call("sequence_fps", {s, Num(-5)})) + Print(Call("sequence_get_fps", {s})) +
        Drop(Call("sequence_fps", {s, Num(24)})) + Print(Call("sequence_get_fps", {s})) +
        Drop(Call("sequence_loopmode", {s, Num(7)})) + Print(Call("sequence_get_loopmode", {s})) +
        Drop(Call("sequence_name", {s, Str("made")})) + Print(Call("sequence_get_name", {Str("made")})) +
        Print(Call("sequence_get_objects", {Str("seq_outer")})) +
        Print(Call("sequence_get_objects", {Str("seq_inner")})) +
        Print(Call("sequence_get_objects", {s})) +
        Print(Call("sequence_track_get_type", {Call("sequence_track_new", {Num(19)})})) +
        Print(Call("typeof", {Call("sequence_keyframe_new", {Num(15)})})) +
        Print(Call("typeof", {Call("sequence_keyframedata_new", {Num(16)})})) +
        // Silent: nothing named.
        Print(Call("sequence_length", {Str("none"), Num(5)})) + Print(Call("sequence_get_objects", {Str("none")})) +
        each({Call("sequence_length", {s}), Call("sequence_fps", {s}), Call("sequence_loopmode", {s}),
              Call("sequence_name", {s}), Call("sequence_get_objects", {}),
              Call("sequence_destroy", {}), Call("sequence_destroy", {Str("none")}),
              Call("sequence_destroy", {Str("seq_outer")}), Call("sequence_keyframe_new", {}),
              Call("sequence_keyframe_new", {Num(12)}), Call("sequence_keyframedata_new", {Num(0)}),
              Call("sequence_keyframedata_new", {}), Call("sequence_track_new", {Num(12)}),
              Call("sequence_track_new", {Num(15)}), Call("sequence_track_new", {Num(16)}),
              Call("sequence_track_new", {}), Call("sequence_instance_override_object", {s, Num(0), Num(1)}),
              Call("sequence_instance_override_object", {s})}) +
        Drop(Call("sequence_destroy", {s})) + Print(Call("sequence_exists", {s})) +
        Print(Call("sequence_exists", {Num(0)}));
    // kNested comes first, which gives seq_outer index 0 and seq_inner index 1, the numbers its
    // own keyframes use. The code runs as global init, so its output does not depend on anything
    // in the room.
    const std::string game = "header rooms=0\nvariables globals=1 instances=0 max_locals=0\nvariable s\n" +
                             std::string(kNested) + SequenceBuiltinsCode("init", init) + "global_init init\nroom rm\n";
    const RunnerProcessResult run = Play("edit", game);
    ASSERT_EQ(run.status, 0) << run.output;
    // The lists fit a walk that meets the last track first. From seq_outer it enters seq_inner,
    // whose "loops" track leads only to sequences already being walked; track b then gives 1 and
    // 0, and obj_a from track a is a repeat. From seq_inner, "loops" enters seq_outer first, which
    // gives 0, and b adds 1.
    RunnerProcess_ExpectLines(
        run, {"0", "12", "0", "24", "7", "made",
              // Each object once, in the order met (list and channel-slot order); the
              // self-nesting walk ends.
              "[ ref object 1,ref object 0 ]", "[ ref object 0,ref object 1 ]", "[  ]", "19", "struct", "struct",
              "-1", "-1",
              "sequence_length() - wrong number of arguments", "sequence_fps() - wrong number of arguments",
              "sequence_loopmode() - wrong number of arguments", "sequence_name() - wrong number of arguments",
              "sequence_get_objects() - wrong number of arguments",
              "sequence_destroy() - requires a sequence ID or object",
              "sequence_destroy() - specified sequence not valid",
              "sequence_destroy() - can't delete a sequence created in the IDE",
              "sequencekeyframe_new() - requires a type parameter", "Unsupported keyframe type",
              "Unsupported keyframe type", "sequencekeyframedata_new() - requires a type parameter",
              "Unsupported track type", "Unsupported track type", "Unsupported track type",
              "sequencetrack_new() - requires a type parameter",
              "sequence_instance_override_object() - specified sequence instance is not valid",
              "sequence_instance_override_object() - wrong number of arguments", "0", "1"});
}

// The sequence makes an obj_a for frames 0-20; in its first Step it hands its
// channel to the room's obj_b (by instance): obj_a goes, obj_b is driven.
TEST_F(SequenceBuiltinsProcess, AnOverrideHandsTheChannelToAnInstance) {
    // The room's obj_b starts at x 5 and the position track says 40, so the printed x tells
    // whether the sequence drives it. The override names obj_a by object index 0 and its
    // replacement by the instance that instance_find returns for object 1. Three frames leave
    // Steps after the hand-over in which obj_b can print its new place.
    const std::string game =
        "header rooms=0 last_instance=100001\nobject obj_a\nobject obj_b\n" +
        SequenceBuiltinsCode("a_step", Print(Str("a")) +
                           Drop(Call("sequence_instance_override_object",
                                     {SelfVar("sequence_instance"), Num(0), Call("instance_find", {Num(1), Num(0)})}))) +
        SequenceBuiltinsCode("b_step", Print(Str("b")) + Print(SelfVar("in_sequence")) + Print(SelfVar("x"))) +
        "event obj_a step 0 a_step\nevent obj_b step 0 b_step\n"
        "sequence seq_ovr loop=0 speed=1 speed_type=1 length=20\n"
        "track WFInstanceTrack dot\nkeyframe 0 length=20 0:i0\n"
        "track WFRealTrack position depth=1 subtype=14\n"
        "keyframe 0 length=20 0:f40,i0,i-1 1:f0,i0,i-1\n"
        "room rm\ninstance rm obj_b 5 5 100001\nlayer rm things 1 0 kind=assets sequences=0:0:0\n";
    const RunnerProcessResult run = Play("override", game, 3);
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string& out = run.output;
    EXPECT_NE(out.find("a\n"), std::string::npos) << out;
    // After the hand-over obj_a is gone and obj_b follows the track at x 40.
    EXPECT_NE(out.find("b\n1\n40\n"), std::string::npos) << out;
    // The first and the last match being the same means that obj_a printed exactly once: its Step
    // ran in one frame and never after the hand-over.
    EXPECT_EQ(out.find("a\n"), out.rfind("a\n")) << out;
}

// The sequence's Create method runs before its first update: an override of
// obj_a by obj_c there makes the first update create an obj_c in its place.
TEST_F(SequenceBuiltinsProcess, AnOverrideBeforeTheFirstUpdateTakesEffectAtIt) {
    // Here the replacement is an object index, 2, and not an instance. obj_b has no part in the
    // sequence, but its declaration is what makes obj_c number 2. The Create method passes
    // @@This@@ as the sequence instance, as no object made by the sequence exists yet to read
    // sequence_instance from.
    const std::string game =
        "header rooms=0\nobject obj_a\nobject obj_b\nobject obj_c\n" + SequenceBuiltinsCode("a_step", Print(Str("a"))) +
        SequenceBuiltinsCode("c_step", Print(Str("c")) + Print(SelfVar("in_sequence"))) +
        "event obj_a step 0 a_step\nevent obj_c step 0 c_step\n" +
        SequenceBuiltinsCode("wfl_Script_scr_create",
                             Drop(Call("sequence_instance_override_object", {Call("@@This@@"), Num(0), Num(2)}))) +
        "script scr_create wfl_Script_scr_create\n"
        "sequence seq_ovr loop=0 speed=1 speed_type=1 length=20\nsequence_event 0 scr_create\n"
        "track WFInstanceTrack dot\nkeyframe 0 length=20 0:i0\n"
        "room rm\nlayer rm things 1 0 kind=assets sequences=0:0:0\n";
    const RunnerProcessResult run = Play("early", game, 2);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(run.Has("\na\n")) << run.output;
    // Two frames give two Steps, and obj_c prints its letter and in_sequence in both, so it was
    // there from the first frame on.
    RunnerProcess_ExpectLines(run, {"c", "1", "c", "1"});
}

}  // namespace
