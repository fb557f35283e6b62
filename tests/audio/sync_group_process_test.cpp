// The runner on a builder-made game that plays a sync group on the file
// device: two 48 kHz mono tracks (one kept compressed in the game data, one
// a stream from the save area), the track rules (a WAV sound refused, the
// rate and channel mismatch lines, the 33rd track warned with 32, start
// without tracks doing nothing), and the group back to stopped once its
// tracks have ended. The WAV must hold oggdec's decode of the two tracks
// summed and clamped (tools/check_sync_group_mix.py, within 1e-4).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

std::string SyncGroupFixture(const std::string& name) { return Test_DataPath("audio/sync/" + name); }

// Counts frames in global "tick".
const std::string kCountFrame = "pushglb.v 0 var:tick:0xA0000000\npush.i 1\nadd.i.v\npop.v.v -5 var:tick:0xA0000000\n";

// `body` runs on frame `frame` (after kCountFrame).
std::string SyncGroupOnFrame(int frame, const std::string& body) {
    static int s_label = 0;
    const std::string skip = "skip" + std::to_string(++s_label);
    return "pushglb.v 0 var:tick:0xA0000000\npush.i " + std::to_string(frame) + "\ncmp.i.v eq\nbf " + skip + "\n" +
           body + skip + ":\n";
}

Expr PlayIn(const Expr& group, const Expr& sound) { return Call("audio_play_in_sync_group", {group, sound}); }

std::string SyncGroupGame(const std::string& init, const std::string& step) {
    return "header name=\"SyncGroups\" speed=60\nvariables globals=0 instances=0 max_locals=0\n"
           "audio_group audiogroup_default\nsound a.ogg kind=102\nsound beep.wav kind=101\nsound rate.ogg kind=102\nsound stereo.ogg kind=102\n"
           "audio file=" + SyncGroupFixture("a.ogg") + "\naudio file=" + Test_DataPath("audio/sound/pcm16_mono.wav") +
           "\naudio file=" + SyncGroupFixture("rate.ogg") + "\naudio file=" + SyncGroupFixture("stereo.ogg") + "\n" +
           Script_Code("code init", SetGlobal("tick", Num(0)) + init + "exit\n") + "global_init init\nobject obj_ctl\n" +
           Script_Code("code ctl_step", step + "exit\n") + "event obj_ctl step 0 ctl_step\n" +
           "room rm_sync\ninstance rm_sync obj_ctl 0 0 100001\n";
}

