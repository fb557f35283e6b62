// The runner on a game that calls the audio module's built-ins: they are
// registered in the "Sound.." group, reach the facade, and "-noaudio" turns
// the facade's answers into its neutral values.
#include <gtest/gtest.h>

#include <string>

#include "audio/audio_builtins.h"
#include "runner/builtin_registration.h"
#include "runner/registration_tables.h"
#include "support/runner_process.h"
#include "support/test_env.h"
#include "value/builtin_registry.h"

namespace {

// show_debug_message(lin_to_db(0.5)), show_debug_message(db_to_lin(-6)),
// show_debug_message(lin_to_db(0)), run by the global initialisation.
const char* const kGame = R"(
header name="AudioDecibels" speed=60
variables globals=0 instances=0 max_locals=0
code wfl_GlobalScript_init
asm push.d 0.5
asm conv.d.v
asm call.i call:lin_to_db 1
asm call.i call:show_debug_message 1
asm popnull.v
asm push.d -6
asm conv.d.v
asm call.i call:db_to_lin 1
asm call.i call:show_debug_message 1
asm popnull.v
asm push.d 0
asm conv.d.v
asm call.i call:lin_to_db 1
asm call.i call:show_debug_message 1
asm popnull.v
asm exit.i
global_init wfl_GlobalScript_init
)";

class AudioProcess : public ::testing::Test {
protected:
    void SetUp() override {
        m_game = RunnerProcess_WriteDescribedGame(Test_MakeTempDir("audio_process"), "decibels", kGame);
        ASSERT_FALSE(m_game.empty());
    }
    std::string m_game;
};

TEST_F(AudioProcess, DecibelBuiltinsPrintTheirValues) {
    RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(m_game) + " -frames 1");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(run.Has("\n-6.02\n0.50\n-inf\n")) << run.output;
}

TEST_F(AudioProcess, WithoutAudioTheyGiveTheirNeutralValues) {
    RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(m_game) + " -noaudio -frames 1");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(run.Has("\n-inf\n0\n-inf\n")) << run.output;
}

// The audio plug-in (installed before main): the runner enters its
// built-ins within "Sound..", in the module's order.
TEST(AudioRegistration, TheModuleEntersItsBuiltinsInTheSoundGroup) {
    Function_FreeTable();
    InitWFLFunctions();
    const RegistrationSpan* sound = nullptr;
    for (const RegistrationSpan& span : Registration_LastSpans())
        if (std::string(span.label) == "Sound..") sound = &span;
    ASSERT_NE(sound, nullptr);
    int32_t count = 0;
    const BuiltinFunction* table = AudioBuiltins_Table(&count);
    ASSERT_EQ(sound->end - sound->first, count);
    for (int32_t k = 0; k < count; ++k) {
        int32_t index = -1;
        ASSERT_TRUE(Function_Lookup(table[k].name, &index)) << table[k].name;
        EXPECT_EQ(index, sound->first + k) << table[k].name;
        EXPECT_EQ(Function_Get(index)->argCount, table[k].argCount) << table[k].name;
    }
    EXPECT_STREQ(table[0].name, "audio_listener_position");
    EXPECT_STREQ(table[count - 1].name, "db_to_lin");
    Function_FreeTable();
}

}  // namespace
