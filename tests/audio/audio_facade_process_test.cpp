// The runner on builder-made games that reach the audio built-ins through the
// facade: three sounds mixed into the file device (compared with the
// reference of tools/make_facade_mix_fixture.py), the playback-ended and
// system-status events, the argument rules, the effect structs, and the
// neutral answers under "-noaudio".
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"
#include "wav_reference.h"

namespace {

std::string Fixture(const char* name) { return Test_DataPath(std::string("audio/facade/") + name); }

std::string Code(const std::string& name, const std::string& body) {
    return Script_Code("code " + name, body + "exit\n");
}

// target.member = value; target.member[index] = value; target.member.
std::string SetMember(const Expr& target, const std::string& member, const Expr& value) {
    return value.code + target.code + "pushi -9\npop.v.v 0 var:" + member + ":0x80000000\n";
}
std::string SetElement(const Expr& target, const std::string& member, int index, const Expr& value) {
    return value.code + target.code + "pushi -9\npushi " + std::to_string(index) + "\npop.v.v 0 var:" + member +
           ":0\n";
}
Expr Member(const Expr& target, const std::string& member) {
    return {target.code + "pushi -9\npush.v var:" + member + ":0x80000000\n"};
}
Expr Undefined() { return Builtin("undefined"); }
Expr Typeof(const Expr& e) { return Call("typeof", {e}); }
Expr NewStruct(const std::vector<Expr>& pairs = {}) { return Call("@@NewObject@@", pairs); }

// The sounds a.wav, b.wav and c.wav (indices 0, 1 and 2) in group 0.
std::string Sounds() {
    return "audio_group audiogroup_default\nsound a.wav kind=101\nsound b.wav kind=101\nsound c.wav kind=101\naudio file=" + Fixture("a.wav") +
           "\naudio file=" + Fixture("b.wav") + "\naudio file=" + Fixture("c.wav") + "\n";
}

// The stereo 16-bit samples of a WAV file as floats, or empty.
class AudioFacadeProcess : public ::testing::Test {
protected:
    void SetUp() override { m_dir = Test_MakeTempDir("audio_facade_process"); }
    // `untilEnd`: the game ends itself, after however many frames (RunnerProcess_RunUntilEnd).
    RunnerProcessResult Play(const std::string& name, const std::string& description, const std::string& args,
                             bool untilEnd = false) {
        const std::string game = RunnerProcess_WriteDescribedGame(m_dir, name, description);
        EXPECT_FALSE(game.empty());
        const std::string arguments = RunnerProcess_GameArg(game) + " " + args;
        return untilEnd ? RunnerProcess_RunUntilEnd(arguments) : RunnerProcess_Run(arguments);
    }
    std::string m_dir;
};

// Plays a.wav plain at gain 0.5, b.wav looping on an emitter to the right and
// c.wav on an emitter whose bus carries a reverb; the second frame stops b.
std::string MixGame() {
    const std::string init =
        SetGlobal("em1", Call("audio_emitter_create")) +
        Drop(Call("audio_emitter_position", {Global("em1"), Num(-100), Num(0), Num(0)})) +
        SetGlobal("em2", Call("audio_emitter_create")) +
        Drop(Call("audio_emitter_position", {Global("em2"), Num(0), Num(0), Num(100)})) +
        SetGlobal("bus", Call("audio_bus_create")) +
        TryPrintingMessage(SetElement(Global("bus"), "effects", 0, Call("audio_effect_create", {Num(5)})) +
                         Drop(Call("audio_emitter_bus", {Global("em2"), Global("bus")}))) +
        SetGlobal("vb", Num(-1)) +
        TryPrintingMessage(SetGlobal("va", Call("audio_play_sound", {Num(0), Num(10), Num(0), Num(0.5)})) +
                         SetGlobal("vb", Call("audio_play_sound_on", {Global("em1"), Num(1), Num(1), Num(10)})) +
                         SetGlobal("vc", Call("audio_play_sound_on", {Global("em2"), Num(2), Num(0), Num(10)})) +
                         Print(Global("va")) + Print(Global("vb")) + Print(Global("vc"))) +
        Print(Call("lin_to_db", {Num(0.5)})) + Print(Call("audio_get_name", {Num(0)})) + Print(Global("em1")) +
        "push.i 0\nconv.i.v\npop.v.v -5 var:tick:0xA0000000\n";
    const std::string step = "pushglb.v 0 var:tick:0xA0000000\npush.i 1\nadd.i.v\npop.v.v -5 var:tick:0xA0000000\n"
                             "pushglb.v 0 var:tick:0xA0000000\npush.i 2\ncmp.i.v eq\nbf skip\n" +
                             Drop(Call("audio_stop_sound", {Global("vb")})) + Print(Str("stopped b")) + "skip:\n";
    return "header name=\"AudioMix\" speed=60\nvariables globals=0 instances=0 max_locals=0\n" + Sounds() +
           Code("init", init) + "global_init init\nobject obj_ctl\n" + Code("ctl_step", step) +
           "event obj_ctl step 0 ctl_step\n" + RunnerProcess_AsyncPrinter({75, 80}) +
           "instance rm_async obj_ctl 0 0 100001\n";
}

TEST_F(AudioFacadeProcess, ThreeSoundsMixIntoTheFileAsTheReferenceSays) {
    const std::string wav = m_dir + "/out.wav";
    RunnerProcessResult run = Play("mix", MixGame(), "-frames 6 -audiodevice 'wav:" + wav + "'");
    EXPECT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {"400001", "400002", "400003", "-6.02", "a", "0",
                                    "async event 75 {\"event_type\":\"audio_system_status\",\"status\":\"available\"}",
                                    "stopped b"});
    // The stopped voice's event comes by the next frame but one; the others when they end.
    EXPECT_TRUE(run.Has("\nasync event 80 {\"asset_id\":1.0,\"sound_id\":400002.0,\"was_stopped\":1.0}\n")) << run.output;
    EXPECT_TRUE(run.Has("\nasync event 80 {\"asset_id\":2.0,\"sound_id\":400003.0,\"was_stopped\":0.0}\n"));
    EXPECT_TRUE(run.Has("\nasync event 80 {\"asset_id\":0.0,\"sound_id\":400001.0,\"was_stopped\":0.0}\n"));
    WavReference_ExpectNear(WavReference_Samples(wav), WavReference_Expected(Fixture("expected.txt")), 1e-4f);
}

