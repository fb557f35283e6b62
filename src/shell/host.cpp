#include "shell/host.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include <GLES2/gl2.h>

#include "audio/audio_builtins.h"
#include "audio/audio_bus_struct.h"
#include "audio/audio_interface.h"
#include "audio/audio_output_choice.h"
#include "audio/audio_recording.h"
#include "core/allocation_failure.h"
#include "core/console.h"
#include "core/file_system.h"
#include "core/memory_manager.h"
#include "core/startup_trace.h"
#include "core/timing.h"
#include "data/async_request.h"
#include "data/ds_builtins.h"
#include "data/ini_file.h"
#include "data/zip_archive.h"
#include "debug/debug_link.h"
#include "draw/draw_builtins.h"
#include "graphics/graphics_backend.h"
#include "graphics/graphics_device.h"
#include "graphics/graphics_startup.h"
#include "graphics/vertex_batch.h"
#include "net/network.h"
#include "net/platform_socket.h"
#include "net/websocket_client.h"
#include "platform/platform_paths.h"
#include "runner/command_line.h"
#include "runner/registration_tables.h"
#include "runner/frame_loop.h"
#include "runner/game_file.h"
#include "runner/game_flow.h"
#include "runner/run_globals.h"
#include "runner/runner_startup.h"
#include "runner/runner_teardown.h"
#include "shell/device_builtins.h"
#include "shell/dialog_panels.h"
#include "shell/dialog_queue.h"
#include "shell/display_window.h"
#include "shell/extension_bridge.h"
#include "shell/frame_driver.h"
#include "shell/headless_gles.h"
#include "shell/http_client.h"
#include "shell/launch_image.h"
#include "shell/launch_video.h"
#include "shell/video_playback.h"
#include "shell/pad_trace.h"
#include "shell/platform_builtins.h"
#include "shell/quit_signals.h"
#include "shell/screen_presenter.h"
#include "shell/sdl_audio_capture.h"
#include "shell/sdl_audio_output.h"
#include "shell/sdl_window.h"
#include "shell/subsystems.h"
#include "shell/touch_trace.h"
#include "shell/url_open.h"
#include "value/garbage_collector.h"
#include "value/runtime_error.h"
#include "vm/builtin_variables_services.h"
#include "vm/interpreter.h"
#include "world/world_install.h"

