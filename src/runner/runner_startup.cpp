/*
 * Takes the runner from process start to a running game, then drives it one frame per call.
 * InitRunner settles and parses the command line, then calls Runner_InitGlobals and Runner_Init.
 * The latter reads the header, opens the window, starts the graphics and the interpreter, and
 * hands over to Runner_LoadAndStartGame and PrepareGame. Callbacks and chunk handlers go in before
 * the full load, because the load calls them. Optional subsystems are function pointers from
 * Runner_GetServices(), tested for null before use, so an absent one is skipped. Most failures
 * travel up as false.
 */
#include "runner/runner_startup.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "core/console.h"
#include "core/debug_events.h"
#include "core/file_system.h"
#include "core/hashes.h"
#include "core/job_manager.h"
#include "core/memory_manager.h"
#include "core/profiler.h"
#include "core/startup_trace.h"
#include "core/timing.h"
#include "data/date_builtins.h"
#include "data/ds_builtins.h"
#include "data/file_access.h"
#include "platform/platform_paths.h"
#include "runner/asset_lookup.h"
#include "runner/asset_tags.h"
#include "runner/builtin_registration.h"
#include "runner/command_line.h"
#include "runner/game_data_reader.h"
#include "runner/game_file.h"
#include "runner/game_header.h"
#include "runner/high_score.h"
#include "runner/frame_loop.h"
#include "runner/game_flow.h"
#include "runner/run_globals.h"
#include "runner/runner_plugins.h"
#include "runner/runner_teardown.h"
#include "runner/script_chunk.h"
#include "value/garbage_collector.h"
#include "value/object_container.h"
#include "value/runtime_error.h"
#include "vm/breakpoints.h"
#include "vm/builtin_variables.h"
#include "vm/builtin_variables_services.h"
#include "vm/interpreter.h"
#include "vm/script_prepare.h"
#include "vm/vm_buffer.h"
#include "vm/vm_services.h"

// Allocated with MemoryManager::StrDup and released with MemoryManager::Free, so a literal or a
// std::string's buffer must not be stored here directly.
char* g_CommandLine = nullptr;
bool g_FirstStart = true;
bool g_MainLoopActive = false;
bool g_GameEndCalled = false;
bool g_ReleaseChecks = true;

namespace {
// Only 0 or 1: Runner_Frame refuses a nested call instead of counting deeper.
int32_t s_frameDepth = 0;
// Empty means not computed yet: the getters fill these on demand and Runner_ForgetDirectories
// empties them.
std::string s_bundleDirectory, s_saveDirectory;

constexpr const char* kStars = "***************************************";
// The banner prints these as v2024.0(0)[r32908].
constexpr int kVersionYear = 2024, kVersionMinor = 0, kVersionBuild = 0, kVersionRevision = 32908;

// Puts a start-up step into both the trace and the console. Some labels, such as "IO Init" and
// "Splash!", have no work after them in Runner_Init and only keep the sequence readable.
void Label(const char* label) {
    StartupTrace_Mark(label);
    g_StartupConsole->Output("%s\n", label);
}

// The once-per-process objects of "Create Error Form".
void CreateErrorForm() {
    // The manager survives a restart, and Runner_ProcessEnd deletes it and sets the pointer to
    // null. Without the test a second start would create another manager with threads of its own
    // and lose the first.
    if (!g_JobManager) {
        g_JobManager = new JobManager;
        g_JobManager->Init();
        g_JobManager->StartThreads();
    }
}

// Reads the port and the disabled flag from the header, so it must come after GameFile_ReadHeader.
void StartDebugServer() {
    if (g_GameHeader.debuggerDisabled) return;
    // Returning the void call leaves the function here, so the two lines below print only when no
    // start function is installed.
    if (void (*start)(uint32_t) = Runner_GetServices().debug.startServer) return start(g_GameHeader.debuggerPort);
    // Without the debugging tools no server can be opened.
    g_ReleaseConsole->Output("Start debug server2\n");
    g_ReleaseConsole->Output("[DbgServer]Failed\n");
}

// The profiler's report path without a folder goes to the save area.
void MapProfileDumpPath(const char* path, char* out, int32_t size) {
    char full[kLoadSavePathMax];
    // When the path cannot be mapped, or there is no room, out keeps what the caller had in it.
    // Otherwise snprintf cuts a path that is too long and still ends it with a zero.
    if (LoadSave_MakeSavePath(full, path) != 0 || size <= 0) return;
    snprintf(out, static_cast<size_t>(size), "%s", full);
}


// What the built-in variables read of the runner: the date zone of the date
// built-ins and the save area.
void InstallVariableServices() {
    VariableRunnerServices services = g_VarRunner;  // keeps what the platform installed
    services.dateUsesUtc = Date_UsesUTC;
    // The pointer looks into the cached string, so it must not be kept across
    // Runner_ForgetDirectories.
    services.saveDirectory = [] { return Runner_GetSaveDirectory().c_str(); };
    Variables_SetRunnerServices(services);
}

// A fatal error report ends the game: the pending room becomes the abort code.
void InstallErrorServices() {
    // Starts from the installed services and changes one member, so that hooks such as showMessage
    // stay in force.
    RuntimeErrorServices errors = Error_GetServices();
    // Only stores the code and returns: nothing is torn down from inside the error report.
    errors.abortGame = [] { g_PendingRoom = kPendingAbort; };
    Error_SetServices(errors);
}

// The header's identity as the built-in variables show it (game_id,
// debug_mode, the names), and the game clock behind room_speed.
void PublishGameInfo() {
    // The flags are the 32-bit value at offset 0 of the header's body.
    g_GameInfo.headerFlags = DataReader(g_GameHeader.body, g_GameHeader.bodySize).U32(0);
    g_GameInfo.gameId = static_cast<int32_t>(g_GameHeader.gameId);
    g_GameInfo.displayName = g_GameHeader.displayName ? g_GameHeader.displayName : "";
    g_GameInfo.projectName = g_GameHeader.projectName ? g_GameHeader.projectName : "";
    // An address, not a copy: readers see the timer as it is at that moment.
    g_GameInfo.frameTimer = &g_GameTimer;
}

// An empty directory stays empty, since "/" alone would name the root of the file system. "data"
// becomes "data/", and "data/" is left as it is.
std::string WithSlash(const std::string& dir) { return dir.empty() || dir.back() == '/' ? dir : dir + '/'; }
// Skeleton sprites the game file could not build are reported together, as
// one runtime error once the game has started.
void ReportSkeletonErrors() {
    int32_t (*errors)(const char**) = Runner_GetServices().skeletonErrors;
    const char* last = "";
    // Without a hook the count is 0 and nothing is reported. The hook also sets last to the text
    // of the latest error.
    const int32_t count = errors ? errors(&last) : 0;
    if (count <= 0) return;
    char text[1024];
    // Text beyond 1023 characters is cut, so a long skeleton message cannot overrun the buffer.
    snprintf(text, sizeof text,
             "Spine Errors Detected: %d errors found - last error:\n%s\n see console output for further errors", count,
             last ? last : "");
    Error_RaiseRuntime(text, true, true);
}

}  // namespace