// The argument rules of the play built-ins, the result kinds, the bus
// argument test, the groups (event 72 when group 1 loads) and the deprecated
// music built-ins.
std::string RulesGame() {
    const std::string init =
        TryPrintingMessage(Drop(Call("audio_play_sound", {Num(0), Num(10)}))) +
        TryPrintingMessage(Drop(Call("audio_play_sound_on", {Num(0), Num(0), Num(0)}))) +
        TryPrintingMessage(Drop(Call("audio_play_sound_at", {Num(0), Num(0), Num(0), Num(0), Num(0), Num(0), Num(0),
                                                           Num(0)}))) +
        Print(Call("audio_sound_get_gain", {Call("audio_play_sound", {Num(0), Num(10), Num(0), Num(-1)})})) +
        SetGlobal("v", Call("audio_play_sound", {Num(0), Num(10), Num(0), Undefined(), Num(0.02)})) +
        Print(Call("audio_sound_get_gain", {Global("v")})) +
        Print(Call("audio_sound_get_track_position", {Global("v")})) +
        Print(Call("audio_sound_get_gain", {Call("audio_play_sound", {Num(0), Num(10), Num(0), Num(0.2), Num(0),
                                                                      Num(1), Num(1), Num(5)})})) +
        Print(Call("audio_exists", {Undefined()})) + Print(Call("audio_exists", {Str("x")})) +
        Print(Call("audio_exists", {Num(2)})) + Print(Call("audio_exists", {Num(9)})) +
        TryPrintingMessage(Print(Call("audio_sound_is_playable", {Undefined()}))) +
        Print(Typeof(Call("audio_get_listener_info", {Num(0)}))) +
        Print(Typeof(Call("audio_listener_get_data", {Num(0)}))) + Print(Typeof(Call("audio_system"))) +
        Print(Typeof(Call("audio_emitter_exists", {Num(0)}))) +
        Print(Typeof(Call("audio_sound_get_listener_mask", {Num(0)}))) +
        SetGlobal("em", Call("audio_emitter_create")) +
        TryPrintingMessage(Drop(Call("audio_emitter_bus", {Global("em"), Num(5)}))) +
        TryPrintingMessage(Drop(Call("audio_emitter_bus", {Global("em"), Call("audio_effect_create", {Num(2)})}))) +
        TryPrintingMessage(Drop(Call("audio_emitter_gain", {Num(5), Num(1)}))) +
        Print(Call("audio_play_sound_on", {Global("em"), Num(0), Num(0), Num(10)})) +
        Print(Call("audio_play_sound_on", {Num(7), Num(0), Num(0), Num(10)})) +
        SetGlobal("assets", Call("audio_group_get_assets", {Num(0)})) +
        Print(Call("array_length", {Global("assets")})) + Print(Typeof(Call("array_get", {Global("assets"), Num(2)}))) +
        Print(Call("array_get", {Global("assets"), Num(2)})) + Print(Call("audio_group_is_loaded", {Num(1)})) +
        Print(Call("audio_group_load", {Num(1)})) + Print(Call("audio_music_is_playing")) +
        // A looping voice's properties, the master gain, an emitter's values, a group's name.
        SetGlobal("w", Call("audio_play_sound", {Num(1), Num(0), Num(1)})) +
        Drop(Call("audio_sound_pitch", {Global("w"), Num(2)})) + Print(Call("audio_sound_get_pitch", {Global("w")})) +
        Drop(Call("audio_sound_loop", {Global("w"), Num(0)})) + Print(Call("audio_sound_get_loop", {Global("w")})) +
        Print(Call("audio_is_playing", {Global("w")})) + Drop(Call("audio_pause_sound", {Global("w")})) +
        Print(Call("audio_is_paused", {Global("w")})) + Print(Call("audio_get_type", {Num(0)})) +
        Print(Call("audio_sound_length", {Num(0)})) + Print(Call("audio_sound_get_audio_group", {Num(3)})) +
        Drop(Call("audio_master_gain", {Num(0.5)})) + Print(Call("audio_get_master_gain", {Num(0)})) +
        Print(Call("audio_get_listener_count")) +
        Drop(Call("audio_emitter_gain", {Global("em"), Num(0.25)})) +
        Drop(Call("audio_emitter_position", {Global("em"), Num(3), Num(4), Num(5)})) +
        Print(Call("audio_emitter_get_gain", {Global("em")})) + Print(Call("audio_emitter_get_y", {Global("em")})) +
        Print(Call("audio_group_name", {Num(1)})) + Drop(Call("audio_debug", {Num(1)})) +
        Drop(Call("audio_sync_group_debug", {Num(-1)})) + Drop(Call("audio_stop_all")) +
        Print(Call("audio_get_name", {Num(2)}));
    return "header name=\"AudioRules\" speed=60\nvariables globals=0 instances=0 max_locals=0\n" + Sounds() +
           "audio_group music\nsound d.wav kind=101 group=1 image=0\naudio group=1 file=" + Fixture("b.wav") + "\n" +
           Code("init", init) + "global_init init\n" + RunnerProcess_AsyncPrinter({72}) + "object obj_end\n" +
           Code("end_on_load", Drop(Call("game_end"))) + "event obj_end other 72 end_on_load\n" +
           "instance rm_async obj_end 0 0 100001\n";
}

