#include "runner/game_flow.h"

#include "core/console.h"
#include "core/profiler.h"
#include "runner/command_line.h"
#include "runner/frame_loop.h"
#include "runner/game_header.h"
#include "runner/run_globals.h"
#include "runner/runner_plugins.h"
#include "runner/runner_startup.h"
#include "value/garbage_collector.h"
#include "value/runtime_error.h"
#include "value/script_object.h"
#include "vm/builtin_variables_services.h"

void Game_Prepare() {
    const RunnerServices& services = Runner_GetServices();
    // The game draws in the options' default colour until it sets its own.
    if (services.graphics.setDrawColour) services.graphics.setDrawColour(g_OptionState.drawColour);
    g_GameTimer.SetFPS(g_GameHeader.gameSpeed);
    g_GameScore.score = 0;
    g_GameScore.lives = -1;
    g_GameScore.cursorSprite = -1;
    g_DrawFrameCounter = 0;
    g_GameScore.transitionKind = 0;
    if (services.window.setCursor) services.window.setCursor(g_OptionState.cursor - 1);
}

void Run_Start() {
    if (!g_MainLoopActive) {
        g_MainLoopActive = true;
        if (void (*startGame)() = Runner_GetServices().world.startGame) {
            startGame();
        } else {
            if (Runner_GetServices().graphics.startGame) Runner_GetServices().graphics.startGame();
            if (g_PendingRoom == -100 || g_PendingRoom == -400) {
                g_DebugConsole->Output("Game ended before loading first room\n");
                g_MainLoopActive = false;
            }
        }
    }
    g_DebuggerPaused = false;
    Run_ResetFrameClock();
    Runner_ProcessMessages(0);
    g_ReleaseConsole->Output("**********************************.\n");
    g_ReleaseConsole->Output("Entering main loop.\n");
    g_ReleaseConsole->Output("**********************************.\n");
    if (!g_GameHeader.debuggerDisabled)
        g_Profiler.Init(g_RunnerSwitches.profileDumpPath, g_RunnerSwitches.profileDumpNumber);
    if (void (*entered)() = Runner_GetServices().debug.mainLoopEntered) entered();
}

namespace {

// The game's end after its rooms, shared by teardown and a restart. A
// finalisation that fails leaves the rest undone (false).
bool EndGameServices(bool restart) {
    const RunnerServices& services = Runner_GetServices();
    if (bool (*finalize)() = services.extension.finalize; finalize && !finalize()) return false;
    if (services.window.setCursor) services.window.setCursor(0);
    if (services.audio.endGame) services.audio.endGame();
    if (services.resetTextState) services.resetTextState();
    if (void (*cleanup)() = services.graphics.effectsCleanup) cleanup();
    // A restart keeps the game's vertex formats: only the render states go back.
    if (void (*reset)() = restart ? services.graphics.resetStates : services.graphics.endGame) reset();
    return true;
}

}  // namespace

void Run_EndGame() {
    // The rooms end first, whatever the extensions' finalisation does: a room
    // left running would keep instances that only the object container holds,
    // which the teardown's collection frees.
    if (void (*endGame)() = Runner_GetServices().world.endGame) endGame();
    if (!EndGameServices(false)) return;
    g_GameRunning = false;  // what the last collection frees runs no script
    GC_Collect(kGCGenerations - 1);
    // Nothing is pending once the game is over.
    g_PendingRoom = -1;
}

void Run_EndGameForRestart() {
    if (EndGameServices(true)) GC_Collect(kGCGenerations - 1);
}

void Run_ClearDeferredLists() {
    if (void (*clear)() = Runner_GetServices().world.clearDeferred) clear();
}