namespace {

void PrintUsage(FILE* out, const std::string& defaultGame) {
    fprintf(out,
            "Usage: runner [-game <file.ios>] [switches] [words for the game's parameter_string]\n"
            "  -game <file>      the game data file to play (default: %s)\n"
            "  -exit <file>      the game to start once this one ends\n"
            "  -frames <n>       stop after n frames\n"
            "  -nopacing         run frames as fast as possible\n"
            "  -nowindow         play headless even when a display is there (so does -headless)\n"
            "  -windowsize <WxH> the window's (or headless screen's) size before the game sets its own\n"
            "  -screenshot <file.png> [n]\n"
            "                    write refresh n as an RGBA PNG; without n the game's first frame\n"
            "                    (refresh 0 is the launch image, 3 the first game frame)\n"
            "  -audiodevice <d>  sdl (default), null, or wav:FILE to mix each frame's sound into a WAV file\n"
            "  -capturefile <f>  record from a 16-bit mono WAV file instead of a microphone\n"
            "  -record <file>    record the input state frame by frame; -playback <file> replays it\n"
            "  -netloopback      sockets made with a port bind the loopback address\n"
            "  -debugoutput <x>  print the start-up labels and the chunk log\n"
            "  -debuggerlink     open the remote debugger's server on 127.0.0.1 and ::1; when a token is\n"
            "                    set (WF_DEBUGGER_TOKEN or -debuggertokenfile) a debugger must send it first\n"
            "  -debuggertokenfile <file>  the debugger token: the file's first line\n"
            "  -profiledump <file> <seconds>  write the frame profile to file, every so many seconds\n"
            "  -focuslossat <n>  the window loses the focus before frame n (for tests)\n"
            "  -padtrace <file>  plug in a virtual gamepad driven by the file's steps (for tests)\n"
            "  -dialogresponses <file>  answer the game's dialogs with the file's lines, one each (for tests)\n"
            "  -touchtrace <file>  touches begin, move and end at the frames the file gives (for tests)\n"
            "  -resizeat <n> <WxH>  ask for a window of WxH at refresh n, as a person would (for tests)\n"
            "  -fixedclock       the engine clock moves on one frame period a frame (for tests)\n"
            "  -maxtexturesize <n>  the device's largest texture side is held to n (for tests)\n"
            "  -help             print this text\n"
            "Exit status: 0 for a normal end, 1 after a fatal error or a failed start, 2 for bad usage.\n",
            defaultGame.c_str());
}

// Every worker that reads what the end of the process frees stops here,
// before any of it is freed: the audio engine's threads (mixing, streams,
// sync groups, group loaders) and recording input, the video decoders, the
// collector's thread and the HTTP worker. The job manager's workers stop in
// Runner_ProcessEnd. Each step may run again and takes no memory.
void StopWorkers() {
    Audio_Interface_StopThreads();
    LaunchVideo_Stop();
    Video_Close();
    GC_StopThread();
    HttpClient_Shutdown();
}

// The end of a process whose teardown or start was cut short (memory ran
// out in it): the game is half made or half released and no destructor could
// walk what is left, so nothing more is freed; the workers have stopped.
// The temporary directory goes all the same (that takes no memory).
[[noreturn]] void EndWithoutFreeing(int status) {
    File_RemoveTempDirectory();
    fflush(stdout);
    fflush(stderr);
    _Exit(status);
}

[[noreturn]] void ExitProcess(int status) {
    fflush(stdout);
    // Memory ran out even for the report of a failed allocation, on whichever
    // thread: nothing can be freed or waited for now, so the process ends
    // as it stands, with no handler of exit's to free what threads still read.
    if (MemoryManager::OutOfMemoryExit()) EndWithoutFreeing(status);
    StopWorkers();
    // Outside script code (an uncaught exception that reached the runner's
    // entry points) the game is torn down first, as at a normal end; an
    // error raised by that teardown ends the process at once. Inside script
    // code the game stays as it is, all but the sound and the graphics
    // (the screen, textures and shader programs), which the device's end
    // and exit's handlers would leave half freed.
    static bool tearingDown = false;
    if (!tearingDown) {
        tearingDown = true;
        bool failed = false;
        try {
            if (!g_pCurrentExec) {
                Runner_Shutdown();
            } else {
                Audio_Interface_Shutdown();
                if (void (*releaseGraphics)() = Runner_GetServices().graphics.release) releaseGraphics();
            }
        } catch (...) {
            failed = true;
        }
        if (failed || Runner_TeardownCutShort()) EndWithoutFreeing(status);
    }
    GraphicsDevice_Destroy();
    HttpClient_Shutdown();
    ExtensionBridge_Stop();
    Runner_ProcessEnd();
    exit(status);
}

std::string AbsolutePath(const char* path) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return ec ? std::string(path) : absolute.lexically_normal().string();
}

// The modules above the runner that it reaches through installed steps.
void InstallModules() {
    RunnerServices runner = Runner_GetServices();
    runner.audio = {Audio_Interface_Init, Audio_Interface_Shutdown, Audio_Interface_PostSystemStatus,
                    Audio_Interface_EndGame, Audio_Interface_Update};
    runner.network.process = Network_Process;
    runner.network.freeAll = Network_FreeAllSockets;
    Runner_SetServices(runner);
    g_VarGraphics.audioBusMain = AudioBusStruct_Main;
    SdlAudioCapture_Install();
    SdlAudioOutput_Install();
}

std::string FolderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}
}  // namespace

