// STAND-IN: see run_flow_standin.h. Rooms, events and the paced frame come
// with the frame loop and room switching.
#include "runner/run_flow_standin.h"

#include "core/console.h"
#include "core/memory_manager.h"
#include "core/timing.h"
#include "data/async_request.h"
#include "data/json_builtins.h"
#include "runner/command_line.h"
#include "runner/game_header.h"
#include "runner/graphics_hooks.h"
#include "runner/run_globals.h"
#include "runner/runner_startup.h"
#include "runner/time_source.h"
#include "runner/world_services.h"
#include "value/garbage_collector.h"
#include "value/runtime_error.h"
#include "vm/builtin_variables_services.h"

bool g_DebuggerPaused = false;

namespace {
constexpr int32_t kPendingEnd = -100;
constexpr int32_t kPendingAbort = -400;

RunClockFn s_clock = Timing_Time;
int64_t s_loopEntryTime = 0;     // clock at the start of the current pass
int64_t s_lastGameFrameTime = 0;  // clock at the start of the previous game frame
RunFrameServices s_frameServices{};

bool GameEnding() { return g_PendingRoom == kPendingEnd || g_PendingRoom == kPendingAbort; }

// STAND-IN until instances receive events: each asynchronous event and its
// async_load map go to the start-up console (shown with -debugoutput).
void DeliverAsyncEvent(int32_t eventNumber, int32_t mapIndex) {
    char* text = nullptr;
    DsMap_ToJsonText(mapIndex, &text);
    g_StartupConsole->Output("async event %d %s\n", eventNumber, text ? text : "{}");
    MemoryManager::Free(text);
}
}  // namespace

void Game_Prepare() {
    g_GameTimer.SetFPS(g_GameHeader.gameSpeed);
    g_GameScore.score = 0;
    g_GameScore.lives = -1;
    g_GameScore.cursorSprite = -1;
    g_DrawFrameCounter = 0;
    g_GameScore.transitionKind = 0;
}

void Run_Start() {
    if (!g_MainLoopActive) {
        g_MainLoopActive = true;
        if (GameEnding()) {
            g_DebugConsole->Output("Game ended before loading first room\n");
            g_MainLoopActive = false;
        }
    }
    g_DebuggerPaused = false;
    s_loopEntryTime = s_lastGameFrameTime = s_clock();
    // The game starts: the per-event object lists, before the first room.
    if (void (*startGame)() = Runner_GetWorldServices().startGame) startGame();
    if (Runner_GraphicsHooks().startGame) Runner_GraphicsHooks().startGame();
    // Until room switching is built the first room starts without its events.
    if (void (*startFirstRoom)() = Runner_GetWorldServices().startFirstRoom) startFirstRoom();
    Runner_ProcessMessages(0);
    g_ReleaseConsole->Output("**********************************.\n");
    g_ReleaseConsole->Output("Entering main loop.\n");
    g_ReleaseConsole->Output("**********************************.\n");
}

void Run_EndGame() {
    if (void (*endGame)() = Runner_GetWorldServices().endGame) endGame();
    if (Runner_GraphicsHooks().endGame) Runner_GraphicsHooks().endGame();
    GC_Collect(kGCGenerations - 1);
    // Nothing is pending once the game is over.
    g_PendingRoom = -1;
}

void Run_ClearDeferredLists() {}

void Run_SetClock(RunClockFn clock) { s_clock = clock ? clock : Timing_Time; }
void Run_AsyncResults() {
    // What the platform's HTTP client finished since the last frame reaches the records first.
    if (g_HttpPlatform.poll) g_HttpPlatform.poll();
    LoadSave_ProcessRequests(DeliverAsyncEvent);
}
void Run_SetFrameServices(const RunFrameServices& services) { s_frameServices = services; }
const RunFrameServices& Run_GetFrameServices() { return s_frameServices; }

int32_t Run_FrameLoop() {
    const int64_t now = s_clock();
    TimeSource_FeedRealTime(now - s_loopEntryTime);
    s_loopEntryTime = now;
    g_GameTimer.Tick();
    const RunnerGraphicsHooks& graphics = Runner_GraphicsHooks();
    const bool drawing = !g_DebuggerPaused;
    if (drawing && graphics.startFrame) graphics.startFrame();
    ++g_DrawFrameCounter;
    // The game frame (none while the debugger holds the game): of Update
    // the network pump, the time-source phase and the asynchronous results
    // so far.
    if (!g_DebuggerPaused) {
        const int64_t frameStart = s_clock();
        g_GameInfo.deltaTime = frameStart - s_lastGameFrameTime;
        s_lastGameFrameTime = frameStart;
        if (s_frameServices.networkProcess) s_frameServices.networkProcess();
        TimeSource_UpdatePhase(g_GameInfo.deltaTime);
        Run_AsyncResults();
    }
    // One collection step a frame, unless the room is about to change.
    if (g_PendingRoom == -1) GC_Collect(-1);
    if (drawing && graphics.endFrame) graphics.endFrame();
    if (GameEnding()) g_MainLoopActive = false;
    return 1;
}
