#include "runner/runner_teardown.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "core/fault.h"
#include "core/file_system.h"
#include "core/job_manager.h"
#include "core/memory_manager.h"
#include "core/profiler.h"
#include "data/buffer_table.h"
#include "data/ds_tables.h"
#include "data/file_builtins.h"
#include "platform/platform_paths.h"
#include "runner/asset_tags.h"
#include "runner/high_score.h"
#include "runner/command_line.h"
#include "runner/game_file.h"
#include "runner/frame_loop.h"
#include "runner/game_flow.h"
#include "runner/run_globals.h"
#include "runner/runner_plugins.h"
#include "runner/runner_startup.h"
#include "runner/startup_steps_standin.h"
#include "runner/time_source.h"
#include "value/builtin_registry.h"
#include "value/garbage_collector.h"
#include "value/runtime_error.h"
#include "vm/builtin_variables.h"
#include "vm/exceptions.h"
#include "vm/script_prepare.h"
#include "vm/scripts.h"

namespace {
constexpr size_t kMaxCommandLine = 4096;
bool s_restartPending = false;
bool s_cutShort = false;

// A teardown that memory running out cut short: the game ends with the
// message and status 1, no other game starts, and what was not released
// stays for the end of the process.
void CutShort(const char* message) {
    printf("ERROR!!! :: %s\n", message);
    g_ExitStatus = 1;
    s_restartPending = false;
    s_cutShort = true;
}
}  // namespace

void Runner_Shutdown() {
    try {
        RunnerPlugins_EndGame();
        // The last collections free at once rather than paced by the collector thread.
        GC_StopThread();
        Run_EndGame();
        if (Runner_GetServices().audio.shutdown) Runner_GetServices().audio.shutdown();
        Runner_EndIO();
        Runner_ReleaseAll();
        Runner_MakeRestartCommandLine();
        // The collector's sets start again at their first size: that too
        // takes blocks.
        Run_ResetGlobals();
    } catch (const QBWFLException& e) {
        // A runtime error of the teardown (memory running out in the last
        // collections or the subsystems' ends).
        CutShort(e.message.c_str());
        return;
    } catch (const std::bad_alloc&) {
        // The same where even its report found no memory.
        CutShort("Memory allocation failed during the teardown");
        return;
    }
}

void Runner_EndIO() {
    // The report of "-profiledump" covers the whole run.
    g_Profiler.DumpIfEnabled();
}

// The collector runs first, while the scripts and tables that dispose
// methods may reach are still there; the release order of the other steps
// is kept.
void Runner_ReleaseAll() {
    // The time sources outlive the game, but their callbacks and holders are
    // this game's: they go while the object container still holds them.
    TimeSource_DestroyScriptSources();
    // No room outlives the collector's roots, whatever cut the game's end
    // short: the object container is all that keeps a room's instances, and
    // the collection below would free them under the room's lists.
    if (void (*endRooms)() = Runner_GetServices().world.endGame) endRooms();
    // What the ds containers keep stays a root until the containers go:
    // the object container, which holds their proxies, goes first.
    Ds_HoldValuesAsRoots(true);
    // While the scripts that dispose methods may call are still there.
    GC_ReleaseRoots();
    GC_FinalCollect();
    // The containers go, then what only they held (its dispose methods find
    // the containers gone).
    Ds_FreeAllMaps();
    GC_FinalCollect();
    GC_Reset();
    if (void (*releaseGestures)() = Runner_GetServices().releaseGestures) releaseGestures();
    if (void (*stopWallpaper)() = Runner_GetServices().network.stopWallpaper) stopWallpaper();
    if (void (*freeSockets)() = Runner_GetServices().network.freeAll) freeSockets();
    if (void (*freeSequences)() = Runner_GetServices().sequence.freeAll) freeSequences();
    if (void (*freeExtensions)() = Runner_GetServices().extension.release) freeExtensions();
    HighScore_Save();
    Function_FreeTable();
    if (void (*freeParticles)() = Runner_GetServices().particles.freeAll) freeParticles();
    TagManager_Reset();
    Script_Shutdown();
    if (void (*releaseWorld)() = Runner_GetServices().world.releaseAll) releaseWorld();
    Variable_BuiltIn_Free();
    VM_ResetExceptions();
    File_CloseAllBinaryFiles();
    File_RemoveTempDirectory();
    GameFile_Free();
    g_Profiler.Shutdown();
    // The screen texture, the device and every texture object.
    if (Runner_GetServices().graphics.release) Runner_GetServices().graphics.release();
    Buffer_FreeAll();
    // Containers made since (by a dispose method, an ending connection).
    Ds_FreeAllMaps();
    Ds_HoldValuesAsRoots(false);
}

void Runner_MakeRestartCommandLine() {
    const char* exitPath = g_RunnerSwitches.exitGamePath;
    s_restartPending = exitPath && *exitPath;
    if (!s_restartPending) return;
    g_GameEnding = false;
    std::string line = std::string("-game \"") + exitPath + "\"";
    if (line.size() >= kMaxCommandLine) line.resize(kMaxCommandLine - 1);
    Runner_SetCommandLine(line.c_str());
    MemoryManager::Free(g_RunnerSwitches.exitGamePath);
    g_RunnerSwitches.exitGamePath = nullptr;
    Platform_SetBundle("");
    Runner_ForgetDirectories();
}

bool Runner_RestartPending() { return s_restartPending; }

bool Runner_TeardownCutShort() { return s_cutShort; }

void Runner_ExitProcess(int status) {
    ErrorExitFn exitProcess = Error_SetExitHook(nullptr);
    Error_SetExitHook(exitProcess);
    exitProcess(status);
    WF_FATAL("the exit hook returned");
}

void Runner_ProcessEnd() {
    GC_StopThread();
    // A fatal error may end the process while a game is loaded: its script
    // records are not left to the exit.
    if (Script_Count() > 0) Script_Shutdown();
    // Nor its temporary directory (a normal end has removed it already).
    File_RemoveTempDirectory();
    if (g_JobManager) {
        g_JobManager->Shutdown();
        delete g_JobManager;
        g_JobManager = nullptr;
    }
    Runner_FreeCommandLine();
    Runner_SetCommandLine(nullptr);
}
