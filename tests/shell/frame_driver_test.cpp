// The frame driver's states on a fake clock (launch image, fade after a launch
// video, the runner's start, end and restart, a running refresh that
// presented nothing), the launch video's path for a back-buffer size, and the
// pacer's re-arming.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/frame_driver.h"

namespace {
struct Fake {
    int64_t now = 0;
    bool video = false, videoPlaying = false, image = true, startOk = true;
    int framesLeft = 1000;
    bool presented = true;
    std::vector<std::string> calls;
    std::vector<float> alphas;
};
Fake* g_fake = nullptr;

FrameDriverServices FakeServices() {
    FrameDriverServices s{};
    s.now = [] { return g_fake->now; };
    s.videoPath = [] { return std::string("/bundle/v.mp4"); };
    s.startVideo = [](const char*) { return g_fake->video; };
    s.videoPlaying = [] { return g_fake->videoPlaying; };
    s.showImage = [](bool after) {
        g_fake->calls.push_back(after ? "image after video" : "image");
        return g_fake->image;
    };
    s.drawImage = [](float alpha) { g_fake->alphas.push_back(alpha); };
    s.freeImage = [] { g_fake->calls.push_back("free"); };
    s.clearScreen = [] { g_fake->calls.push_back("clear"); };
    s.startRunner = [] {
        g_fake->calls.push_back("start");
        return g_fake->startOk;
    };
    s.runnerFrame = [] {
        g_fake->calls.push_back("frame");
        return --g_fake->framesLeft > 0;
    };
    s.stopRunner = [] { g_fake->calls.push_back("stop"); };
    s.framePresented = [] { return g_fake->presented; };
    return s;
}

class FrameDriverTest : public ::testing::Test {
protected:
    void SetUp() override { g_fake = &m_fake; }
    void TearDown() override { g_fake = nullptr; }
    Fake m_fake;
};

TEST_F(FrameDriverTest, WithoutVideoTheImageShowsOneRefreshThenTheRunnerStartsAndRuns) {
    FrameDriver driver(FakeServices());
    driver.Step();
    EXPECT_EQ(driver.State(), kStateImageOnce);
    driver.Step();
    EXPECT_EQ(driver.State(), kStateStartRunner);
    driver.Step();
    EXPECT_EQ(driver.State(), kStateRunning);
    driver.Step();
    EXPECT_EQ(m_fake.calls, (std::vector<std::string>{"clear", "image", "free", "start", "frame"}));
    EXPECT_TRUE(driver.FramePresented());
}

TEST_F(FrameDriverTest, AFinishedMainLoopStopsTheRunnerAndTheNextRefreshStartsItWithoutTheLaunch) {
    m_fake.framesLeft = 2;
    FrameDriver driver(FakeServices());
    for (int i = 0; i < 3; ++i) driver.Step();
    m_fake.calls.clear();
    driver.Step();  // frame, loop still on
    driver.Step();  // frame ends the loop
    EXPECT_EQ(driver.State(), kStateStartRunner);
    driver.Step();
    EXPECT_EQ(m_fake.calls, (std::vector<std::string>{"frame", "frame", "stop", "free", "start"}));
    EXPECT_EQ(driver.State(), kStateRunning);
}

// A runner frame that presented nothing (the debugger holds the game) says so
// in the system log, once per refresh, and the host keeps the last picture;
// the refresh that ends the main loop logs nothing whatever it presented.
TEST_F(FrameDriverTest, ARunningRefreshWithoutAPresentedFrameLogsNoFlip) {
    m_fake.framesLeft = 3;
    FrameDriver driver(FakeServices());
    for (int i = 0; i < 3; ++i) driver.Step();
    const char* line = "Process state called with no flip so not presenting\n";
    testing::internal::CaptureStderr();
    driver.Step();
    EXPECT_TRUE(driver.FramePresented());
    m_fake.presented = false;
    driver.Step();
    EXPECT_FALSE(driver.FramePresented());
    driver.Step();  // the main loop ends
    EXPECT_EQ(driver.State(), kStateStartRunner);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line);
}

