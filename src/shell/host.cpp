#include "shell/host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/memory_manager.h"
#include "core/runtime_error.h"
#include "core/timing.h"
#include "runner/command_line.h"
#include "runner/run_globals.h"
#include "runner/runner_startup.h"
#include "runner/runner_teardown.h"

namespace {
constexpr int64_t kMicrosecondsPerSecond = 1000000;
constexpr double kDefaultSpeed = 60.0;
constexpr int32_t kPendingAbort = -400;

void PrintUsage(FILE* out) {
    fputs("Usage: runner [-game <path/to/game.ios>] [switches]\n"
          "  -game <file>   the game data file to play\n"
          "  -exit <file>   the game to start once this one ends\n"
          "  -debugoutput x print the start-up labels and the chunk log\n"
          "  -frames <n>    stop after n frames\n"
          "  -nopacing      run frames as fast as possible\n"
          "  -h, --help     print this text\n",
          out);
}

[[noreturn]] void ExitProcess(int status) {
    fflush(stdout);
    Runner_ProcessEnd();
    exit(status);
}

// Waits until the next frame is due at the game speed.
void Pace(int64_t* nextFrame) {
    double speed = g_GameTimer.TargetFPS();
    if (!(speed > 0)) speed = kDefaultSpeed;
    *nextFrame += static_cast<int64_t>(kMicrosecondsPerSecond / speed);
    int64_t now = Timing_Time();
    if (*nextFrame > now) Timing_Sleep(*nextFrame - now);
    else *nextFrame = now;
}

// The directory of the executable, for the default game path.
std::string ExecutableDirectory(const char* argv0) {
    std::string path = argv0 ? argv0 : "";
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}
}  // namespace

int Host_Run(const HostOptions& options) {
    Error_SetExitHook(ExitProcess);
    g_NoDialogs = true;
    int status = 0;
    for (;;) {
        if (!InitRunner()) {
            Runner_Shutdown();
            status = 1;
            break;
        }
        int64_t frames = 0;
        int64_t nextFrame = Timing_Time();
        while (g_MainLoopActive && !g_GameEndCalled && (options.frameLimit < 0 || frames < options.frameLimit)) {
            Runner_Frame();
            ++frames;
            if (options.pacing) Pace(&nextFrame);
        }
        const bool aborted = g_PendingRoom == kPendingAbort;
        Runner_Shutdown();
        g_FirstStart = false;
        g_GameEndCalled = false;
        if (aborted) {
            status = 1;
            break;
        }
        if (!Runner_RestartPending()) {
            status = g_ExitStatus;
            break;
        }
    }
    fflush(stdout);
    Runner_ProcessEnd();
    return status;
}

int Host_Main(int argc, char** argv) {
    HostOptions options;
    std::vector<const char*> runnerArgs{argc > 0 ? argv[0] : "runner"};
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "-h") || !strcmp(argv[i], "--help")) {
            PrintUsage(stdout);
            return 0;
        }
        if (!strcmp(argv[i], "-frames") && i + 1 < argc) {
            options.frameLimit = atoll(argv[++i]);
        } else if (!strcmp(argv[i], "-nopacing")) {
            options.pacing = false;
        } else {
            runnerArgs.push_back(argv[i]);
        }
    }
    char* line = Runner_MakeCommandLine(static_cast<int>(runnerArgs.size()), runnerArgs.data(),
                                        ExecutableDirectory(argc > 0 ? argv[0] : nullptr).c_str());
    Runner_SetCommandLine(line);
    MemoryManager::Free(line);
    return Host_Run(options);
}
