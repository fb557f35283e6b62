// Starting the runner: the command line of the first start, the reset of
// every subsystem's globals, the start-up sequence that reads the game file,
// registers the built-ins and prepares the game, and one frame per call of
// the platform's frame driver.
#pragma once

#include <cstdint>
#include <string>

// Owned text of the command line: made on the first start (unless the
// platform set one), replaced only by an "-exit" restart, kept across starts.
extern char* g_CommandLine;
// True until the platform's first teardown.
extern bool g_FirstStart;
// The main-loop flag: set when the first room starts, cleared when the game
// ends or aborts. The platform tears the runner down once it reads it clear.
extern bool g_MainLoopActive;
// Set once the game asked to end (game_end); the desktop host then ends the
// process after the frame.
extern bool g_GameEndCalled;
// (The exit status, g_ExitStatus, is kept beside the exit hook in
// value/runtime_error.h.)
// The platform hands in a command line of its own before the first start
// (the default is "-game" and the quoted path of games/game.ios in the bundle).
void Runner_SetCommandLine(const char* text);

// Starts the runner; returns when the first room has started or start-up
// stopped. An uncaught script exception ends the process.
// Gives true when the game started (its main loop runs or already ended).
bool InitRunner();

// One frame, unless one is already running (then 0 at once).
int32_t Runner_Frame();

void Runner_InitGlobals();
// The start-up sequence; false when the game was not started.
bool Runner_Init();
// "Init Graphics": the back end's screen at the window size; false when
// graphics could not start.
bool Runner_InitGraphics(int32_t width, int32_t height);
// The load from "Do The Work" on; false when the game was not started.
bool Runner_LoadAndStartGame();
bool PrepareGame();

// The bundle (program) directory and the save area, each with a trailing "/".
const std::string& Runner_GetBundleDirectory();
const std::string& Runner_GetSaveDirectory();
// Drops the cached directories: the next query computes them again.
void Runner_ForgetDirectories();
// Platform hooks that do nothing here and give back their argument.
int32_t Runner_ProcessMessages(int32_t value);
int32_t Runner_OnFatalError(int32_t value);
// Checks on (true) or release mode (false) for the checked built-ins.
void Runner_SetReleaseMode(bool checks);
extern bool g_ReleaseChecks;

// The message view of the platform (printed when there is none).
void Runner_ShowMessage(const char* text);