// Only the back end's initGraphics can make this fail. With none installed it counts as started.
// The overlay is initialised after the back end has succeeded.
bool Runner_InitGraphics(int32_t width, int32_t height) {
    g_StartupConsole->Output("GR_D3D_Init()\n");
    const RunnerGraphicsServices& graphics = Runner_GetServices().graphics;
    if (graphics.initGraphics && !graphics.initGraphics(width, height, g_GameHeader.windowFlags)) return false;
    if (void (*initOverlay)() = Runner_GetServices().debug.initOverlay) initOverlay();
    g_StartupConsole->Output("Background_InitTextures()\n");
    g_StartupConsole->Output("Sprite_InitTextures()\n");
    return true;
}

void Runner_SetCommandLine(const char* text) {
    // The old text goes before the new one is copied, so text must not point into g_CommandLine.
    // Null leaves no command line, which Runner_ProcessEnd uses at the end.
    MemoryManager::Free(g_CommandLine);
    g_CommandLine = text ? MemoryManager::StrDup(text) : nullptr;
}

const std::string& Runner_GetBundleDirectory() {
    // An empty answer from the platform is not remembered: the next call asks again.
    if (s_bundleDirectory.empty()) s_bundleDirectory = WithSlash(Platform_Bundle());
    return s_bundleDirectory;
}

const std::string& Runner_GetSaveDirectory() {
    if (s_saveDirectory.empty()) s_saveDirectory = WithSlash(Platform_SaveArea());
    return s_saveDirectory;
}

// References given out earlier stay bound to the same strings, which read as empty until the next
// query fills them.
void Runner_ForgetDirectories() {
    s_bundleDirectory.clear();
    s_saveDirectory.clear();
}

int32_t Runner_ProcessMessages(int32_t value) { return value; }
int32_t Runner_OnFatalError(int32_t value) { return value; }

void Runner_SetReleaseMode(bool checks) {
    g_ReleaseChecks = checks;
    DsGrid_SetReleaseMode(checks);
    if (void (*setReleaseMode)(bool) = Runner_GetServices().graphics.setReleaseMode) setReleaseMode(checks);
}

void Runner_ShowMessage(const char* text) {
    g_DebugConsole->Output("Wrenforge: %s\n", text);
    if (void (*show)(const char*) = Error_GetServices().showMessage) show(text);
}

