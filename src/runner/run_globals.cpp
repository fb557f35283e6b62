#include "runner/run_globals.h"

#include "core/gc_barrier.h"
#include "core/memory_manager.h"
#include "core/object_container.h"
#include "core/script_object.h"
#include "runner/command_line.h"
#include "runner/run_flow_standin.h"
#include "runner/runner_startup.h"
#include "runner/world_services.h"

int32_t g_GameId = 0;
int32_t g_TransitionKind = 0;
int32_t g_Score = 0;
bool g_ShowScore = true;
bool g_ShowScoreSet = false;
char* g_ScoreCaption = nullptr;
int32_t g_Lives = -1;
bool g_ShowLives = false;
char* g_LivesCaption = nullptr;
double g_Health = 100.0;
bool g_ShowHealth = false;
char* g_HealthCaption = nullptr;
int32_t g_CursorSprite = -1;
int32_t g_DrawFrameCounter = 0;
bool g_DrawEnabled = true;

FrameTimer g_GameTimer;

namespace {
constexpr const char* kDefaultHealthCaption = "Health: ";
constexpr int32_t kEventOther = 7;
constexpr int32_t kOtherNoMoreLives = 6;
constexpr int32_t kOtherNoMoreHealth = 9;

void FreeCaptions() {
    Run_SetCaption(&g_ScoreCaption, nullptr);
    Run_SetCaption(&g_LivesCaption, nullptr);
    Run_SetCaption(&g_HealthCaption, nullptr);
}
}  // namespace

void Run_SetCaption(char** caption, const char* text) {
    MEM_FREE(*caption);
    *caption = text ? MemoryManager::StrDup(text) : nullptr;
}

void Runner_InitScoreGlobals() {
    g_GameId = 0;
    g_TransitionKind = 0;
    g_Score = 0;
    g_ShowScore = true;
    g_ShowScoreSet = false;
    g_Lives = -1;
    g_ShowLives = false;
    g_Health = 100.0;
    g_ShowHealth = false;
    FreeCaptions();
    Run_SetCaption(&g_HealthCaption, kDefaultHealthCaption);
    g_CursorSprite = -1;
    g_DrawFrameCounter = 0;
    g_DrawEnabled = true;
    g_MainLoopActive = false;
    g_DebuggerPaused = false;
}

void Run_ResetGlobals() {
    FreeCaptions();
    Runner_FreeCommandLine();
    g_GameId = 0;
    g_GlobalObject = nullptr;
    g_ObjectContainer = nullptr;
    // Nothing is reachable any more: every object goes, and the pools with them.
    GC_FreeAllObjects();
}

void Run_PerformEventAll(int32_t type, int32_t subtype) {
    if (void (*performAll)(int32_t, int32_t) = Runner_GetWorldServices().performEventAll) performAll(type, subtype);
}

void Run_SetLives(int32_t lives) {
    int32_t before = g_Lives;
    g_Lives = lives;
    if (before > 0 && lives <= 0) Run_PerformEventAll(kEventOther, kOtherNoMoreLives);
}

void Run_SetHealth(double health) {
    double before = g_Health;
    g_Health = health;
    if (before > 0 && health <= 0) Run_PerformEventAll(kEventOther, kOtherNoMoreHealth);
}
