// The runner's command line: tokens kept for parameter_count and
// parameter_string, the switches it recognises and the start-up console that
// "-debugoutput" opens.
#pragma once

#include <cstdint>

class Console;

// Limits of one parse: at most 100 kept tokens, tokens of at most 4095
// characters. Longer tokens are cut; further tokens still act as switches but
// are not kept.
constexpr int32_t kMaxParameters = 100;
constexpr int32_t kMaxTokenLength = 4095;

// The debug overlay's flags word value that "-debug" and the options file's
// "Debug" key set, and the bits "-audiodebug" adds.
constexpr uint32_t kDebugOverlayOpen = 0x40000002u;
constexpr uint32_t kDebugOverlayAudio = 0x40000010u;

struct RunnerSwitches {
    // Reset by every parse.
    bool inputRecord = false;
    bool inputPlayback = false;
    bool noAudio = false;
    bool inAWindow = false;
    bool noExtensionCalls = false;        // "-ext"
    bool allowExternalLibraries = false;  // "-allowexternal": external_define may load the game's libraries
    uint32_t debugOverlayFlags = 0;

    // Set by switches and kept across parses.
    char* inputFile = nullptr;            // shared by "-record" and "-playback"
    char* gamePath = nullptr;             // "-game"
    char* exitGamePath = nullptr;         // "-exit"
    uint32_t debugOverlayFlags2 = 0;
    bool physicsAssertHook = false;       // "-debug" installs the physics library's hook
    bool traceScriptCalls = false;        // "-trace": the interpreter's call trace at "VM Init"
    bool vmTrace = false;                 // "-vmtrace": its instruction trace switch at "VM Init"
    bool headless = false;
    bool liveWallpaper = false;
    char* profileDumpPath = nullptr;
    int32_t profileDumpNumber = 0;
    bool networkDebug = false;
    bool alternativeClear = false;        // "-intel": clears drawn as a full-screen quad
    bool noExternalCallBuiltins = false;  // "-steam", or the game header's flag bit 12
    bool debugOutput = false;             // "-debugoutput"
    bool softwareClear = false;           // "-software": clears drawn as a full-screen quad
};
extern RunnerSwitches g_RunnerSwitches;

// Opens the debug overlay (both overlay words) and asks for the physics
// library's assertion hook: "-debug" and the options file's "Debug" key.
void Runner_OpenDebugOverlay();

// The sleep margin in milliseconds ("-sleepmargin", the option
// "@@SleepMargin" and display_set_sleep_margin).
extern int32_t g_SleepMargin;

// Start-up chatter: discarded unless "-debugoutput" was given, then written
// like the platform console.
extern Console* g_StartupConsole;
void Runner_SetStartupConsoleVerbose(bool verbose);

// Resets the per-parse switches, empties the parameter list and parses the
// text. A null text only resets the switches.
void Runner_ParseCommandLine(const char* text);
// Reads the token at or after `position` into the token buffer, appends a
// copy to the parameter list and returns the position after it.
const char* Runner_NextToken(const char* position);
// The token buffer: the last token read.
const char* Runner_CurrentToken();

int32_t Parameter_Count();
// The token of a zero-based index; null when out of range.
const char* Parameter_Get(int32_t index);
// Frees the kept tokens and the owned switch texts (teardown and tests).
void Runner_FreeCommandLine();

// How many values a switch of the runner reads after it (0, 1 or 2); -1 when
// the token is not one of its switches. Hosts check their own command lines
// with it.
int32_t Runner_SwitchValueCount(const char* token);

// The command line of this host: the process arguments, each in double
// quotes; with none, "-game" and the path of games/game.ios in the folder of
// the executable. A new text (MemoryManager::Free); double quotes inside an
// argument are dropped, since the command-line text cannot carry them.
char* Runner_MakeCommandLine(int argc, const char* const* argv, const char* executableDirectory);
