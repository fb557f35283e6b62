#include "runner/frame_loop.h"

#include <cmath>

#include "core/job_manager.h"
#include "core/allocation_handover.h"
#include "core/memory_manager.h"
#include "core/mutex.h"
#include "core/profiler.h"
#include "core/timing.h"
#include "data/buffer_table.h"
#include "runner/run_globals.h"
#include "runner/runner_plugins.h"
#include "runner/runner_startup.h"
#include "runner/time_source.h"
#include "value/garbage_collector.h"
#include "value/runtime_error.h"
#include "value/script_object.h"
#include "value/shared_string.h"
#include "vm/builtin_variables_services.h"

bool g_DebuggerPaused = false;
int64_t g_RollbackCurrentFrame = -1;
int64_t g_RollbackConfirmedFrame = -1;

namespace {
constexpr int64_t kMicrosecondsPerSecond = 1000000;
constexpr int32_t kDefaultSpeed = 60;  // frames per second of a game that sets no speed, and after the main loop ends
constexpr float kMaxDisplayLinkRatio = 4.0f;  // a display up to 4x the game's speed still paces it, every 4th refresh
constexpr float kDisplayLinkTolerance = 0.1f;  // refresh rates are nominal (59.94 Hz is 60): near whole is enough

RunClockFn s_clock = Timing_Time;
RunSleepFn s_sleep = Timing_Sleep;
FramePacingSettings s_pacing{};
RunFrameCallback s_frameCallback = nullptr;
alignas(16) unsigned char s_frameCallbackContext[256];

int64_t s_loopEntryTime = 0;       // clock at the start of the current pass
int64_t s_workStartTime = 0;       // clock just after the previous pass's wait
int64_t s_secondWindowStart = 0;
int32_t s_framesThisSecond = 0;
int32_t s_framesLastSecond = 0;
int64_t s_lastGameFrameTime = 0;   // clock at the start of the previous game frame
bool s_rollbackActive = false;
bool s_displayResetRequested = false;  // display_reset: the next pass resets surfaces and render state
// The last pass presented its frame: only then did a display link wait after it.
bool s_lastPassPresented = false;

// The wait: main-thread jobs get the budget first, then the pooled free
// objects are given back to the memory manager with what they leave, and
// the rest is slept.
void Wait(int64_t budget) {
    if (g_JobManager) budget = g_JobManager->RunMainThreadJobs(budget);
    budget = ScriptObject_ShrinkPools(budget, s_clock);
    if (budget >= 1) s_sleep(budget);
}

bool SwitchRoom() {
    bool (*switchRoom)() = Runner_GetServices().world.switchRoom;
    if (switchRoom) return switchRoom();
    // Without a world only the end codes mean anything.
    if (g_PendingRoom == -100 || g_PendingRoom == -400) {
        g_MainLoopActive = false;
        return true;
    }
    return false;
}
}  // namespace

RunTimingSection::RunTimingSection(uint32_t colour, const char* name) {
    void (*begin)(uint32_t, const char*) = Runner_GetServices().debug.timingBegin;
    m_open = begin != nullptr;
    if (m_open) begin(colour, name);
}

void RunTimingSection::Close() {
    if (!m_open) return;
    m_open = false;
    if (void (*end)() = Runner_GetServices().debug.timingEnd) end();
}

FramePacingSettings& Run_PacingSettings() { return s_pacing; }
void Run_SetClock(RunClockFn clock) { s_clock = clock ? clock : Timing_Time; }
int64_t Run_Now() { return s_clock(); }
void Run_SetSleep(RunSleepFn sleep) { s_sleep = sleep ? sleep : Timing_Sleep; }
void Run_SetFrameCallback(RunFrameCallback callback) { s_frameCallback = callback; }
void* Run_GetFrameCallbackContext() { return s_frameCallbackContext; }
int32_t Run_FramesLastSecond() { return s_framesLastSecond; }