TEST_F(FrameDriverTest, AfterTheVideoTheImageFadesInAndTheRunnerStartsPastTheFadeEnd) {
    m_fake.video = m_fake.videoPlaying = true;
    FrameDriver driver(FakeServices());
    driver.Step();
    EXPECT_EQ(driver.State(), kStateVideo);
    driver.Step();
    EXPECT_EQ(driver.State(), kStateVideo);
    m_fake.videoPlaying = false;
    m_fake.now = 1000;
    driver.Step();  // the video stopped: the post-video image, its start time now
    EXPECT_EQ(driver.State(), kStateFade);
    EXPECT_EQ(m_fake.calls.back(), "image after video");
    struct Case {
        int64_t elapsed;
        float alpha;
        int32_t state;
    };
    for (const Case& c : {Case{0, 0.0f, kStateFade}, Case{1165000, 0.5f, kStateFade},
                          Case{kFadeMicroseconds, 1.0f, kStateFade}, Case{kFadeEndMicroseconds - 1, 1.0f, kStateFade},
                          Case{kFadeEndMicroseconds, 1.0f, kStateStartRunner}}) {
        FrameDriver d(FakeServices());
        m_fake.now = 0;
        m_fake.videoPlaying = false;
        d.Step();  // video found
        d.Step();  // video over, image at 0
        m_fake.now = c.elapsed;
        d.Step();
        EXPECT_FLOAT_EQ(m_fake.alphas.back(), c.alpha) << c.elapsed;
        EXPECT_EQ(d.State(), c.state) << c.elapsed;
    }
}

TEST_F(FrameDriverTest, AFadeWithoutAnImageStartsTheRunnerAtOnce) {
    m_fake.video = true;
    m_fake.image = false;
    FrameDriver driver(FakeServices());
    driver.Step();
    driver.Step();
    driver.Step();
    EXPECT_EQ(driver.State(), kStateStartRunner);
    EXPECT_TRUE(m_fake.alphas.empty());
}

TEST(FrameDriverVideoPath, TheBackBufferSizeChoosesTheAspectResolutionAndOrientation) {
    struct Case {
        int32_t w, h;
        const char* path;
    };
    const Case cases[] = {
        {2388, 1668, "/b/games/h265/4.3x3/4.3x3_landscape.mp4"},
        {1170, 2532, "/b/games/h265/19.5x9/19.5x9_portrait.mp4"},
        {2732, 2048, "/b/games/h265/4x3/4x3_landscape.mp4"},
        {1920, 1080, "/b/games/h265/16x9/1920_1366_1334_1136/16x9_landscape_1920.mp4"},
        {1080, 2208, "/b/games/h265/19.5x9/19.5x9_portrait.mp4"},
        {2208, 1242, "/b/games/h265/16x9/2560_2208/16x9_landscape_2560.mp4"},
        {3840, 2160, "/b/games/h265/16x9/4096_3840/16x9_landscape_4096.mp4"},
        {5120, 2880, "/b/games/h265/16x9/5120_and_higher/16x9_landscape_5120.mp4"},
        {1600, 2560, "/b/games/h265/16x10/2880_2560_2304/16x10_portrait_2880.mp4"},
        {1280, 800, "/b/games/h265/16x10/1440_1280/16x10_landscape_1440.mp4"},
        {600, 600, "/b/games/h265/19.5x9/19.5x9_landscape.mp4"},  // square: landscape
        {0, 0, "/b/games/h265/19.5x9/19.5x9_landscape.mp4"},      // no size: no division by zero
    };
    for (const Case& c : cases) EXPECT_EQ(FrameDriver_VideoPath("/b", c.w, c.h), c.path) << c.w << "x" << c.h;
}

TEST(FramePacerTest, ASpeedOrMethodChangeReArmsAndOnlyTheSleepMethodWaits) {
    FramePacer pacer;
    EXPECT_TRUE(pacer.Arm(1, 60, 60));
    EXPECT_EQ(pacer.SwapInterval(), 1);
    EXPECT_EQ(pacer.WaitBeforeNext(0), 0);
    EXPECT_FALSE(pacer.Arm(1, 60, 60));
    EXPECT_TRUE(pacer.Arm(1, 30, 60));  // the game speed changed
    EXPECT_DOUBLE_EQ(pacer.Rate(), 30);
    EXPECT_TRUE(pacer.Arm(0, 30, 60));  // the timer method: sleeps 1/30 s
    EXPECT_EQ(pacer.SwapInterval(), 0);
    EXPECT_EQ(pacer.WaitBeforeNext(1000), 33333);
    EXPECT_EQ(pacer.WaitBeforeNext(1000 + 33333), 33333);
    EXPECT_EQ(pacer.WaitBeforeNext(1000000), 0);  // late: no catching up
    EXPECT_EQ(pacer.WaitBeforeNext(1000000), 33333);
    EXPECT_TRUE(pacer.Arm(2, 30, 60));
    EXPECT_EQ(pacer.WaitBeforeNext(5000000), 0);
    EXPECT_TRUE(pacer.Arm(0, 0, 50));  // no game speed: the refresh rate
    EXPECT_DOUBLE_EQ(pacer.Rate(), 50);
}