bool InitRunner() {
    g_DebugConsole->Output("\n%s\n*     Quib Works iPad Runner V0.1      *\n%s\t \n", kStars, kStars);
    // Later starts keep the text they have, which may be the one an "-exit" restart made. With the
    // bundle at "/app" the default is -game "/app/games/game.ios".
    if (g_FirstStart && !g_CommandLine) {
        std::string line = "-game \"" + Runner_GetBundleDirectory() + "games/game.ios\"";
        g_CommandLine = MemoryManager::StrDup(line.c_str());
    }
    g_DebugConsole->Output("CommandLine: %s\n", g_CommandLine ? g_CommandLine : "");
    MemoryManager::EnablePools();
    g_DebugConsole->Output("MemoryManager allocated: %d\n", static_cast<int>(MemoryManager::BytesInUse()));
    // An exception from any of the three steps ends in the same report. If that report returns,
    // the start counts as failed.
    try {
        // Comes before Runner_Init, which reads the switches for the traces and the wallpaper
        // network.
        Runner_ParseCommandLine(g_CommandLine);
        Runner_InitGlobals();
        return Runner_Init();
    } catch (const QBWFLException& e) {
        VM_ReportUnhandledException(e);
    }
    return false;
}

// Runs on every start, so it both clears what an earlier game left and installs the callbacks the
// load will use. It does not read the game file itself.
void Runner_InitGlobals() {
    if (void (*setImages)() = Runner_GetServices().graphics.setBuiltinImages) setImages();
    Timing_Init();
    CRC32_InitTable();
    File_CreateTempDirectory();
    InstallVariableServices();
    InstallErrorServices();
    Profiler_SetPathMapper(MapProfileDumpPath);
    Code_SetDebugInfoSource({DebugInfo_GetEntry, DebugInfo_GetSourceText});
    Function_InitOSVariables();
    if (void (*freeTypes)() = Runner_GetServices().particles.freeTypes) freeTypes();
    Runner_InitScoreGlobals();
    // Before the game file is read: its variable names resolve to the
    // built-in variables first.
    Variable_BuiltIn_Init();
    HighScore_Init();
    Run_ClearDeferredLists();
    RunnerPlugins_RegisterAt("draw.cameras");
    // The optional pointers are read from the runner's services once, here, so the platform must
    // have installed them before InitRunner.
    GameLoadServices services{};
    services.registerBuiltins = InitWFLFunctions;
    services.loadExtensions = Runner_GetServices().extension.loadChunk;
    services.createTexture = Runner_GetServices().graphics.createTexture;
    services.texturesLoaded = Runner_GetServices().graphics.texturesLoaded;
    GameFile_SetServices(services);
    // The chunk handlers have to be registered before LoadGameData walks the file.
    Script_InstallChunkHandler();
    TagManager_Reset();
    TagManager_InstallChunkHandler();
    Asset_InstallLookup();
    RunnerPlugins_InstallChunkHandlers();
    if (void (*initWorld)() = Runner_GetServices().world.initGlobals) initWorld();
    Runner_ProcessMessages(0);
}

bool Runner_Init() {
    Label("Create Error Form");
    CreateErrorForm();
    if (void (*createLoader)() = Runner_GetServices().graphics.createTextureLoader) createLoader();
    g_StartupConsole->Output("\n%s\n*     Quib Works Runner v%d.%d(%d)[r%d]    *\n%s\t \n", kStars, kVersionYear,
                             kVersionMinor, kVersionBuild, kVersionRevision, kStars);
    // This failure ends the process with status 1 and does not return; the later ones return false
    // to the caller.
    if (!RunnerLoadGame()) Runner_ExitProcess(1);

    Label("Get Resolution");
    // A first look at the file for the header alone. Window size, names and debugger settings are
    // needed before the full load in LoadGameData.
    if (!GameFile_ReadHeader(g_GameFileBase, g_GameFileSize)) {
        g_DebugConsole->Output("Failed to load the game\n");
        return false;
    }
    PublishGameInfo();
    Debug_SetEventMessagesDisabled(g_GameHeader.debuggerDisabled);
    Label("Create Window");
    const RunnerGraphicsServices& graphics = Runner_GetServices().graphics;
    const int32_t width = g_GameHeader.windowWidth, height = g_GameHeader.windowHeight;
    // Graphics that fail to start end the start-up without a message.
    if (graphics.createWindow && !graphics.createWindow(width, height)) return false;
    Label("Init Graphics");
    if (!Runner_InitGraphics(width, height)) return false;
    Label("IO Init");
    Label("Process Messages");
    Runner_ProcessMessages(0);
    Label("Splash!");
    Label("Start Frame");
    if (graphics.startFrame) graphics.startFrame();
    Label("Part Create Textures");
    // Needs the graphics started above, since it creates textures.
    if (void (*shapes)() = Runner_GetServices().particles.createShapeTextures) shapes();
    Label("Debug Init Remote Interface");
    Label("VM Init");
    VM_InitBreakpoints();
    VM_Init();
    VM_InstallServices();
    // The interpreter's traces as the command line and "options.ini" left them.
    g_VMTrace = g_RunnerSwitches.traceScriptCalls;
    g_VMInstructionTrace = g_RunnerSwitches.vmTrace;
    if (g_RunnerSwitches.liveWallpaper) {
        Label("Wallpaper Network");
        if (void (*start)() = Runner_GetServices().network.startWallpaper) start();
    }
    StartDebugServer();
    Label("Create Load Form");
    Label("Do The Work");
    // Skeleton errors are reported only after this succeeds, so a failed load does not also raise
    // them.
    if (!Runner_LoadAndStartGame()) return false;
    ReportSkeletonErrors();
    return true;
}