TEST_F(AudioFacadeProcess, PlayBuiltinsFollowTheirArgumentRules) {
    // The group loads on its own thread; the game ends when its event comes.
    RunnerProcessResult run = Play("rules", RulesGame(), "-audiodevice 'wav:" + m_dir + "/r.wav'", true);
    EXPECT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(
        run, {"audio_play_sound requires at least 3 arguments", "audio_play_sound_on requires at least 4 arguments",
              "audio_play_sound_at requires at least 9 arguments",
              // A negative gain gives 0; an undefined gain keeps 1 beside an offset; eight arguments read none.
              "0", "1", "0.02", "1",
              // audio_exists of undefined, a string, a sound, no sound.
              "0", "0", "1", "0", "audio_sound_is_playable argument 1 incorrect type (undefined) expecting a Number (QBGI32)",
              "number", "int32", "int32", "bool", "int32",
              "audio_emitter_bus argument 2 incorrect type (number) needs to be an AudioBus struct",
              "audio_emitter_bus argument 2 incorrect type (struct) needs to be an AudioBus struct",
              "Audio emitter with index 5 does not exist!", "400004", "-1",
              // Group 0's sounds as 32-bit integers; group 1 loads, and its event comes.
              "3", "int32", "2", "0", "1", "audio_music_is_playing :: deprecated function", "0",
              "2", "0", "1", "1", "0", "0.04", "1", "0.50", "1", "0.25", "4", "music", "c",
              "async event 72 {\"group_id\":1.0,\"type\":\"audiogroup_load\"}"});
    EXPECT_TRUE(run.Has("Error: No emitter found for index 7\n")) << run.output;
}