namespace {
// The run the frame driver's services act on.
struct HostRun {
    const HostOptions* options = nullptr;
    int64_t frames = 0;
    bool finished = false;
    int status = 0;
    std::string image;  // the launch image's bytes
    int32_t fill = 0;
    float background[3] = {1, 1, 1};
    bool audioHidden = false;  // the window is hidden: sounds were paused
    bool focusLossDone = false;  // -focuslossat has taken effect
};
HostRun s_run;

// The debugger token of "-debuggertokenfile": the file's first line.
bool ReadTokenFile(const char* path, std::string* token) {
    FILE* file = fopen(path, "rb");
    if (!file) return false;
    char line[1024];
    const bool read = fgets(line, sizeof line, file) != nullptr;
    fclose(file);
    if (!read) return false;
    line[strcspn(line, "\r\n")] = 0;
    *token = line;
    return true;
}

// Settings of the platform: the "iOS" section of the bundle's options file.
bool ConfigValue(const char* key, std::string* value) {
    std::string text;
    if (!Splash_LoadFile(Platform_Bundle() + "/options.ini", &text)) return false;
    IniFile ini;
    ini.OpenFromString(text.c_str());
    const char* found = ini.ReadValue("iOS", key);
    if (!found) return false;
    *value = found;
    return true;
}

int64_t Now() { return Timing_Time(); }

std::string VideoPath() { return FrameDriver_VideoPath(Platform_Bundle(), Screen_Width(), Screen_Height()); }

void ClearScreen() {
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
}

bool ShowImage(bool afterVideo) {
    const bool landscape = Screen_Width() > Screen_Height();
    const char* name = afterVideo ? (landscape ? "games/postvideosplash/qbwpostvideo_launchscreen-landscape.png"
                                               : "games/postvideosplash/qbwpostvideo_launchscreen.png")
                                  : (landscape ? "launchscreen-landscape.png" : "launchscreen.png");
    const std::string path = Platform_Bundle() + "/" + name;
    s_run.image.clear();
    if (!Platform_DirectoryExists(path) && Splash_LoadFile(path, &s_run.image) && !s_run.image.empty()) {
        g_DebugConsole->Output("ES2 rendering %s\n", path.c_str());
        const char* keys[3] = {"QBLaunchScreenBackgroundRed", "QBLaunchScreenBackgroundGreen",
                               "QBLaunchScreenBackgroundBlue"};
        std::string value;
        for (int i = 0; i < 3; ++i)
            if (ConfigValue(keys[i], &value)) s_run.background[i] = float(atof(value.c_str()));
        if (ConfigValue("QBLaunchScreenBackgroundFill", &value)) s_run.fill = atoi(value.c_str());
        Splash_Draw(reinterpret_cast<const uint8_t*>(s_run.image.data()), int32_t(s_run.image.size()), s_run.fill,
                    s_run.background[0], s_run.background[1], s_run.background[2], 1.0f);
        return true;
    }
    s_run.image.clear();
    return false;
}

void DrawImage(float alpha) {
    Splash_Draw(reinterpret_cast<const uint8_t*>(s_run.image.data()), int32_t(s_run.image.size()), s_run.fill,
                s_run.background[0], s_run.background[1], s_run.background[2], alpha);
}

void FreeImage() {
    Splash_Free();
    s_run.image.clear();
}

bool StartRunner() {
    Runner_ForgetDirectories();
    s_run.frames = 0;
    g_DebugConsole->Output("InitRunner\n");
    if (InitRunner()) {
        StartupTrace_Mark("first room started");
        return true;
    }
    Runner_Shutdown();
    s_run.status = 1;
    s_run.finished = true;
    return false;
}

bool RunnerFrame() {
    const int64_t limit = s_run.options->frameLimit;
    // A game that ended while it started runs no frame.
    if (!g_MainLoopActive || g_GameEndCalled || (limit >= 0 && s_run.frames >= limit)) return false;
    PadTrace_BeforeFrame(s_run.frames);
    TouchTrace_BeforeFrame(s_run.frames);
    if (FixedClock_Active()) FixedClock_Advance(double(g_GameTimer.TargetFPS()));
    // Set again by the frame's presentation; a frame the debugger holds has none.
    g_Graphics.frameReady = false;
    Runner_Frame();
    AudioOutput_AfterFrame(g_GameTimer.TargetFPS());
    if (s_run.frames == 0) StartupTrace_Mark("first frame done");
    ++s_run.frames;
    return g_MainLoopActive && !g_GameEndCalled && (limit < 0 || s_run.frames < limit);
}

void StopRunner() {
    const bool aborted = g_PendingRoom == kPendingAbort;
    // Requests still in flight end with the game that made them.
    HttpClient_Shutdown();
    Runner_Shutdown();
    g_FirstStart = false;
    g_GameEndCalled = false;
    if (aborted) {
        s_run.status = 1;
        s_run.finished = true;
    } else if (!Runner_RestartPending()) {
        s_run.status = g_ExitStatus;
        s_run.finished = true;
    } else {
        Platform_SetBundle(s_run.options->exitGameFolder);
    }
}

// The window lost the focus: the game sees a pause event.
void FocusLost() {
    g_Window.focused = false;
    Platform_SignalPauseEvent();
    ExtensionBridge_Pause();
}

// System Event "onResume" for the next frame.
void PostResume() {
    const int32_t map = DsMap_CreateEmpty();
    DsMap_AddStringChecked(map, "event_type", "onResume");
    constexpr int32_t kSystemEvent = 75;
    LoadSave_QueueAsyncEvent(map, kSystemEvent);
}
}  // namespace

