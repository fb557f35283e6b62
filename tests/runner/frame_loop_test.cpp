// The frame loop's pacing: the wait budget and its arithmetic, the display
// link that paces alone, and the waits a pass makes on a fake clock; the
// wait's deletion of pooled free objects; what a pass runs holding
// "g_pBufferMutex", when it presents its frame and when it resets the
// surfaces after display_reset.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/mutex.h"
#include "data/buffer_table.h"
#include "runner/frame_loop.h"
#include "runner/run_globals.h"
#include "runner/runner_plugins.h"
#include "value/script_object.h"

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
    pacing.timingMethod = 1;  // a display link at twice the speed paces alone (the last pass presented)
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

// A burst of structs freed into their pool is given back during the waits
// of the passes that follow, and only while a wait has a budget.
TEST_F(FrameLoopPacing, TheWaitGivesPooledObjectsBack) {
    ScriptObject_DeletePools();
    std::vector<ScriptObject*> burst;
    for (int i = 0; i < 5000; ++i) burst.push_back(ScriptObject_Alloc(0, kDefaultKindUnset, OBJKIND_STRUCT, false));
    for (ScriptObject* obj : burst) ScriptObject_Free(obj, false);
    EXPECT_EQ(ScriptObject_PooledCount(), 5000);
    Pass(20000);  // an overrun pass: no budget, nothing given back
    EXPECT_EQ(ScriptObject_PooledCount(), 5000);
    Pass(1000);  // the fake clock stands still: the whole burst fits the budget
    EXPECT_EQ(ScriptObject_PooledCount(), 0);
    EXPECT_EQ(s_sleeps, std::vector<int64_t>{15666}) << "what the deletion leaves of the budget is slept";
}

// The clock is read after every eighth object deleted from a pool: nine
// objects and a budget spent by the first reading leave the ninth at the
// pool's head for the next wait.
TEST(FramePoolShrinking, TheClockIsReadEveryEightObjects) {
    ScriptObject_DeletePools();
    std::vector<ScriptObject*> objects;
    for (int i = 0; i < 9; ++i) objects.push_back(ScriptObject_Alloc(0, kDefaultKindUnset, OBJKIND_STRUCT, false));
    for (ScriptObject* obj : objects) ScriptObject_Free(obj, false);
    static int64_t s_ticking = 0;
    s_ticking = 0;
    const auto ticking = []() { return s_ticking += 100; };
    EXPECT_EQ(ScriptObject_ShrinkPools(50, ticking), 0);
    EXPECT_EQ(ScriptObject_PooledCount(), 1);
    EXPECT_EQ(g_ObjectPools[OBJKIND_STRUCT].head, objects[0]) << "the first freed is the last in the pool";
    EXPECT_EQ(ScriptObject_ShrinkPools(0, ticking), 0) << "no budget, no deletion";
    EXPECT_EQ(ScriptObject_PooledCount(), 1);
    ScriptObject_DeletePools();
}

// What one pass does through the services: the order of the calls, whether
// the audio update held "g_pBufferMutex", and the present flag.
std::vector<std::string> s_passCalls;
bool s_audioHeldTheLock = false;

class FramePassServices : public FrameLoopPacing {
protected:
    void SetUp() override {
        FrameLoopPacing::SetUp();
        m_saved = Runner_GetServices();
        if (!g_pBufferMutex) g_pBufferMutex = &m_lock;
        RunnerServices services = m_saved;
        services.world = RunnerWorldServices{};  // no rooms: a pending change stays pending
        services.audio.update = [] {
            // Another thread cannot take the lock while the pass holds it.
            std::thread other([] {
                s_audioHeldTheLock = !g_pBufferMutex->TryLock();
                if (!s_audioHeldTheLock) g_pBufferMutex->Unlock();
            });
            other.join();
            s_passCalls.push_back("audio");
        };
        services.graphics.startFrame = [] { s_passCalls.push_back("start"); };
        services.graphics.endFrame = [](bool present) { s_passCalls.push_back(present ? "present" : "hidden"); };
        services.graphics.resetSurfacesAndState = [] { s_passCalls.push_back("reset"); };
        Runner_SetServices(services);
        s_passCalls.clear();
        s_audioHeldTheLock = false;
    }
    void TearDown() override {
        Runner_SetServices(m_saved);
        if (g_pBufferMutex == &m_lock) g_pBufferMutex = nullptr;
        g_PendingRoom = kPendingNone;
        g_DrawEnabled = true;
        FrameLoopPacing::TearDown();
    }
    RunnerServices m_saved;
    Mutex m_lock{"g_pBufferMutex"};
};

TEST_F(FramePassServices, AudioIsUpdatedHoldingTheBufferMutexAfterTheWait) {
    Pass(1000);
    EXPECT_TRUE(s_audioHeldTheLock);
    EXPECT_EQ(s_passCalls, (std::vector<std::string>{"audio", "start", "present"}));
    EXPECT_EQ(s_sleeps.size(), 1u) << "the wait came first";
}

TEST_F(FramePassServices, AFrameIsHiddenWhileARoomChangeIsPendingOrDrawingIsOff) {
    g_DrawEnabled = false;
    Pass(1000);
    g_DrawEnabled = true;
    g_PendingRoom = 3;  // nothing switches rooms here: the change stays pending
    Pass(1000);
    g_PendingRoom = kPendingNone;
    Pass(1000);
    EXPECT_EQ(s_passCalls, (std::vector<std::string>{"audio", "start", "hidden", "audio", "start", "hidden", "audio",
                                                 "start", "present"}));
}

// A display link waits after a presented frame only: the pass after a
// hidden one (drawing off, a room change pending) waits out its own frame,
// so that frames not shown are paced too.
TEST_F(FramePassServices, TheDisplayLinkPacesOnlyAfterAPresentedFrame) {
    FramePacingSettings& pacing = Run_PacingSettings();
    pacing.timingMethod = 1;
    pacing.displayLinkInUse = true;
    pacing.refreshRate = 60;
    Pass(1000);  // the first pass presented nothing before it: it waits
    Pass(1000);  // after a presented frame: the display link waited
    g_DrawEnabled = false;
    Pass(1000);
    g_DrawEnabled = true;
    Pass(2000);  // after a hidden frame: the loop waits
    g_PendingRoom = 3;
    Pass(1000);
    g_PendingRoom = kPendingNone;
    Pass(3000);
    Pass(1000);
    EXPECT_EQ(s_sleeps, (std::vector<int64_t>{15666, 14666, 13666}));
    pacing.displayLinkInUse = false;  // not measured to wait: the loop waits after every frame
    Pass(4000);
    EXPECT_EQ(s_sleeps, (std::vector<int64_t>{15666, 14666, 13666, 12666}));
}

TEST_F(FramePassServices, ADisplayResetComesOnceBeforeTheNextGraphicsFrame) {
    Run_RequestDisplayReset();
    Pass(1000);
    Pass(1000);
    EXPECT_EQ(s_passCalls, (std::vector<std::string>{"audio", "reset", "start", "present", "audio", "start", "present"}));
}

TEST(FrameRollbackCounters, BothStartAtMinusOne) {
    EXPECT_EQ(Run_GetRollbackFrame(), -1);
    EXPECT_EQ(Run_GetConfirmedFrame(), -1);
}

}  // namespace
