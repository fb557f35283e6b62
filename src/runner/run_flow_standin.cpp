// STAND-IN: see run_flow_standin.h. Rooms, events and the paced frame come
// with the frame loop and room switching.
#include "runner/run_flow_standin.h"

#include "core/console.h"
#include "core/runtime_error.h"
#include "runner/game_header.h"
#include "runner/run_globals.h"
#include "runner/runner_startup.h"
#include "vm/garbage_collector.h"

bool g_DebuggerPaused = false;

namespace {
constexpr int32_t kPendingEnd = -100;
constexpr int32_t kPendingAbort = -400;

RunFrameServices s_frameServices{};

bool GameEnding() { return g_PendingRoom == kPendingEnd || g_PendingRoom == kPendingAbort; }
}  // namespace

void Game_Prepare() {
    g_GameTimer.SetFPS(g_GameHeader.gameSpeed);
    g_Score = 0;
    g_Lives = -1;
    g_CursorSprite = -1;
    g_DrawFrameCounter = 0;
    g_TransitionKind = 0;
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
    Runner_ProcessMessages(0);
    g_ReleaseConsole->Output("**********************************.\n");
    g_ReleaseConsole->Output("Entering main loop.\n");
    g_ReleaseConsole->Output("**********************************.\n");
}

void Run_EndGame() {
    GC_Collect(kGCGenerations - 1);
    // Nothing is pending once the game is over.
    g_PendingRoom = -1;
}

void Run_ClearDeferredLists() {}

void Run_SetFrameServices(const RunFrameServices& services) { s_frameServices = services; }
const RunFrameServices& Run_GetFrameServices() { return s_frameServices; }

int32_t Run_FrameLoop() {
    g_GameTimer.Tick();
    ++g_DrawFrameCounter;
    // No Begin Step event runs yet; the pump takes its place in the frame.
    if (s_frameServices.networkProcess) s_frameServices.networkProcess();
    // One collection step a frame, unless the room is about to change.
    if (g_PendingRoom == -1) GC_Collect(-1);
    if (GameEnding()) g_MainLoopActive = false;
    return 1;
}
