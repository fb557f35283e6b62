#include "runner/run_globals.h"

#include "core/gc_barrier.h"
#include "core/memory_manager.h"
#include "core/object_container.h"
#include "core/script_object.h"
#include "runner/command_line.h"
#include "runner/run_flow_standin.h"
#include "runner/runner_startup.h"
#include "runner/world_services.h"
#include "vm/builtin_variables_services.h"

int32_t g_DrawFrameCounter = 0;
bool g_DrawEnabled = true;

FrameTimer g_GameTimer;

namespace {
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

void Run_PerformEventAll(int32_t type, int32_t subtype) {
    if (void (*performAll)(int32_t, int32_t) = Runner_GetWorldServices().performEventAll) performAll(type, subtype);
}

void Run_SetLives(int32_t lives) {
    int32_t before = g_GameScore.lives;
    g_GameScore.lives = lives;
    if (before > 0 && lives <= 0) Run_PerformEventAll(kEventOther, kOtherNoMoreLives);
}

void Run_SetHealth(double health) {
    double before = g_GameScore.health;
    g_GameScore.health = health;
    if (before > 0 && health <= 0) Run_PerformEventAll(kEventOther, kOtherNoMoreHealth);
}