bool Runner_LoadAndStartGame() {
    // The seed counts whole seconds: two starts within the same second get the same rand sequence.
    srand(static_cast<unsigned>(time(nullptr)));
    CRC32_InitTable();
    // What the game data holds lives as long as the game: it starts in the
    // oldest generation (the loader makes the global object a root of every
    // collection), and what is made after the load, or by the teardown of a
    // load a refused block ended, starts in the youngest.
    struct LoadGeneration {
        // Generations are numbered from 0, the youngest, so the last index is the oldest. The
        // destructor restores 0 on every way out of the block, an exception from LoadGameData
        // included.
        LoadGeneration() { GC_SetGeneration(kGCGenerations - 1); }
        ~LoadGeneration() { GC_SetGeneration(0); }
    };
    bool loaded = false;
    {
        const LoadGeneration generation;
        loaded = LoadGameData();
        if (loaded) {
            // The collector thread starts only once the data is complete, so it does not run
            // alongside the load. Runner_Shutdown stops it again before the next start.
            GC_StartThread();
            GC_SetFrameTimer(&g_GameTimer);
        }
    }
    if (!loaded) {
        g_DebugConsole->Output("Failed to load the game\n");
        return false;
    }
    g_ReleaseConsole->Output("Variable_Global_Init()\n");
    Variable_InitFlags();
    g_ReleaseConsole->Output("PrepareGame()\n");
    if (!PrepareGame()) return false;
    g_ReleaseConsole->Output("Run_Start\n");
    StartupTrace_Mark("Run_Start");
    Run_Start();
    if (Runner_GetServices().audio.postSystemStatus) Runner_GetServices().audio.postSystemStatus();
    return true;
}

// Stops at the first step that fails and leaves the rest undone. Scripts are prepared before the
// plugins start and before timelines, objects and sequences. A failure of timelines or objects
// returns without a message from here.
bool PrepareGame() {
    g_ReleaseConsole->Output("Audio_Init()\n");
    StartupTrace_Mark("Audio_Init");
    if (void (*initAudio)() = Runner_GetServices().audio.init) initAudio();
    g_ReleaseConsole->Output("Game_Prepare()\n");
    StartupTrace_Mark("Game_Prepare");
    Game_Prepare();
    g_ReleaseConsole->Output("Script_Prepare() \n");
    StartupTrace_Mark("Script_Prepare");
    if (!Script_Prepare()) {
        Runner_ShowMessage("Failed to compile the scripts.");
        return false;
    }
    RunnerPlugins_StartGame();
    const RunnerWorldServices& world = Runner_GetServices().world;
    g_ReleaseConsole->Output("TimeLine_Prepare() \n");
    if (world.prepareTimelines && !world.prepareTimelines()) return false;
    g_ReleaseConsole->Output("Object_Prepare() \n");
    if (world.prepareObjects && !world.prepareObjects()) return false;
    g_ReleaseConsole->Output("Room_Prepare() \n");
    // A missing hook counts as success. Only sequences are prepared under the "Room_Prepare()"
    // line.
    if (bool (*prepareSequences)() = Runner_GetServices().sequence.prepareAll; prepareSequences && !prepareSequences()) {
        Runner_ShowMessage("Failed to prepare Sequences");
        return false;
    }
    g_ReleaseConsole->Output("Finished PrepareGame() \n");
    return true;
}

int32_t Runner_Frame() {
    if (s_frameDepth != 0) return 0;
    s_frameDepth = 1;
    int32_t result = 0;
    try {
        // If a plugin raises, the frame loop is skipped for this frame and the result stays 0.
        RunnerPlugins_Frame();
        result = Run_FrameLoop();
    } catch (const QBWFLException& e) {
        VM_ReportUnhandledException(e);
    }
    // Reached after a normal frame and after a reported exception alike; otherwise every later
    // call would be refused.
    s_frameDepth = 0;
    return result;
}