int Host_Run(const HostOptions& options) {
    Error_SetExitHook(ExitProcess);
    InstallModules();
    ExtensionBridge_Install(ConfigValue);
    g_NoDialogs = true;
    World_Install();
    Platform_SetBundle(options.gameFolder);
    // The screen: a window when a display is there and allowed, else the
    // headless OpenGL ES device; either lives as long as the process.
    const bool windowed = options.window && SdlWindow_Open(options.width, options.height);
    if (windowed) {
        SdlWindow_Install();
        SdlWindow_UseDrawable();
        // A person is there to see what url_open opens.
        UrlOpen_SetSpawner(UrlOpen_SpawnProcess);
    } else {
        HeadlessGLES_Install();
        HeadlessGLES_Create(options.width, options.height, nullptr);
        UrlOpen_SetSpawner(nullptr);
    }
    StartupTrace_Mark(windowed ? "window made" : "headless device made");
    Device_ViewCreated();
    Graphics_InstallRunnerHooks();
    DialogPanels_Install();
    Draw_Install();
    s_run = HostRun{};
    s_run.options = &options;

    FrameDriverServices services{};
    services.now = Now;
    services.videoPath = VideoPath;
    services.startVideo = LaunchVideo_Start;
    services.videoPlaying = LaunchVideo_Playing;
    services.clearScreen = ClearScreen;
    services.showImage = ShowImage;
    services.drawImage = DrawImage;
    services.freeImage = FreeImage;
    services.startRunner = StartRunner;
    services.runnerFrame = RunnerFrame;
    services.framePresented = [] { return g_Graphics.frameReady; };
    services.stopRunner = StopRunner;
    if (PadTrace_Active()) {
        std::string error;
        if (!PadTrace_Start(&error)) {
            fprintf(stderr, "Cannot attach the virtual gamepad: %s\n", error.c_str());
            return 1;
        }
    }
    if (options.fixedClock) FixedClock_Install();
    FrameDriver driver(services);
    FramePacer pacer;
    SwapCheck swapCheck;
    bool shot = false;
    for (int64_t refresh = 0; !s_run.finished; ++refresh) {
        // An interrupt or terminate signal ends the game as a closed window does.
        bool quit = QuitSignals_Requested();
        if (windowed) {
            for (const HostOptions::Resize& resize : options.resizes)
                if (resize.refresh == refresh) SdlWindow_RequestSize(resize.width, resize.height);
            const WindowEvents events = SdlWindow_PollEvents();
            // A new drawable size is the screen from this refresh on.
            if (events.resized) SdlWindow_FollowDrawable();
            if (events.focusLost) FocusLost();
            // Sounds pause while the window is hidden and resume when it shows again.
            if (events.hidden && !s_run.audioHidden) {
                s_run.audioHidden = true;
                Runner_AudioInterruptBegin(false);
            }
            if (events.shown && s_run.audioHidden) {
                s_run.audioHidden = false;
                Runner_AudioInterruptEnd();
            }
            if (events.focusGained) {
                g_Window.focused = true;
                if (driver.State() == kStateRunning) PostResume();
                ExtensionBridge_Resume();
            }
            if (events.quit) quit = true;
        }
        if (quit) {
            if (driver.State() == kStateRunning) {
                HttpClient_Shutdown();
                Runner_Shutdown();
            }
            s_run.status = 0;
            break;
        }
        if (s_run.frames == options.focusLossFrame && driver.State() == kStateRunning && !s_run.focusLossDone) {
            s_run.focusLossDone = true;
            FocusLost();
        }
        // The runner's frame loop paces its own frames; the host tells it how
        // the display waits. Headless there is no swap to wait on: the
        // swap-interval method sleeps to the game rate as well. In a window
        // the swap paces alone only while it is measured to wait at the
        // game's rate (and the loop waits after a frame it did not present):
        // the game never runs faster than its speed.
        int32_t method = g_Display.timingMethod;
        if (!windowed && method == 1) method = 0;
        if (!options.pacing) method = 2;
        FramePacingSettings& pacing = Run_PacingSettings();
        pacing.pacingEnabled = options.pacing;
        pacing.timingMethod = method;
        pacing.refreshRate = static_cast<float>(g_Display.refreshFrequency);
        pacing.displayLinkInUse = windowed && swapCheck.Paces();
        const bool running = driver.State() == kStateRunning;
        driver.Step();
        // A game frame that was not presented (a room change pending, or
        // drawing off) is neither shown nor shot.
        if (!driver.FramePresented() || (running && driver.State() == kStateRunning && !g_Graphics.frameReady)) {
            swapCheck.Skipped();
            continue;
        }
        // Without a refresh number: the first refresh that ran a game frame.
        const bool due = options.screenshotFrame < 0 ? running && s_run.frames > 0 : refresh >= options.screenshotFrame;
        if (options.screenshot.size() && !shot && due) {
            shot = true;
            if (!Screen_WritePNG(options.screenshot.c_str())) {
                fprintf(stderr, "Unable to write the screenshot %s\n", options.screenshot.c_str());
            }
        }
        if (windowed) {
            const int64_t swapStart = Timing_Time();
            SdlWindow_Present();
            swapCheck.Presented(swapStart, Timing_Time());
        }
        if (pacer.Arm(method, g_GameTimer.TargetFPS(), g_Display.refreshFrequency) && windowed) {
            const bool taken = SdlWindow_SetSwapInterval(pacer.SwapInterval());
            swapCheck.Arm(taken && pacer.SwapIntervalPaces(), pacer.Rate());
        }
        // Before the game runs (the launch image) the host paces the refreshes.
        const int64_t wait = pacer.WaitBeforeNext(Timing_Time());
        if (wait > 0 && !running) Timing_Sleep(wait);
    }
    // A game that ended before the refresh asked for leaves its last picture.
    if (options.screenshot.size() && !shot && !Screen_WritePNG(options.screenshot.c_str()))
        fprintf(stderr, "Unable to write the screenshot %s\n", options.screenshot.c_str());
    fflush(stdout);
    // No worker outlives the return from main (a teardown cut short left the
    // audio engine running); such a teardown ends the process with status 1,
    // whatever ended the game.
    StopWorkers();
    if (Runner_TeardownCutShort()) EndWithoutFreeing(1);
    GraphicsDevice_Destroy();
    if (windowed) SdlWindow_Close();
    ExtensionBridge_Stop();
    Runner_ProcessEnd();
    return s_run.status;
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

namespace {
// Bad usage: the reason and the usage text on stderr, exit status 2.
int BadUsage(const std::string& defaultGame, const char* format, const char* what) {
    fprintf(stderr, format, what);
    fputc('\n', stderr);
    PrintUsage(stderr, defaultGame);
    return 2;
}
}  // namespace

const char* RasteriserThreads(const std::string& gamePath) {
    // The software rasteriser starts one thread per core. At a game's screen
    // size their wake-ups cost more than the drawing: two threads woken for
    // each of a frame's two passes and waited for. A small screen is drawn
    // on the game thread with no hand-over at all (the demo at rest at
    // 640 x 360: 8-10% of a core in all threads against 13% with two); a
    // larger one, or a game file that cannot be read yet, keeps two threads
    // to share the drawing.
    constexpr int64_t kSmallScreenPixels = 640 * 480;
    int32_t width = 0, height = 0;
    const bool small = GameFile_PeekWindowSize(gamePath.c_str(), &width, &height) &&
                       int64_t{width} * height <= kSmallScreenPixels;
    return small ? "0" : "2";
}

namespace {
// A whole decimal number of at least 0.
bool ReadCount(const char* text, int64_t* out) {
    char* end = nullptr;
    errno = 0;
    const long long value = strtoll(text, &end, 10);
    if (end == text || *end || errno || value < 0) return false;
    *out = value;
    return true;
}

// "WxH" with each side 1 to 16384.
bool ReadSize(const char* text, int32_t* width, int32_t* height) {
    int w = 0, h = 0;
    char rest = 0;
    if (sscanf(text, "%dx%d%c", &w, &h, &rest) != 2 || w <= 0 || h <= 0 || w > 16384 || h > 16384) return false;
    *width = w;
    *height = h;
    return true;
}

// What the command line asks for: the host's options, the debugger link, the
// runner's own command line and the game file that will be played.
struct CommandLine {
    HostOptions options;
    DebugLinkSettings link;
    std::vector<std::string> texts;  // the runner's words, the executable first
    std::string gamePath;  // the last "-game" with a value, else the game beside the runner
};

// Reads the whole command line into *out. It starts no thread and needs no
// subsystem, so it runs first. Returns -1 to go on, else the process's exit
// status (after "-help" or bad usage).
int ParseCommandLine(int argc, char** argv, const std::string& executable, const std::string& defaultGame,
                     CommandLine* out) {
    HostOptions& options = out->options;
    DebugLinkSettings& link = out->link;
    std::vector<std::string>& texts = out->texts;
    options.gameFolder = FolderOf(defaultGame);
    texts = {executable};
    out->gamePath = defaultGame;
    if (const char* token = getenv("WF_DEBUGGER_TOKEN")) link.token = token;
    bool gameGiven = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (!strcmp(arg, "-help") || !strcmp(arg, "-h") || !strcmp(arg, "--help")) {
            PrintUsage(stdout, defaultGame);
            return 0;
        }
        if (!strcmp(arg, "-frames") || !strcmp(arg, "-focuslossat")) {
            int64_t n = 0;
            if (!hasValue || !ReadCount(argv[i + 1], &n)) return BadUsage(defaultGame, "%s needs a number of frames", arg);
            (arg[1] == 'f' && arg[2] == 'r' ? options.frameLimit : options.focusLossFrame) = n;
            ++i;
        } else if (!strcmp(arg, "-audiodevice")) {
            if (!hasValue || !AudioOutput_SelectDevice(argv[i + 1]))
                return BadUsage(defaultGame, "Unknown audio device: %s", hasValue ? argv[i + 1] : "");
            ++i;
        } else if (!strcmp(arg, "-capturefile")) {
            if (!hasValue) return BadUsage(defaultGame, "%s needs a WAV file", arg);
            if (!AudioCapture_SelectFile(argv[++i])) {
                fprintf(stderr, "Cannot record from %s: not a 16-bit mono WAV file\n", argv[i]);
                return 1;
            }
        } else if (!strcmp(arg, "-nopacing")) {
            options.pacing = false;
        } else if (!strcmp(arg, "-nowindow")) {
            options.window = false;
        } else if (!strcmp(arg, "-headless")) {
            // The runner's own switch: no window either.
            options.window = false;
            texts.push_back(arg);
        } else if (!strcmp(arg, "-windowsize")) {
            if (!hasValue || !ReadSize(argv[i + 1], &options.width, &options.height))
                return BadUsage(defaultGame, "%s needs a size WxH (1 to 16384 each)", arg);
            ++i;
        } else if (!strcmp(arg, "-resizeat")) {
            HostOptions::Resize resize{};
            if (i + 2 >= argc || !ReadCount(argv[i + 1], &resize.refresh) ||
                !ReadSize(argv[i + 2], &resize.width, &resize.height))
                return BadUsage(defaultGame, "%s needs a refresh number and a size WxH (1 to 16384 each)", arg);
            options.resizes.push_back(resize);
            i += 2;
        } else if (!strcmp(arg, "-screenshot")) {
            if (!hasValue || !*argv[i + 1]) return BadUsage(defaultGame, "%s needs a PNG file", arg);
            options.screenshot = AbsolutePath(argv[++i]);
            int64_t refresh = 0;
            if (i + 1 < argc && ReadCount(argv[i + 1], &refresh)) {
                options.screenshotFrame = refresh;
                ++i;
            }
        } else if (!strcmp(arg, "-padtrace")) {
            if (!hasValue) return BadUsage(defaultGame, "%s needs a file", arg);
            std::string error;
            if (!PadTrace_Load(argv[++i], &error)) {
                fprintf(stderr, "Cannot use the pad trace %s: %s\n", argv[i], error.c_str());
                return 2;
            }
        } else if (!strcmp(arg, "-dialogresponses")) {
            if (!hasValue) return BadUsage(defaultGame, "%s needs a file", arg);
            std::string error;
            if (!DialogResponder_Load(argv[++i], &error)) {
                fprintf(stderr, "Cannot use the dialog responses %s: %s\n", argv[i], error.c_str());
                return 2;
            }
        } else if (!strcmp(arg, "-touchtrace")) {
            if (!hasValue) return BadUsage(defaultGame, "%s needs a file", arg);
            std::string error;
            if (!TouchTrace_Load(argv[++i], &error)) {
                fprintf(stderr, "Cannot use the touch trace %s: %s\n", argv[i], error.c_str());
                return 2;
            }
        } else if (!strcmp(arg, "-fixedclock")) {
            options.fixedClock = true;
        } else if (!strcmp(arg, "-maxtexturesize")) {
            int64_t n = 0;
            if (!hasValue || !ReadCount(argv[i + 1], &n) || n < 1 || n > INT32_MAX)
                return BadUsage(defaultGame, "%s needs a side of at least 1", arg);
            GR_SetTextureSizeLimit(int32_t(n));
            ++i;
        } else if (!strcmp(arg, "-netloopback")) {
            g_network_bind_loopback = true;
        } else if (!strcmp(arg, "-debuggerlink")) {
            link.enabled = true;
        } else if (!strcmp(arg, "-debuggertokenfile")) {
            if (!hasValue) return BadUsage(defaultGame, "%s needs a file", arg);
            if (!ReadTokenFile(argv[++i], &link.token)) {
                fprintf(stderr, "Cannot read the debugger token file %s\n", argv[i]);
                return 1;
            }
        } else if ((!strcmp(arg, "-game") || !strcmp(arg, "-exit")) && hasValue && *argv[i + 1]) {
            std::string path = AbsolutePath(argv[i + 1]);
            (arg[1] == 'g' ? options.gameFolder : options.exitGameFolder) = FolderOf(path);
            if (arg[1] == 'g') {
                gameGiven = true;
                out->gamePath = path;
            }
            texts.push_back(argv[i++]);
            texts.push_back(path);
        } else if (const int32_t values = Runner_SwitchValueCount(arg); values >= 0) {
            // The runner's own switches reach it with their values unchecked.
            gameGiven = gameGiven || !strcmp(arg, "-game");
            texts.push_back(arg);
            for (int32_t k = 0; k < values && i + 1 < argc; ++k) texts.push_back(argv[++i]);
        } else if (arg[0] == '-' && arg[1]) {
            return BadUsage(defaultGame, "Unknown switch: %s", arg);
        } else {
            // Other words are kept for the game's parameter_string.
            texts.push_back(arg);
        }
    }
    // Without "-game" the runner plays the game beside it.
    if (!gameGiven) {
        texts.push_back("-game");
        texts.push_back(defaultGame);
    }
    return -1;
}
}  // namespace

