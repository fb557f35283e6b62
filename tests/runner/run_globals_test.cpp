/*
 * Calls the setters and built-ins for score, lives, health, game speed and alarms directly, with
 * no game loaded, and checks the values they leave behind. Call packs the numbers into an argument
 * list, passes one object as both self and other, and reduces the result to a plain double. The
 * score fields and the frame timer are globals, so TearDown puts both back after each test and no
 * test depends on the order in which they run.
 */
#include <gtest/gtest.h>

#include "runner/run_builtins.h"
#include "runner/run_globals.h"
#include "runner/runner_startup.h"
#include "support/value_args.h"
#include "value/builtin_registry.h"
#include "value/instance.h"
#include "value/object_fixture.h"
#include "vm/builtin_variables_services.h"
#include "world/event_dispatch.h"

namespace {

class RunGlobals : public ObjectTest {
protected:
    void TearDown() override {
        g_GameTimer.SetFPS(0);
        Runner_InitScoreGlobals();
        ObjectTest::TearDown();
    }
    // The result starts as undefined, and whatever is not a number comes back as -999. A built-in
    // that leaves its result unset therefore can't pass for one that returned 0 or -1, both of
    // which are expected answers below.
    static double Call(BuiltinFn fn, ScriptObject* self, std::initializer_list<RValue> values) {
        ValueArgs args(values);
        RValue result = g_undefinedRV;
        fn(&result, self, self, args.size(), args.data());
        return RValue_Kind(&result) == RVK_NUMBER ? result.real : -999;
    }
    static RValue N(double v) { return RValue_MakeReal(v); }
};

TEST_F(RunGlobals, StartValuesAndTheirReset) {
    // Each of these values differs from its start value, so a field that the reset missed would
    // show. Lives, for example, goes from 3 back to -1, not to 0.
    g_GameScore.score = 5;
    g_GameScore.lives = 3;
    g_GameScore.health = 1;
    g_GameScore.showScore = false;
    g_GameInfo.gameId = 9;
    g_MainLoopActive = true;
    Runner_InitScoreGlobals();
    EXPECT_EQ(g_GameScore.score, 0);
    EXPECT_EQ(g_GameScore.lives, -1);
    EXPECT_EQ(g_GameScore.health, 100);
    EXPECT_TRUE(g_GameScore.showScore);
    EXPECT_FALSE(g_GameScore.showLives);
    EXPECT_EQ(g_GameScore.captionScore, nullptr);
    ASSERT_NE(g_GameScore.captionHealth, nullptr);
    EXPECT_STREQ(g_GameScore.captionHealth->text, "Health: ");
    EXPECT_EQ(g_GameScore.cursorSprite, -1);
    EXPECT_EQ(g_GameInfo.gameId, 0);
    EXPECT_TRUE(g_DrawEnabled);
    EXPECT_FALSE(g_MainLoopActive);
}

// The events that lives and health raise on instances: tests/world.
TEST_F(RunGlobals, LivesAndHealthStoreTheirValue) {
    for (double value : {1.0, 0.0, -3.0}) {
        Run_SetLives(static_cast<int32_t>(value));
        EXPECT_EQ(g_GameScore.lives, value);
        Run_SetHealth(value);
        EXPECT_EQ(g_GameScore.health, value);
    }
}

TEST_F(RunGlobals, GameSpeedInFramesOrMicroseconds) {
    Call(F_GameSetSpeed, nullptr, {N(30), N(0)});
    EXPECT_EQ(Call(F_GameGetSpeed, nullptr, {N(0)}), 30);
    // At 30 frames a second one frame lasts 1000000 / 30, about 33333.33 microseconds.
    EXPECT_NEAR(Call(F_GameGetSpeed, nullptr, {N(1)}), 1000000.0 / 30, 1e-6);

    // 16666 microseconds come to about 60.0024 frames a second. The rate is kept as that fraction
    // and not rounded to 60, which also lets the next step tell an ignored 60 from a stored one.
    Call(F_GameSetSpeed, nullptr, {N(16666), N(1)});
    EXPECT_DOUBLE_EQ(g_GameTimer.TargetFPS(), 1000000.0 / 16666);

    Call(F_GameSetSpeed, nullptr, {N(60), N(2)});  // unknown type: nothing
    EXPECT_DOUBLE_EQ(g_GameTimer.TargetFPS(), 1000000.0 / 16666);

    // A speed of 0 is accepted, and the query in microseconds answers 0 where the reciprocal would
    // divide by zero.
    Call(F_GameSetSpeed, nullptr, {N(0), N(0)});
    EXPECT_EQ(g_GameTimer.TargetFPS(), 0);
    EXPECT_EQ(Call(F_GameGetSpeed, nullptr, {N(0)}), 0);
    EXPECT_EQ(Call(F_GameGetSpeed, nullptr, {N(1)}), 0);
}

TEST_F(RunGlobals, NegativeGameSpeedIsAnErrorAndKeepsTheSpeed) {
    Call(F_GameSetSpeed, nullptr, {N(45), N(0)});
    EXPECT_EQ(ThrownMessage([] { Call(F_GameSetSpeed, nullptr, {N(-1), N(0)}); }),
              "game_set_speed() - game time can't run backwards");
    // The error is raised before anything is stored, so the 45 set above is still there.
    EXPECT_EQ(g_GameTimer.TargetFPS(), 45);
}

TEST_F(RunGlobals, AlarmsOfTheSelfInstance) {
    Instance* self = new Instance(100001, -1, false, 0, 0);
    Call(F_AlarmSet, self, {N(3), N(40)});
    EXPECT_EQ(self->GetAlarm(3), 40);
    EXPECT_EQ(Call(F_AlarmGet, self, {N(3)}), 40);
    // An alarm that was never set reads -1, the same answer as for an index out of range, so a
    // caller can't tell the two apart.
    EXPECT_EQ(Call(F_AlarmGet, self, {N(0)}), -1);
    Call(F_AlarmSet, self, {N(12), N(5)});  // outside 0..11: ignored
    EXPECT_EQ(Call(F_AlarmGet, self, {N(12)}), -1);
    EXPECT_EQ(Call(F_AlarmGet, self, {N(-1)}), -1);
}

TEST_F(RunGlobals, AlarmsNeedAnInstance) {
    ScriptObject* plain = ScriptObject_Alloc(0, kDefaultKindUnset, OBJKIND_STRUCT, false);
    EXPECT_NE(ThrownMessage([plain] { Call(F_AlarmGet, plain, {N(0)}); }), "<no exception>");
    g_ErrorNoteOnly = true;  // the error returns: nothing happens and -1 comes back
    EXPECT_EQ(Call(F_AlarmGet, plain, {N(0)}), -1);
    Call(F_AlarmSet, plain, {N(0), N(1)});
    g_ErrorNoteOnly = false;
}

}  // namespace
