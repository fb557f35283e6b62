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

namespace {

std::string Fixture(const char* name) { return Test_DataPath(std::string("audio/facade/") + name); }

std::string Code(const std::string& name, const std::string& body) {
    return Script_Code("code " + name, body + "exit\n");
}

// `body` inside a try whose catch prints the message of what was thrown.
std::string TryPrintingCatch(const std::string& body) {
    static int s_label = 0;
    const std::string n = std::to_string(++s_label);
    return Drop(Call("@@try_hook@@", {{"pushi @catch" + n + "\nconv.i.v\n"}, {"pushi -1\nconv.i.v\n"}})) + body +
           Drop(Call("@@try_unhook@@")) + "b done" + n + "\ncatch" + n + ":\n" + Drop(Call("@@try_unhook@@")) +
           Drop(Call("@@finish_catch@@")) + "pushi -9\npush.v var:message:0x80000000\n" +
           "call.i call:show_debug_message 1\npopnull.v\ndone" + n + ":\n";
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
Expr Undefined() { return {"pushi 0\nconv.i.v\ncall.i call:@@NullObject@@ 0\n"}; }

// The sounds a.wav, b.wav and c.wav (indices 0, 1 and 2) in group 0.
std::string Sounds() {
    return "audio_group audiogroup_default\nsound a.wav kind=101\nsound b.wav kind=101\nsound c.wav kind=101\naudio file=" + Fixture("a.wav") +
           "\naudio file=" + Fixture("b.wav") + "\naudio file=" + Fixture("c.wav") + "\n";
}

// The stereo 16-bit samples of a WAV file as floats, or empty.
std::vector<float> WavSamples(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> out;
    for (size_t i = 44; i + 1 < bytes.size(); i += 2)
        out.push_back(static_cast<int16_t>(bytes[i] | bytes[i + 1] << 8) / 32768.0f);
    return out;
}

std::vector<float> Expected() {
    std::ifstream in(Fixture("expected.txt"));
    std::vector<float> out;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#' || line.rfind("frames", 0) == 0) continue;
        std::istringstream row(line);
        float l = 0, r = 0;
        row >> l >> r;
        out.push_back(l);
        out.push_back(r);
    }
    return out;
}

class AudioFacadeProcess : public ::testing::Test {
protected:
    void SetUp() override { m_dir = Test_MakeTempDir("audio_facade_process"); }
    RunnerProcessResult Play(const std::string& name, const std::string& description, const std::string& args) {
        const std::string game = RunnerProcess_WriteDescribedGame(m_dir, name, description);
        EXPECT_FALSE(game.empty());
        return RunnerProcess_Run(RunnerProcess_GameArg(game) + " " + args);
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
        TryPrintingCatch(SetElement(Global("bus"), "effects", 0, Call("audio_effect_create", {Num(5)})) +
                         Drop(Call("audio_emitter_bus", {Global("em2"), Global("bus")}))) +
        SetGlobal("vb", Num(-1)) +
        TryPrintingCatch(SetGlobal("va", Call("audio_play_sound", {Num(0), Num(10), Num(0), Num(0.5)})) +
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
    const std::vector<float> got = WavSamples(wav), want = Expected();
    ASSERT_EQ(got.size(), want.size());
    size_t bad = 0;
    for (size_t i = 0; i < got.size(); ++i)
        if (std::fabs(got[i] - want[i]) > 1e-4f && bad++ < 5)
            ADD_FAILURE() << "sample " << i / 2 << " channel " << i % 2 << ": " << got[i] << " vs " << want[i];
    EXPECT_EQ(bad, 0u);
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
