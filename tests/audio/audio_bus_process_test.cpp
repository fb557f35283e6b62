// The runner with audio up: audio_bus_main is the main bus's struct, its
// gain and bypass clamp, its effects member raises the three script errors
// (caught here), and the file device writes a frame's share of samples after
// every frame; without audio the variable is undefined; an output that cannot
// be opened falls back to the dummy device.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "support/runner_process.h"
#include "support/test_env.h"

namespace {

// try { audio_bus_main.effects = 5 } catch (e) show_debug_message(e.message)
// try { show_debug_message(audio_bus_main.effects[8]) } catch ...
// try { audio_bus_main.effects[0] = 5 } catch ...
// (the catch positions are byte offsets: 80, 208 and 340), then
// audio_bus_main.gain = -1; show_debug_message(audio_bus_main.gain);
// audio_bus_main.bypass = 0.7; show_debug_message(audio_bus_main.bypass);
// show_debug_message(audio_bus_main).
const char* const kBusGame = R"(
header name="AudioBus" speed=60
variables globals=0 instances=0 max_locals=0
code wfl_GlobalScript_init
asm pushi -1
asm conv.i.v
asm pushi 80
asm conv.i.v
asm call.i call:@@try_hook@@ 2
asm popnull.v
asm push.d 5
asm conv.d.v
asm push.v var:audio_bus_main:0xA0000000 lo=65530
asm pushi -9
asm pop.v.v 0 var:effects:0x80000000
asm call.i call:@@try_unhook@@ 0
asm popnull.v
asm b next1
asm call.i call:@@try_unhook@@ 0
asm popnull.v
asm call.i call:@@finish_catch@@ 0
asm popnull.v
asm pushi -9
asm push.v var:message:0x80000000
asm call.i call:show_debug_message 1
asm popnull.v
asm next1: pushi -1
asm conv.i.v
asm pushi 208
asm conv.i.v
asm call.i call:@@try_hook@@ 2
asm popnull.v
asm push.v var:audio_bus_main:0xA0000000 lo=65530
asm pushi -9
asm pushi 8
asm push.v var:effects:0
asm call.i call:show_debug_message 1
asm popnull.v
asm call.i call:@@try_unhook@@ 0
asm popnull.v
asm b next2
asm call.i call:@@try_unhook@@ 0
asm popnull.v
asm call.i call:@@finish_catch@@ 0
asm popnull.v
asm pushi -9
asm push.v var:message:0x80000000
asm call.i call:show_debug_message 1
asm popnull.v
asm next2: pushi -1
asm conv.i.v
asm pushi 340
asm conv.i.v
asm call.i call:@@try_hook@@ 2
asm popnull.v
asm push.d 5
asm conv.d.v
asm push.v var:audio_bus_main:0xA0000000 lo=65530
asm pushi -9
asm pushi 0
asm pop.v.v 0 var:effects:0
asm call.i call:@@try_unhook@@ 0
asm popnull.v
asm b next3
asm call.i call:@@try_unhook@@ 0
asm popnull.v
asm call.i call:@@finish_catch@@ 0
asm popnull.v
asm pushi -9
asm push.v var:message:0x80000000
asm call.i call:show_debug_message 1
asm popnull.v
asm next3: push.d -1
asm conv.d.v
asm push.v var:audio_bus_main:0xA0000000 lo=65530
asm pushi -9
asm pop.v.v 0 var:gain:0x80000000
asm push.v var:audio_bus_main:0xA0000000 lo=65530
asm pushi -9
asm push.v var:gain:0x80000000
asm call.i call:show_debug_message 1
asm popnull.v
asm push.d 0.7
asm conv.d.v
asm push.v var:audio_bus_main:0xA0000000 lo=65530
asm pushi -9
asm pop.v.v 0 var:bypass:0x80000000
asm push.v var:audio_bus_main:0xA0000000 lo=65530
asm pushi -9
asm push.v var:bypass:0x80000000
asm call.i call:show_debug_message 1
asm popnull.v
asm push.v var:audio_bus_main:0xA0000000 lo=65530
asm call.i call:show_debug_message 1
asm popnull.v
asm exit.i
global_init wfl_GlobalScript_init
)";

const char* const kPrintBusGame = R"(
header name="AudioBusMain" speed=60
variables globals=0 instances=0 max_locals=0
code wfl_GlobalScript_init
asm push.v var:audio_bus_main:0xA0000000 lo=65530
asm call.i call:show_debug_message 1
asm popnull.v
asm exit.i
global_init wfl_GlobalScript_init
)";

long FileSize(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

TEST(AudioBusProcess, TheMainBusStructClampsAndRaisesItsErrors) {
    const std::string dir = Test_MakeTempDir("audio_bus_process");
    const std::string game = RunnerProcess_WriteDescribedGame(dir, "bus", kBusGame);
    ASSERT_FALSE(game.empty());
    const std::string wav = dir + "/out.wav";
    RunnerProcessResult run =
        RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 7 -audiodevice 'wav:" + wav + "'");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(run.Has("\nCannot overwrite Struct.AudioBus.effects - access elements by index.\n"
                        "Invalid index 8 for array of size 8.\n"
                        "Elements in AudioBus.effects must be either of type Struct.AudioEffect or undefined.\n"
                        "0\n1\n{ "))
        << run.output;
    // The struct prints its members in no fixed order.
    EXPECT_TRUE(run.Has("gain : 0")) << run.output;
    EXPECT_TRUE(run.Has("effects : [ undefined,undefined,undefined,undefined,undefined,undefined,undefined,"
                        "undefined ]"))
        << run.output;
    // 48000 / 60 stereo 16-bit frames after each of the 7 frames, and the header.
    EXPECT_EQ(FileSize(wav), 44 + 7 * 800 * 4);
}

TEST(AudioBusProcess, WithoutAudioTheMainBusIsUndefined) {
    const std::string dir = Test_MakeTempDir("audio_bus_process");
    const std::string game = RunnerProcess_WriteDescribedGame(dir, "bus_main", kPrintBusGame);
    ASSERT_FALSE(game.empty());
    RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -noaudio -frames 1");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(run.Has("\nundefined\n")) << run.output;
    EXPECT_FALSE(run.Has("Falling back")) << run.output;
}

// An output driver that does not exist: the fallback line, then the dummy
// device plays on and the game runs to its end.
TEST(AudioBusProcess, AnOutputThatCannotOpenFallsBackToTheDummyDevice) {
    const std::string dir = Test_MakeTempDir("audio_bus_process");
    const std::string game = RunnerProcess_WriteDescribedGame(dir, "bus_main", kPrintBusGame);
    ASSERT_FALSE(game.empty());
    const char* old = getenv("SDL_AUDIODRIVER");
    const std::string saved = old ? old : "";
    setenv("SDL_AUDIODRIVER", "no_such_driver", 1);
    RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 2");
    if (old) setenv("SDL_AUDIODRIVER", saved.c_str(), 1);
    else unsetenv("SDL_AUDIODRIVER");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(run.Has("Could not initialize audio output device.  Falling back to use dummy output.\n"))
        << run.output;
    EXPECT_TRUE(run.Has("gain : 1")) << run.output;
    EXPECT_TRUE(run.Has("bypass : 0")) << run.output;
}

}  // namespace
