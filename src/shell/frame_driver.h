// The frame driver: one step per refresh of a state machine that shows the
// launch video or the launch image, starts the runner, runs one runner frame
// per refresh and, when the game's main loop ends, shuts the runner down and
// goes back to starting it. Everything it touches goes through a services
// record, so that tests drive it with a fake clock. Also here: the launch
// video's path for a back-buffer size, and the pacer that turns the timing
// method and the game speed into a wait or a swap interval.
#pragma once

#include <cstdint>
#include <string>

enum RenderState : int32_t {
    kStateCheckVideo = 0,  // first refresh: a launch video, else the launch image
    kStateImageOnce = 1,   // the launch image shown for one refresh
    kStateStartRunner = 2,
    kStateStarting = 3,
    kStateVideo = 5,       // the launch video playing
    kStateFade = 6,        // the launch image fading in after the video
    kStateRunning = 7,
};

constexpr int64_t kFadeMicroseconds = 2330000;
constexpr int64_t kFadeEndMicroseconds = 2350001;

struct FrameDriverServices {
    int64_t (*now)();                      // microseconds
    bool (*startVideo)(const char* path);  // true when a launch video exists there and plays
    bool (*videoPlaying)();                // false once it stopped or a touch ended it
    // Loads the launch image (the post-video one when afterVideo) and draws it
    // at alpha 1; false without an image.
    bool (*showImage)(bool afterVideo);
    void (*drawImage)(float alpha);
    void (*freeImage)();
    void (*clearScreen)();
    bool (*startRunner)();  // InitRunner
    // One runner frame; false when the game's main loop ended.
    bool (*runnerFrame)();
    // Whether that frame was presented (null: always). A running refresh
    // that presented nothing logs one line and leaves the last picture.
    bool (*framePresented)();
    void (*stopRunner)();   // Runner_Shutdown, first-start flag cleared
    std::string (*videoPath)();
};

class FrameDriver {
public:
    explicit FrameDriver(const FrameDriverServices& services) : m_services(services) {}
    // One refresh.
    void Step();
    int32_t State() const { return m_state; }
    // A frame was produced this refresh (the runner's frame or the launch).
    bool FramePresented() const { return m_framePresented; }
    bool HasImage() const { return m_hasImage; }
    float FadeAlpha() const { return m_fadeAlpha; }

private:
    void PrepareScreen(bool afterVideo);

    FrameDriverServices m_services;
    int32_t m_state = kStateCheckVideo;
    bool m_framePresented = true;
    bool m_hasImage = false;
    bool m_videoShown = false;
    int64_t m_imageStart = 0;
    float m_fadeAlpha = 0;
};

// The launch video for a back buffer of width x height under the folder:
// "<folder>/games/h265/<aspect>/[<resolution>/]<aspect>_<orientation>[_<name>].mp4".
std::string FrameDriver_VideoPath(const std::string& folder, int32_t width, int32_t height);

// Pacing: the timing method (0 sleep to the game rate, 1 the swap interval,
// 2 no waiting) and the rate it was armed with. Re-armed when either
// changes; the frame loop never waits a second time.
class FramePacer {
public:
    // Re-arms when the method or the rate changed (a rate of 0 or less is the
    // refresh rate); true when it did. The swap interval to use follows.
    bool Arm(int32_t method, double rate, double refreshRate);
    // With the swap-interval method: the whole number of refreshes of a game
    // frame when the refresh rate is near a whole multiple (1 to 4) of the
    // rate, else 1 (the swap still waits for a refresh, so nothing tears);
    // 0 with the other methods.
    int32_t SwapInterval() const { return m_swapInterval; }
    // The swap interval is a whole number of refreshes of a game frame (a
    // swap that honours it waits at the game's rate).
    bool SwapIntervalPaces() const { return m_intervalPaces; }
    double Rate() const { return m_rate; }
    int32_t Method() const { return m_method; }
    // The microseconds to sleep before the next refresh, given the clock;
    // 0 unless the method sleeps to the game rate.
    int64_t WaitBeforeNext(int64_t now);

private:
    int32_t m_method = -1;
    double m_rate = -1;
    int32_t m_swapInterval = 0;
    bool m_intervalPaces = false;
    int64_t m_next = -1;
};

// Whether the window's swap really waits at the game's rate, measured: the
// frame loop leaves the pacing to the swap only while this says so. Many
// drivers (virtual displays, remote desktops, vertical sync switched off)
// take a swap interval and then return from every swap at once; a game
// paced by such a swap alone would run as fast as it can draw.
//
// Trust is earned by swaps that block: a run of consecutive presented
// frames whose swap call took at least a quarter of the game's frame time
// (while the loop still waits, a swap at the display's refresh blocks until
// it; one that does not wait returns at once). It is lost at the first
// interval between two presented frames shorter than 85% of the frame time,
// or when 10 intervals together come to less than 99% of their frames' time
// (a display a little faster than the game): a swap that stops waiting
// gains the game at most a fraction of a frame. Each loss doubles the run
// needed to trust again. A frame not presented breaks the intervals.
class SwapCheck {
public:
    static constexpr int32_t kFirstRun = 8;
    static constexpr int32_t kWindow = 10;
    // A new swap interval: `waits` when the driver took an interval that
    // waits for the display at the game's rate of `rate` frames a second.
    // Trust starts afresh (not earned).
    void Arm(bool waits, double rate);
    // A presented frame whose swap began and ended at these clock readings
    // (microseconds).
    void Presented(int64_t swapStart, int64_t swapEnd);
    // A refresh that presented nothing.
    void Skipped() { m_lastEnd = -1; }
    bool Paces() const { return m_paces; }
    int32_t RunNeeded() const { return m_needed; }

private:
    void Lose();

    bool m_waits = false;
    double m_period = 0;       // microseconds of a game frame
    bool m_paces = false;
    int64_t m_lastEnd = -1;    // the previous presented swap's end; -1 after a skip
    int32_t m_blocked = 0;     // consecutive swaps that blocked
    int32_t m_needed = kFirstRun;
    int64_t m_windowTime = 0;  // the intervals of the current window
    int32_t m_windowCount = 0;
};
