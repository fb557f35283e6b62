#include "runner/run_globals.h"

#include "core/memory_manager.h"
#include "runner/command_line.h"
#include "runner/frame_loop.h"
#include "runner/game_flow.h"
#include "runner/runner_plugins.h"
#include "runner/runner_startup.h"
#include "value/gc_barrier.h"
#include "value/object_container.h"
#include "value/script_object.h"
#include "vm/builtin_variables_services.h"

int32_t g_PendingRoom = kPendingNone;
int32_t g_DrawFrameCounter = 0;
bool g_DrawEnabled = true;

FrameTimer g_GameTimer;

namespace {
// The world performs the event on every instance (nothing without a world).
void PerformEventAll(int32_t type, int32_t subtype) {
    if (auto perform = Runner_GetServices().performEventAll) perform(type, subtype);
}

constexpr int32_t kEventOther = 7;
constexpr int32_t kOtherNoMoreLives = 6;
constexpr int32_t kOtherNoMoreHealth = 9;
}  // namespace

void Runner_InitScoreGlobals() {
    g_GameInfo.gameId = 0;
    GameScore_Reset();
    g_DrawFrameCounter = 0;
    g_DrawEnabled = true;
    g_MainLoopActive = false;
    g_DebuggerPaused = false;
    g_EngineDisplay.viewCurrent = 0;
}

void Run_ResetGlobals() {
    GameScore_Free();
    Runner_FreeCommandLine();
    g_GameInfo.gameId = 0;
    // The header's texts went with the game file.
    g_GameInfo.displayName = g_GameInfo.projectName = "";
    g_GlobalObject = nullptr;
    g_ObjectContainer = nullptr;
    // Nothing is reachable any more: every object goes, and the pools with them.
    GC_FreeAllObjects();
}

void Run_SetLives(int32_t lives) {
    int32_t before = g_GameScore.lives;
    g_GameScore.lives = lives;
    if (before > 0 && lives <= 0) PerformEventAll(kEventOther, kOtherNoMoreLives);
}

void Run_SetHealth(double health) {
    double before = g_GameScore.health;
    g_GameScore.health = health;
    if (before > 0 && health <= 0) PerformEventAll(kEventOther, kOtherNoMoreHealth);
}
