#include "shell/host.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/audio_builtins.h"
#include "core/memory_manager.h"
#include "core/timing.h"
#include "data/zip_archive.h"
#include "graphics/graphics_device.h"
#include "graphics/graphics_startup.h"
#include "net/network.h"
#include "net/platform_socket.h"
#include "net/websocket_client.h"
#include "platform/platform_paths.h"
#include "runner/command_line.h"
#include "runner/registration_tables.h"
#include "runner/run_flow_standin.h"
#include "runner/run_globals.h"
#include "runner/runner_startup.h"
#include "runner/runner_teardown.h"
#include "shell/headless_gles.h"
#include "shell/http_client.h"
#include "shell/subsystems.h"
#include "value/runtime_error.h"
#include "vm/interpreter.h"
#include "world/world_install.h"

namespace {
constexpr int64_t kMicrosecondsPerSecond = 1000000;
constexpr double kDefaultSpeed = 60.0;  // frames per second paced when the game states no speed
constexpr int32_t kPendingAbort = -400;

void PrintUsage(FILE* out) {
    fputs("Usage: runner [-game <path/to/game.ios>] [switches]\n"
          "  -game <file>   the game data file to play\n"
          "  -exit <file>   the game to start once this one ends\n"
          "  -debugoutput x print the start-up labels and the chunk log\n"
          "  -frames <n>    stop after n frames\n"
          "  -nopacing      run frames as fast as possible\n"
          "  -netloopback   sockets made with a port bind the loopback address\n"
          "  -h, --help     print this text\n",
          out);
}

[[noreturn]] void ExitProcess(int status) {
    fflush(stdout);
    // Outside script code (an uncaught exception that reached the runner's
    // entry points) the game is torn down first, as at a normal end; an
    // error raised by that teardown ends the process at once.
    static bool tearingDown = false;
    if (!g_pCurrentExec && !tearingDown) {
        tearingDown = true;
        Runner_Shutdown();
    }
    GraphicsDevice_Destroy();
    HttpClient_Shutdown();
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

std::string AbsolutePath(const char* path) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return ec ? std::string(path) : absolute.lexically_normal().string();
}

// The modules above the runner that it reaches through installed steps.
void InstallModules() {
    UpperModuleRegistrars registrars;
    registrars.sound = AudioBuiltins_Register;
    Registration_SetUpperModules(registrars);
}

std::string FolderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}
}  // namespace

int Host_Run(const HostOptions& options) {
    Error_SetExitHook(ExitProcess);
    InstallModules();
    Run_SetFrameServices({Network_Process, Network_FreeAllSockets});
    g_NoDialogs = true;
    World_Install();
    // The screen: a headless OpenGL ES device that lives as long as the process.
    HeadlessGLES_Install();
    Graphics_InstallRunnerHooks();
    int status = 0;
    Platform_SetBundle(options.gameFolder);
    for (;;) {
        Runner_ForgetDirectories();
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
        // Requests still in flight end with the game that made them.
        HttpClient_Shutdown();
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
        Platform_SetBundle(options.exitGameFolder);
    }
    fflush(stdout);
    GraphicsDevice_Destroy();
    HttpClient_Shutdown();
    Runner_ProcessEnd();
    return status;
}

namespace {
int64_t EnvLimit(const char* name, int64_t fallback) {
    const char* text = getenv(name);
    if (!text || !*text) return fallback;
    char* end = nullptr;
    long long value = strtoll(text, &end, 10);
    return *end || value < 0 ? fallback : value;
}

// The platform services and their settings (environment variables).
void InstallServices() {
    HttpClientSettings http = HttpClient_Settings();
    if (const char* ca = getenv("WF_HTTP_CA_FILE")) {
        http.caFile = ca;
        g_network_tls_ca_file = ca;  // wss sockets trust the same extra certificates
    }
    http.connectTimeoutMs = EnvLimit("WF_HTTP_CONNECT_TIMEOUT_MS", http.connectTimeoutMs);
    http.stallTimeoutMs = EnvLimit("WF_HTTP_STALL_TIMEOUT_MS", http.stallTimeoutMs);
    http.maxRedirects = int32_t(std::min<int64_t>(EnvLimit("WF_HTTP_MAX_REDIRECTS", http.maxRedirects), 100));
    HttpClient_SetSettings(http);
    HttpClient_Install();
    ZipLimits zip = Zip_GetLimits();
    zip.maxEntryBytes = EnvLimit("WF_ZIP_MAX_ENTRY_BYTES", zip.maxEntryBytes);
    zip.maxTotalBytes = EnvLimit("WF_ZIP_MAX_TOTAL_BYTES", zip.maxTotalBytes);
    zip.maxEntries = int32_t(std::min<int64_t>(EnvLimit("WF_ZIP_MAX_ENTRIES", zip.maxEntries), INT32_MAX));
    Zip_SetLimits(zip);
}
}  // namespace

int Host_Main(int argc, char** argv) {
    Shell_InstallSubsystems();
    InstallServices();
    HostOptions options;
    const std::string executable = AbsolutePath(argc > 0 ? argv[0] : "runner");
    options.gameFolder = FolderOf(executable) + "/games";
    std::vector<std::string> texts{executable};
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "-h") || !strcmp(argv[i], "--help")) {
            PrintUsage(stdout);
            return 0;
        }
        if (!strcmp(argv[i], "-frames") && i + 1 < argc) {
            options.frameLimit = atoll(argv[++i]);
        } else if (!strcmp(argv[i], "-nopacing")) {
            options.pacing = false;
        } else if (!strcmp(argv[i], "-netloopback")) {
            g_network_bind_loopback = true;
        } else if ((!strcmp(argv[i], "-game") || !strcmp(argv[i], "-exit")) && i + 1 < argc && *argv[i + 1]) {
            std::string path = AbsolutePath(argv[i + 1]);
            (argv[i][1] == 'g' ? options.gameFolder : options.exitGameFolder) = FolderOf(path);
            texts.push_back(argv[i++]);
            texts.push_back(path);
        } else {
            texts.push_back(argv[i]);
        }
    }
    std::vector<const char*> runnerArgs;
    for (const std::string& text : texts) runnerArgs.push_back(text.c_str());
    char* line = Runner_MakeCommandLine(static_cast<int>(runnerArgs.size()), runnerArgs.data(),
                                        FolderOf(executable).c_str());
    Runner_SetCommandLine(line);
    MemoryManager::Free(line);
    return Host_Run(options);
}