// The swap interval of the swap-interval method: the refreshes of one game
// frame where the refresh rate is a whole multiple (up to 4) of the speed,
// else 1, which waits for a refresh (nothing tears) but cannot pace.
TEST(FramePacerTest, TheSwapIntervalIsTheRefreshesOfAGameFrame) {
    struct Case {
        double rate, refresh;
        int32_t interval;
        bool paces;
    } cases[] = {{60, 60, 1, true},  {30, 60, 2, true},  {60, 120, 2, true}, {30, 120, 4, true},
                 {20, 120, 1, false}, {60, 150, 1, false}, {25, 60, 1, false}, {0, 75, 1, true},
                 {60, 59.94, 1, true}, {60, 0, 1, false}};
    for (const Case& c : cases) {
        FramePacer pacer;
        pacer.Arm(1, c.rate, c.refresh);
        EXPECT_EQ(pacer.SwapInterval(), c.interval) << c.rate << " at " << c.refresh;
        EXPECT_EQ(pacer.SwapIntervalPaces(), c.paces) << c.rate << " at " << c.refresh;
        pacer.Arm(0, c.rate, c.refresh);
        EXPECT_EQ(pacer.SwapInterval(), 0);
        EXPECT_FALSE(pacer.SwapIntervalPaces());
    }
}

// Swaps at 60 frames a second, each `blocked` microseconds long, with
// `work` microseconds between one swap's end and the next one's start.
void Swaps(SwapCheck* check, int64_t* now, int count, int64_t work, int64_t blocked) {
    for (int i = 0; i < count; ++i) {
        *now += work;
        check->Presented(*now, *now + blocked);
        *now += blocked;
    }
}

// A swap that returns at once (a virtual display, vertical sync off) never
// earns trust, however long the game runs; nor does a swap interval the
// driver did not take.
TEST(SwapCheckTest, ASwapThatDoesNotWaitNeverPaces) {
    SwapCheck check;
    int64_t now = 0;
    check.Arm(true, 60);
    Swaps(&check, &now, 1000, 16000, 500);  // the loop's own wait paces: intervals of a frame
    EXPECT_FALSE(check.Paces());
    check.Arm(false, 60);
    Swaps(&check, &now, 100, 1000, 15000);
    EXPECT_FALSE(check.Paces());
}

// Swaps that wait for the display earn trust after a run; the first fast
// interval loses it, and the run to earn it back doubles.
TEST(SwapCheckTest, TrustIsEarnedByBlockingSwapsAndLostAtTheFirstFastFrame) {
    SwapCheck check;
    int64_t now = 0;
    check.Arm(true, 60);
    Swaps(&check, &now, SwapCheck::kFirstRun - 1, 10000, 6667);
    EXPECT_FALSE(check.Paces());
    Swaps(&check, &now, 1, 10000, 1000);  // a short one breaks the run
    Swaps(&check, &now, SwapCheck::kFirstRun - 1, 10000, 6667);
    EXPECT_FALSE(check.Paces());
    Swaps(&check, &now, 1, 10000, 6667);
    EXPECT_TRUE(check.Paces());
    // Paced by the swap: the loop no longer waits, the swap takes the rest.
    Swaps(&check, &now, 100, 2000, 14667);
    EXPECT_TRUE(check.Paces());
    Swaps(&check, &now, 1, 2000, 500);  // the display stopped waiting (a hidden window)
    EXPECT_FALSE(check.Paces());
    EXPECT_EQ(check.RunNeeded(), 2 * SwapCheck::kFirstRun);
    Swaps(&check, &now, 2 * SwapCheck::kFirstRun, 10000, 6667);
    EXPECT_TRUE(check.Paces());
}

// A display a little faster than the game (64 Hz for a 60 fps game, near
// enough to a whole ratio to be given interval 1) passes each interval's
// check but not the window's: the game would run 7% fast.
TEST(SwapCheckTest, ADisplayALittleFasterThanTheGameLosesTrustOverTheWindow) {
    SwapCheck check;
    int64_t now = 0;
    check.Arm(true, 60);
    Swaps(&check, &now, SwapCheck::kFirstRun, 10000, 6667);
    ASSERT_TRUE(check.Paces());
    Swaps(&check, &now, SwapCheck::kWindow, 2000, 13625);  // 15,625 a frame
    EXPECT_FALSE(check.Paces());
    // 59.94 Hz: a little slow, kept.
    Swaps(&check, &now, 2 * SwapCheck::kFirstRun, 10000, 6667);
    ASSERT_TRUE(check.Paces());
    Swaps(&check, &now, 10 * SwapCheck::kWindow, 2000, 14683);
    EXPECT_TRUE(check.Paces());
    // A frame not presented: the interval over it is not measured.
    check.Skipped();
    Swaps(&check, &now, 1, 1000, 1000);
    EXPECT_TRUE(check.Paces());
}
}  // namespace
