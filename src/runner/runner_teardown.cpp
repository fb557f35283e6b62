#include "runner/runner_teardown.h"

#include <cstdlib>
#include <string>

#include "core/builtin_registry.h"
#include "core/job_manager.h"
#include "core/memory_manager.h"
#include "core/runtime_error.h"
#include "data/buffer_table.h"
#include "data/ds_tables.h"
#include "data/file_builtins.h"
#include "runner/command_line.h"
#include "runner/game_file.h"
#include "runner/run_flow_standin.h"
#include "runner/run_globals.h"
#include "runner/runner_startup.h"
#include "shell/platform_paths.h"
#include "vm/exceptions.h"
#include "vm/garbage_collector.h"
#include "vm/script_prepare.h"

namespace {
constexpr size_t kMaxCommandLine = 4096;
bool s_restartPending = false;
}  // namespace

void Runner_Shutdown() {
    // The last collections free at once rather than paced by the collector thread.
    GC_StopThread();
    Run_EndGame();
    if (Runner_LifecycleHooks().audioShutdown) Runner_LifecycleHooks().audioShutdown();
    Runner_EndIO();
    Runner_ReleaseAll();
    Runner_MakeRestartCommandLine();
    Run_ResetGlobals();
}

void Runner_EndIO() {}

void Runner_ReleaseAll() {
    // While the scripts that dispose methods may call are still there.
    GC_ReleaseRoots();
    GC_FinalCollect();
    GC_Reset();
    Function_FreeTable();
    Script_Shutdown();
    VM_ResetExceptions();
    File_CloseAllBinaryFiles();
    GameFile_Free();
    Buffer_FreeAll();
    Ds_FreeAllMaps();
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

void Runner_ExitProcess(int status) {
    ErrorExitFn exitProcess = Error_SetExitHook(nullptr);
    Error_SetExitHook(exitProcess);
    exitProcess(status);
    abort();
}

void Runner_ProcessEnd() {
    GC_StopThread();
    if (g_JobManager) {
        g_JobManager->Shutdown();
        delete g_JobManager;
        g_JobManager = nullptr;
    }
    Runner_FreeCommandLine();
    Runner_SetCommandLine(nullptr);
}