int64_t Run_WaitBudget(int32_t speedInUse, int64_t loopEntryTime, int64_t workStartTime, int64_t profilerOverhead) {
    if (speedInUse <= 0) return 0;
    // The elapsed work time is exact as an integer; only the result is single precision.
    const int64_t worked = loopEntryTime - (workStartTime + profilerOverhead);
    const float budget = 1000000.0f / static_cast<float>(speedInUse) - static_cast<float>(worked);
    if (!(budget > 0.0f)) return 0;
    const int64_t whole = static_cast<int64_t>(budget);
    return whole > kMicrosecondsPerSecond ? kMicrosecondsPerSecond : whole;
}

bool Run_DisplayLinkPaces(float refreshRate, int32_t speedInUse) {
    if (speedInUse <= 0) return false;
    const float r = refreshRate / static_cast<float>(speedInUse);
    const float n = std::ceil(r - 0.5f);  // nearest, an exact half rounding down
    return n >= 1.0f && n <= kMaxDisplayLinkRatio && std::fabs(r - n) < kDisplayLinkTolerance;
}

void Run_ResetFrameClock() {
    const int64_t now = s_clock();
    s_workStartTime = s_secondWindowStart = now;
    s_framesThisSecond = s_framesLastSecond = 0;
    g_GameInfo.fps = 0;
    s_lastGameFrameTime = now;
    s_loopEntryTime = now;
    s_lastPassPresented = false;
}

void Run_DoFrame() {
    if (s_frameCallback) {
        s_frameCallback(s_frameCallbackContext);
        return;
    }
    Run_FrameBegin(s_frameCallbackContext);
    // A load queued in an earlier frame takes effect before this frame's input.
    if (auto applyLoad = Runner_GetServices().applyQueuedLoad) applyLoad();
    {
        RunTimingSection timing(0xff808000u, "input");
        Run_InputPhase();
    }
    Run_RollbackUpdate(s_frameCallbackContext);
    Run_RollbackDraw(s_frameCallbackContext);
    Run_CollectGarbage(s_frameCallbackContext);
}

void Run_FrameBegin(void*) {
    const int64_t now = s_clock();
    g_GameInfo.deltaTime = now - s_lastGameFrameTime;
    s_lastGameFrameTime = now;
}

void Run_RollbackUpdate(void*) {
    RunTimingSection timing(0xff00ff00u, "Update");
    if (void (*update)() = Runner_GetServices().world.update) update();
    else TimeSource_UpdatePhase(g_GameInfo.deltaTime);  // without a world, time still passes
}

void Run_RollbackDraw(void*) {
    // The world's Draw phase opens its own "Draw" and "Scroll" sections.
    if (void (*draw)() = Runner_GetServices().world.draw) draw();
}

// Every frame collects, one that asked for another room too: a game that
// changes room every frame would otherwise never collect, and a gc_collect
// called in such a frame would wait for ever.
void Run_CollectGarbage(void*) {
    RunTimingSection timing(0xff00ffffu, "Garbage Collector");
    GC_Collect(-1);
}

bool Run_RollbackSwitchRoom(void*) { return SwitchRoom(); }

void Run_SetRollbackActive(bool active) { s_rollbackActive = active; }
bool Run_RollbackActive() { return s_rollbackActive; }
void Run_SetRollbackFrame(int64_t frame) { g_RollbackCurrentFrame = frame; }
int64_t Run_GetRollbackFrame() { return g_RollbackCurrentFrame; }
void Run_SetConfirmedFrame(int64_t frame) { g_RollbackConfirmedFrame = frame; }
int64_t Run_GetConfirmedFrame() { return g_RollbackConfirmedFrame; }

void Run_RequestDisplayReset() { s_displayResetRequested = true; }

void Run_InputPhase() {
    if (auto input = Runner_GetServices().inputPhase) input();
}