// The effect structs: defaults, clamping, flooring, bypass by member and by
// initialiser, the filter frequency limit of a 48 kHz device, the
// equaliser's bands, a bad type, and a struct held only by a bus slot
// surviving a collection.
std::string EffectsGame() {
    auto show = [](const std::string& global, const std::vector<const char*>& members) {
        std::string text;
        for (const char* m : members) text += Print(Member(Global(global), m));
        return text;
    };
    auto band = [](const std::string& global, const char* b, const char* m) {
        return Print(Member(Member(Global(global), b), m));
    };
    const std::string init =
        SetGlobal("e", Call("audio_effect_create", {Num(0)})) +
        show("e", {"type", "bypass", "gain", "factor", "resolution"}) +
        Print(Call("string_format", {Member(Global("e"), "mix"), Num(1), Num(9)})) +
        SetMember(Global("e"), "factor", Num(7.9)) + SetMember(Global("e"), "resolution", Num(40)) +
        SetMember(Global("e"), "bypass", Num(0.7)) + show("e", {"factor", "resolution", "bypass"}) +
        SetGlobal("t", Call("audio_effect_create", {Num(6)})) + SetMember(Global("t"), "shape", Num(2.5)) +
        show("t", {"shape"}) +
        SetGlobal("i", Call("audio_effect_create", {Num(0), NewStruct({Str("bypass"), Num(0.7), Str("mix"), Num(2)})})) +
        show("i", {"bypass", "mix"}) +
        SetGlobal("h", Call("audio_effect_create", {Num(3)})) + SetMember(Global("h"), "cutoff", Num(30000)) +
        show("h", {"cutoff"}) + SetMember(Global("h"), "cutoff", Num(1)) + show("h", {"cutoff"}) +
        SetGlobal("q", Call("audio_effect_create", {Num(10)})) + band("q", "loshelf", "gain") +
        band("q", "eq1", "gain") + band("q", "eq2", "gain") + band("q", "hishelf", "gain") +
        band("q", "locut", "cutoff") + band("q", "hicut", "cutoff") +
        SetGlobal("q", Call("audio_effect_create", {Num(10), NewStruct()})) + band("q", "loshelf", "gain") +
        band("q", "eq1", "gain") + band("q", "hishelf", "gain") +
        SetGlobal("q", Call("audio_effect_create",
                            {Num(10), NewStruct({Str("locut"), NewStruct({Str("cutoff"), Num(80)})})})) +
        band("q", "locut", "cutoff") + band("q", "locut", "q") +
        Print(Call("audio_effect_create", {Num(12)})) +
        SetGlobal("bus", Call("audio_bus_create")) +
        SetElement(Global("bus"), "effects", 2, Call("audio_effect_create", {Num(2)})) +
        Drop(Call("gc_collect")) + Print(Member(Call("array_get", {Member(Global("bus"), "effects"), Num(2)}), "gain"));
    return "header name=\"AudioEffects\" speed=60\nvariables globals=0 instances=0 max_locals=0\n" +
           Code("init", init) + "global_init init\n";
}

TEST_F(AudioFacadeProcess, EffectStructsClampSeedAndDriveTheirInstances) {
    RunnerProcessResult run = Play("effects", EffectsGame(), "-frames 1 -audiodevice 'wav:" + m_dir + "/e.wav'");
    EXPECT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {// A new bitcrusher; mix is the float nearest 0.8.
                                    "0", "0", "1", "20", "8", "0.800000012",
                                    // factor 7.9 floors, resolution 40 clamps, bypass 0.7 by member is true.
                                    "7", "16", "1", "2",
                                    // By initialiser bypass 0.7 floors to 0 and mix 2 clamps to 1.
                                    "0", "1",
                                    // Half the 48 kHz device rate caps at 20000; the floor is 10.
                                    "20000", "10",
                                    // Equaliser bands without initialiser, then with an empty one.
                                    "3.98", "0.06", "1", "7.94", "10", "20000", "1", "1", "1",
                                    // A locut initialiser keeps the HPF2 default q.
                                    "80", "1.50", "undefined", "0.50"});
}

