// The frame loop's pacing: the wait budget and its arithmetic, the display
// link that paces alone, and the waits a pass makes on a fake clock.
#include <gtest/gtest.h>

#include <vector>

#include "runner/frame_loop.h"
#include "runner/run_globals.h"

namespace {

TEST(FramePacing, TheBudgetIsTheFrameTimeLessTheWorkClampedToOneSecond) {
    struct Case {
        int32_t speed;
        int64_t entry, workStart;
        int64_t budget;
    };
    constexpr int64_t kLongRun = 1000000000000000;  // a clock that has run for decades
    const Case cases[] = {
        {60, 10000, 0, 6666},                        // 1,000,000 / 60 in single precision, less 10,000
        {60, 0, 0, 16666},
        {60, 20000, 0, 0},                           // the frame overran
        {0, 0, 0, 0},                                // no speed, no wait
        {1, 0, 5000000, 1000000},                    // at most one second
        {60, kLongRun + 10000, kLongRun, 6666},      // the times are subtracted before rounding
        {30, kLongRun + 33000, kLongRun + 100, 433},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Run_WaitBudget(c.speed, c.entry, c.workStart, 0), c.budget) << c.speed << " " << c.entry;
}

TEST(FramePacing, ADisplayLinkOfAWholeRatioUpToFourPacesAlone) {
    struct Case {
        float refresh;
        int32_t speed;
        bool paces;
    };
    const Case cases[] = {{120, 60, true},  {60, 60, true},   {240, 60, true},  {60, 25, false},
                          {300, 60, false}, {90, 60, false},  {61, 60, true},   {0, 60, false}};
    for (const Case& c : cases) EXPECT_EQ(Run_DisplayLinkPaces(c.refresh, c.speed), c.paces) << c.refresh << "/" << c.speed;
}

int64_t s_now = 0;
std::vector<int64_t> s_sleeps;
int64_t FakeClock() { return s_now; }
void FakeSleep(int64_t us) { s_sleeps.push_back(us); }

class FrameLoopPacing : public ::testing::Test {
protected:
    void SetUp() override {
        Run_SetClock(FakeClock);
        Run_SetSleep(FakeSleep);
        s_sleeps.clear();
        s_now = 5000000;
        g_GameTimer.SetFPS(60);
        Run_ResetFrameClock();
    }
    void TearDown() override {
        Run_SetClock(nullptr);
        Run_SetSleep(nullptr);
        Run_PacingSettings() = FramePacingSettings{};
        g_GameTimer.SetFPS(0);
    }
    // A pass whose previous work took `work` microseconds.
    void Pass(int64_t work) {
        s_now += work;
        Run_FrameLoop();
    }
};

TEST_F(FrameLoopPacing, APassSleepsWhatIsLeftOfItsFrame) {
    Pass(10000);
    EXPECT_EQ(s_sleeps, std::vector<int64_t>{6666});
    Pass(17000);  // overran: no wait
    EXPECT_EQ(s_sleeps.size(), 1u);
}

TEST_F(FrameLoopPacing, SwitchesThatTurnTheWaitOff) {
    FramePacingSettings& pacing = Run_PacingSettings();
    pacing.pacingEnabled = false;  // -nopacing
    Pass(1000);
    pacing.pacingEnabled = true;
    pacing.timingMethod = 2;  // no waiting
    Pass(1000);
    pacing.timingMethod = 1;  // a display link at twice the speed paces alone
    pacing.displayLinkInUse = true;
    pacing.refreshRate = 120;
    Pass(1000);
    pacing.refreshRate = 150;  // 2.5: the loop waits
    Pass(1000);
    g_GameTimer.SetFPS(0);  // no game speed: no budget
    pacing.displayLinkInUse = false;
    Pass(1000);
    EXPECT_EQ(s_sleeps, std::vector<int64_t>{15666});
}

}  // namespace