int32_t Run_FrameLoop() {
    // Memory that ran out on a worker thread (the collector's) ends the game
    // here, with the report the main thread's own failure makes.
    Memory_RaiseHandedOverFailure();
    Nursery_Reset();
    g_Profiler.StartFrame();
    MemoryManager::NextFrame();

    const int64_t now = s_clock();
    const int64_t elapsed = now - s_loopEntryTime;
    s_loopEntryTime = now;
    if (now < s_workStartTime) s_workStartTime = now;
    TimeSource_FeedRealTime(elapsed);

    // The overlay's timing frame spans the whole pass, the wait included.
    if (void (*beginFrame)() = Runner_GetServices().debug.beginFrame) beginFrame();
    g_GameTimer.Tick();
    const bool speedSet = g_GameTimer.TargetFPS() > 0;
    const int32_t speedInUse = speedSet ? static_cast<int32_t>(g_GameTimer.GetFPS()) : kDefaultSpeed;
    const int64_t overhead = g_ProfilerActive ? g_ProfilerOverhead : 0;
    int64_t budget = speedSet ? Run_WaitBudget(speedInUse, s_loopEntryTime, s_workStartTime, overhead) : 0;
    if (s_pacing.pacingEnabled && s_pacing.debuggerPacing && s_pacing.timingMethod != 2) {
        if (s_pacing.timingMethod == 1 && s_pacing.displayLinkInUse && s_lastPassPresented && speedSet &&
            Run_DisplayLinkPaces(s_pacing.refreshRate, speedInUse))
            budget = 0;
        ProfilerScope waiting(kProfilerPhase, kProfRoomSpeedSync);
        RunTimingSection timing(0xff404040u, "TimingWait");
        Wait(budget);
    }

    const int64_t workStart = s_clock();
    s_workStartTime = workStart;
    if (s_secondWindowStart / kMicrosecondsPerSecond < workStart / kMicrosecondsPerSecond) {
        s_framesLastSecond = s_framesThisSecond;
        g_GameInfo.fps = s_framesLastSecond;
        s_framesThisSecond = 0;
        s_secondWindowStart = workStart;
    }
    ++s_framesThisSecond;
    s_lastPassPresented = false;

    // "g_pBufferMutex" to the end of the pass (made with the buffer table).
    struct BufferLock {
        Mutex* held = g_pBufferMutex;
        BufferLock() { if (held) held->Lock(); }
        ~BufferLock() { if (held) held->Unlock(); }
    } buffers;
    if (void (*updateAudio)() = Runner_GetServices().audio.update) updateAudio();
    if (!g_DebuggerPaused) {
        const RunnerGraphicsServices& graphics = Runner_GetServices().graphics;
        if (s_displayResetRequested) {
            s_displayResetRequested = false;
            if (graphics.resetSurfacesAndState) graphics.resetSurfacesAndState();
        }
        if (graphics.startFrame) graphics.startFrame();
        g_GameRunning = true;  // from the first frame: collected structs run their dispose methods
        {
            // Popped also when an uncaught exception leaves the frame.
            struct FrameMarker {
                bool pushed = g_ProfilerActive;
                FrameMarker() { if (pushed) g_Profiler.PushFrameMarker(); }
                ~FrameMarker() { if (pushed && g_ProfilerActive) g_Profiler.PopFrame(); }
            } marker;
            Run_DoFrame();
        }
        if (void (*render)() = Runner_GetServices().debug.renderOverlay) render();
        // A frame that asked for another room, or drew nothing, is not shown.
        s_lastPassPresented = g_PendingRoom < 0 && g_DrawEnabled;
        if (graphics.endFrame) graphics.endFrame(s_lastPassPresented);
        if (SwitchRoom()) return kDefaultSpeed;
    }
    g_Profiler.EndFrame();
    if (void (*service)() = Runner_GetServices().debug.updateNetwork) service();
    return static_cast<int32_t>(g_GameTimer.GetFPS());
}