TEST(SyncGroupProcess, TwoTracksPlayInLockStepIntoTheFile) {
    const std::string dir = Test_MakeTempDir("sync_group_process");
    const std::string save = dir + "/save";
    ASSERT_EQ(
        system(("mkdir -p '" + save + "' && cp '" + SyncGroupFixture("b.ogg") + "' '" + save + "/b.ogg'").c_str()), 0);
    std::string fill;  // 31 more tracks of a full group
    for (int k = 0; k < 31; ++k) fill += Drop(PlayIn(Global("full"), Num(0)));
    const std::string init =
        SetGlobal("g", Call("audio_create_sync_group", {Num(0)})) + Print(Global("g")) +
        Print(PlayIn(Global("g"), Num(0))) +
        Print(PlayIn(Global("g"), Num(1))) +  // a WAV image
        Print(PlayIn(Global("g"), Num(2))) +  // 44.1 kHz
        Print(PlayIn(Global("g"), Num(3))) +  // stereo
        Print(PlayIn(Global("g"), Num(77))) +
        SetGlobal("s", Call("audio_create_stream", {Str("b.ogg")})) + Print(PlayIn(Global("g"), Global("s"))) +
        // A group that names no slot answers 0 and adds nothing.
        Print(PlayIn(Num(9), Num(0))) +
        SetGlobal("full", Call("audio_create_sync_group", {Num(1)})) + Print(Global("full")) + fill +
        Print(PlayIn(Global("full"), Num(0))) + Print(PlayIn(Global("full"), Num(0))) +
        SetGlobal("empty", Call("audio_create_sync_group", {Num(0)})) +
        Drop(Call("audio_start_sync_group", {Global("empty")})) +
        Print(Call("audio_sync_group_is_playing", {Global("g")})) +
        Drop(Call("audio_start_sync_group", {Global("g")})) +
        Print(Call("audio_sync_group_get_track_pos", {Num(9)}));
    const std::string step =
        kCountFrame + SyncGroupOnFrame(2, Print(Call("audio_sync_group_is_playing", {Global("g")})) +
                       Print(Call("audio_sync_group_is_paused", {Global("g")})) +
                       Print(Call("audio_sync_group_is_playing", {Global("empty")})) +
                       Drop(Call("audio_destroy_sync_group", {Global("full")})) +
                       Print(Call("audio_sync_group_is_playing", {Global("full")}))) +
        SyncGroupOnFrame(50, Print(Call("audio_sync_group_is_playing", {Global("g")})));
    const std::string game = RunnerProcess_WriteDescribedGame(dir, "sync", SyncGroupGame(init, step));
    ASSERT_FALSE(game.empty());
    const std::string wav = dir + "/out.wav";
    setenv("WF_SAVE_AREA", save.c_str(), 1);
    RunnerProcessResult run =
        RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 55 -audiodevice 'wav:" + wav + "'");
    unsetenv("WF_SAVE_AREA");
    EXPECT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {"0", "0", "-1", "-1", "-1", "-1", "1", "0", "1", "31", "-1", "0", "-1",
                                    "1", "0", "0", "0", "0"});
    for (const char* line :
         {"Error: cannot play uncompressed sounds in a sync group\n",
          "Error: Cannot mix assets of differing sample rates in a sync group.\nNote: Sync group 0 uses assets with "
          "a sample rate of 48000Hz, but asset rate has a sample rate of 44100Hz\n",
          "Error: Cannot mix assets of differing channel formats in a sync group.\nNote: Sync group 0 uses assets "
          "with 1 channel(s), but asset stereo has 2 channel(s)\n",
          "Error: no sound exists for soundid 77\n",
          "Warning: Audio sync groups cannot contain more than 32 tracks.\n"})
        EXPECT_TRUE(run.Has(line)) << line << run.output;

    if (std::system("/usr/bin/python3 -c 'import numpy' 2>/dev/null") != 0) GTEST_SKIP() << "no numpy";
    const std::string check = "/usr/bin/python3 '" WF_SOURCE_DIR "/tools/check_sync_group_mix.py' '" + wav + "' '" +
                              SyncGroupFixture("a.raw") + "' '" + SyncGroupFixture("b.raw") + "' > '" + dir +
                              "/check.txt' 2>&1";
    const int status = std::system(check.c_str());
    std::ifstream in(dir + "/check.txt");
    const std::string report((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(status, 0) << report;
    EXPECT_EQ(report, "sync group mix ok 24000\n");
}

// On the null device the players run on threads of their own beside the
// mixing thread; the game ends with its groups still playing, paused or
// freshly destroyed, and shutdown joins every player.
TEST(SyncGroupProcess, PlayersOnThreadsEndWithTheGame) {
    const std::string dir = Test_MakeTempDir("sync_group_threads");
    const std::string init =
        SetGlobal("g", Call("audio_create_sync_group", {Num(1)})) + Print(PlayIn(Global("g"), Num(0))) +
        Drop(Call("audio_start_sync_group", {Global("g")})) +
        SetGlobal("h", Call("audio_create_sync_group", {Num(0)})) + Print(PlayIn(Global("h"), Num(0))) +
        Drop(Call("audio_start_sync_group", {Global("h")})) +
        SetGlobal("k", Call("audio_create_sync_group", {Num(1)})) + Print(PlayIn(Global("k"), Num(0))) +
        Drop(Call("audio_start_sync_group", {Global("k")}));
    const std::string step = kCountFrame + SyncGroupOnFrame(5, Drop(Call("audio_pause_sync_group", {Global("h")})) +
                                                          Drop(Call("audio_destroy_sync_group", {Global("k")})) +
                                                          Print(Call("audio_sync_group_is_playing", {Global("k")}))) +
                             SyncGroupOnFrame(8, Drop(Call("audio_resume_sync_group", {Global("h")})) +
                                            Drop(Call("audio_sync_group_get_track_pos", {Global("g")})));
    const std::string game = RunnerProcess_WriteDescribedGame(dir, "threads", SyncGroupGame(init, step));
    ASSERT_FALSE(game.empty());
    RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 12 -audiodevice null");
    EXPECT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {"0", "0", "0", "0"});
    EXPECT_FALSE(run.Has("Error")) << run.output;
}

// The most sync groups a game may make, each a player thread with its stack,
// play under the 4 GiB address-space limit that containers often set (the
// collector's greedy reservation left room for a dozen threads, and its mark
// bitmap found none: FATAL and an abort).
TEST(SyncGroupProcess, TheMostGroupsPlayUnderAFourGigabyteLimit) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's own address space does not fit a limit";
#else
    const std::string dir = Test_MakeTempDir("sync_group_process");
    const std::string make = "pushglb.v 0 var:n:0xA0000000\npush.i 1\nadd.i.v\npop.v.v -5 var:n:0xA0000000\n" +
                             Drop(Call("audio_create_sync_group", {Num(0)}));
    const std::string init = SetGlobal("n", Num(0)) + "again:\n" + make + "pushglb.v 0 var:n:0xA0000000\npush.i 128\n" +
                             "cmp.i.v lt\nbt again\n" + Print(Call("audio_create_sync_group", {Num(0)}));
    const std::string game = RunnerProcess_WriteDescribedGame(dir, "groups", SyncGroupGame(init, ""));
    ASSERT_FALSE(game.empty());
    const RunnerProcessResult run =
        RunnerProcess_RunWithAddressSpace(RunnerProcess_GameArg(game) + " -frames 3 -audiodevice null", uint64_t{4194304} << 10);
    EXPECT_EQ(run.status, 0) << run.output;
    // The 129th is refused.
    RunnerProcess_ExpectLines(run, {"-1"});
    EXPECT_FALSE(run.Has("thread was not created")) << run.output;
    EXPECT_FALSE(run.Has("FATAL")) << run.output;
#endif
}

}  // namespace
