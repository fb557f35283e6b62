// The frame loop: one paced pass per display refresh. A pass resets the
// per-frame scratch state, starts the profiler's frame, feeds real time to
// the time sources, ticks the game clock, waits out the rest of the frame
// budget (main-thread jobs, then the deletion of pooled free objects, then
// sleep; profiler marker 6/20), and then, holding "g_pBufferMutex", updates
// audio, runs one game frame (Update and Draw through the world's services,
// then a collector step; the profiler's frame marker), presents it unless a
// room change is pending or drawing is off, and carries out a pending room
// change; last the profiler ends its frame and the remote debugger's link is
// serviced.
//
// The budget is 1,000,000 / speed minus the work time of the previous pass,
// clamped to 0 .. 1,000,000 microseconds, and only when a game speed is set;
// none when a display link at a whole multiple of the speed waited after the
// previous pass (which presented its frame).
// The times are subtracted as 64-bit integers before the single-precision
// arithmetic, so a long-running clock loses nothing.
//
// Main thread only.
#pragma once

#include <cstdint>

// A frame-timing section of the debug overlay (the runner's debug services)
// around one phase of the frame, for as long as it lives; nothing without an
// overlay. The name must outlive the frame (a literal).
class RunTimingSection {
public:
    RunTimingSection(uint32_t colour, const char* name);
    ~RunTimingSection() { Close(); }
    // Ends the section early (a later phase follows in the same scope).
    void Close();
    RunTimingSection(const RunTimingSection&) = delete;
    RunTimingSection& operator=(const RunTimingSection&) = delete;

private:
    bool m_open;
};

// Set while the remote debugger holds the game stopped: passes still pace
// and feed real time, but run no game frame and change no room.
extern bool g_DebuggerPaused;

// How the platform paces the display; the host refreshes it before every pass.
struct FramePacingSettings {
    bool pacingEnabled = true;       // false: no wait at all (-nopacing)
    // The remote debugger's frame-pacing flag (its status poll switches it;
    // the host leaves it alone): false, no wait at all.
    bool debuggerPacing = true;
    int32_t timingMethod = 1;        // 0 timer, 1 display link, 2 no waiting
    float refreshRate = 60.0f;       // of the display
    // The platform's frame timer waits for the display at the game's rate
    // after every presented frame (measured, not assumed: a swap interval
    // the driver ignores does not count). The loop leaves the wait to it
    // only after a pass that presented its frame.
    bool displayLinkInUse = false;
};
FramePacingSettings& Run_PacingSettings();

// The wait budget of a pass (microseconds, 0 .. 1,000,000).
int64_t Run_WaitBudget(int32_t speedInUse, int64_t loopEntryTime, int64_t workStartTime, int64_t profilerOverhead);
// True when a display link at this refresh rate alone paces the speed (a
// whole ratio of at most 4 within 0.1).
bool Run_DisplayLinkPaces(float refreshRate, int32_t speedInUse);

// One pass. Gives the game clock's rate (truncated) after a normal pass, 60
// after a pass that ended the main loop.
int32_t Run_FrameLoop();
// One game frame: a frame callback when installed, else the frame delta,
// Update, Draw and, when no room change is pending, one collector step.
void Run_DoFrame();
// One step of a game frame: this frame's input state (after a queued load).
void Run_InputPhase();
// Run_Start: the work start, the counting window and the last game frame are now.
void Run_ResetFrameClock();
// Passes counted in the last complete second.
int32_t Run_FramesLastSecond();

// A rollback session drives the game frame itself through this callback.
using RunFrameCallback = void (*)(void* context);
void Run_SetFrameCallback(RunFrameCallback callback);
void* Run_GetFrameCallbackContext();

// The phases of a game frame, for a rollback session's frame callback (the
// context is the callback's, passed through): the frame clock's delta, one
// Update, the Draw, a collector step (also in a frame that changes room), and
// the pending room change (true when the main loop ends).
void Run_FrameBegin(void* context);
void Run_RollbackUpdate(void* context);
void Run_RollbackDraw(void* context);
void Run_CollectGarbage(void* context);
bool Run_RollbackSwitchRoom(void* context);

// The rollback simulation's frames (-1 until a session sets them), which
// the world's destruction pass compares against: while rollback is active,
// destroying a managed instance is deferred and marked with the current frame.
extern int64_t g_RollbackCurrentFrame;
extern int64_t g_RollbackConfirmedFrame;
void Run_SetRollbackActive(bool active);
bool Run_RollbackActive();
void Run_SetRollbackFrame(int64_t frame);
int64_t Run_GetRollbackFrame();
void Run_SetConfirmedFrame(int64_t frame);
int64_t Run_GetConfirmedFrame();

// display_reset: the next pass frees every surface and applies the render
// states again before its graphics frame starts (once).
void Run_RequestDisplayReset();

// The clock the loop reads and the sleep it waits with (microseconds); null
// puts Timing_Time and Timing_Sleep back.
using RunClockFn = int64_t (*)();
using RunSleepFn = void (*)(int64_t microseconds);
void Run_SetClock(RunClockFn clock);
void Run_SetSleep(RunSleepFn sleep);
// The loop's clock now: what timers kept by the frame (the wallpaper link's
// ping period) read, so that a fixed clock drives them too.
int64_t Run_Now();