namespace {
int HostMain(int argc, char** argv) {
    const std::string executable = AbsolutePath(argc > 0 ? argv[0] : "runner");
    const std::string defaultGame = FolderOf(executable) + "/games/game.ios";
    StartupTrace_Mark("process entry");
    QuitSignals_Install();
    CommandLine command;
    if (const int status = ParseCommandLine(argc, argv, executable, defaultGame, &command); status >= 0) return status;
    // Set before any thread starts, so no thread reads the environment while it changes.
    if (!getenv("LP_NUM_THREADS")) setenv("LP_NUM_THREADS", RasteriserThreads(command.gamePath), 1);
    Shell_InstallSubsystems();
    InstallServices();
    DebugLink_Configure(command.link);
    std::vector<const char*> runnerArgs;
    for (const std::string& text : command.texts) runnerArgs.push_back(text.c_str());
    char* line = Runner_MakeCommandLine(static_cast<int>(runnerArgs.size()), runnerArgs.data(),
                                        FolderOf(executable).c_str());
    Runner_SetCommandLine(line);
    MemoryManager::Free(line);
    return Host_Run(command.options);
}
}  // namespace

int Host_Main(int argc, char** argv) {
    // A refused block that no script error can carry unwinds to the catch
    // below (or the teardown's) rather than leave its caller with null.
    Memory_SetUnraisedFailuresThrow(true);
    try {
        return HostMain(argc, argv);
    } catch (const std::bad_alloc&) {
        // Memory ran out where no runtime error can carry it (the start,
        // before the game's variables exist): the memory manager has printed
        // its report. What the start made is left as it stands, as after a
        // teardown that ran out.
        StopWorkers();
        EndWithoutFreeing(1);
    }
}