// A restart stops every sound at once: the looping voice of the first game
// is not playing when the room's code of the second game asks.
TEST_F(AudioFacadeProcess, ARestartStopsEverySound) {
    const std::string init = Print(Call("audio_is_playing", {Num(400001)})) +
                             Print(Call("audio_play_sound", {Num(1), Num(0), Num(1)})) +
                             Print(Call("audio_is_playing", {Num(400001)}));
    const std::string step = Drop(Call("game_restart"));
    const std::string d = "header name=\"AudioRestart\" speed=60\nvariables globals=0 instances=0 max_locals=0\n" +
                          Sounds() + Code("rm_code", init) + "object obj_ctl\n" + Code("ctl_step", step) +
                          "event obj_ctl step 0 ctl_step\nroom rm code=rm_code\ninstance rm obj_ctl 0 0 100001\n";
    RunnerProcessResult run = Play("restart", d, "-frames 2 -audiodevice 'wav:" + m_dir + "/s.wav'");
    EXPECT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {"0", "400001", "1", "Entering main loop.", "0", "400002", "0"});
}

// audio_bus_get_emitters lists the emitters in use that feed the bus, in
// emitter-table order, whatever order they joined it in: on a bus, on the
// main bus after the bus was cleared, and after an emitter was freed (and
// its index handed out again).
TEST_F(AudioFacadeProcess, BusEmitterListsFollowTheEmitterTable) {
    const Expr bus = Global("bus"), main = Builtin("audio_bus_main");
    auto show = [](const Expr& b) { return Print(Call("audio_bus_get_emitters", {b})); };
    auto count = [](const Expr& b) { return Print(Call("array_length", {Call("audio_bus_get_emitters", {b})})); };
    const std::string init =
        Drop(Call("audio_emitter_create")) + Drop(Call("audio_emitter_create")) + Drop(Call("audio_emitter_create")) +
        SetGlobal("bus", Call("audio_bus_create")) + Drop(Call("audio_emitter_bus", {Num(2), bus})) +
        Drop(Call("audio_emitter_bus", {Num(0), bus})) + show(bus) + show(main) +
        Drop(Call("audio_bus_clear_emitters", {bus})) + show(main) + count(bus) +
        Drop(Call("audio_emitter_free", {Num(1)})) + show(main) +
        Print(Call("audio_emitter_create")) + show(main) +
        // A freed emitter routed to a bus before it was freed is gone from both lists.
        Drop(Call("audio_emitter_bus", {Num(1), bus})) + Drop(Call("audio_emitter_free", {Num(1)})) + count(bus) +
        show(main);
    const std::string d = "header name=\"AudioBusEmitters\" speed=60\nvariables globals=0 instances=0 max_locals=0\n" +
                          Code("init", init) + "global_init init\n";
    RunnerProcessResult run = Play("bus_emitters", d, "-frames 1 -audiodevice 'wav:" + m_dir + "/b.wav'");
    EXPECT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {"[ 0,2 ]", "[ 1 ]", "[ 0,1,2 ]", "0", "[ 0,2 ]", "1", "[ 0,1,2 ]", "0", "[ 0,2 ]"});
}

TEST_F(AudioFacadeProcess, WithoutAudioEveryBuiltinGivesItsNeutralAnswer) {
    RunnerProcessResult run = Play("mix_off", MixGame(), "-noaudio -frames 4");
    EXPECT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(
        run, {"Variable <unknown_object>.effects(100003, 0) cannot be resolved.",
              "audio_play_sound argument 1 invalid reference to (sound) - requested 0", "-inf", "<undefined>", "-1",
              "async event 75 {\"event_type\":\"audio_system_status\",\"status\":\"unavailable\"}"});
    EXPECT_FALSE(run.Has("async event 80")) << run.output;
}

}  // namespace
