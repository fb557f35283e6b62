/*
 * Splits the command-line text into tokens, acts on the switches among them and keeps copies for
 * later lookup. Runner_ParseCommandLine drives it: each Runner_NextToken call fills one shared
 * token buffer and appends to the parameter list, so switches and their values are both kept as
 * parameters. The finished list is then handed to the data layer. Results land in
 * g_RunnerSwitches, whose texts are owned here and last until replaced or until
 * Runner_FreeCommandLine. Everything lives in unguarded file-level state.
 */
#include "runner/command_line.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/memory_manager.h"
#include "data/file_builtins.h"
#include "value/runtime_error.h"

RunnerSwitches g_RunnerSwitches;
int32_t g_SleepMargin = 10;

namespace {

// Checks the flag on every call, so output can be turned on halfway through a parse; text sent
// earlier is dropped, not stored.
class StartupConsole : public Console {
public:
    void OutputV(const char* format, va_list args) override {
        if (verbose) m_platform.OutputV(format, args);
    }
    bool verbose = false;

private:
    PlatformConsole m_platform;
};

StartupConsole s_startupConsole;

// Overwritten by every Runner_NextToken call; a caller that needs a token beyond the next read
// must copy it.
char s_token[kMaxTokenLength + 1];
char* s_parameters[kMaxParameters];
int32_t s_parameterCount = 0;
int32_t s_parametersDropped = 0;

void ClearParameters() {
    for (int32_t i = 0; i < s_parameterCount; ++i) MemoryManager::Free(s_parameters[i]);
    s_parameterCount = 0;
    s_parametersDropped = 0;
    File_SetParameters({});
}

// parameter_count and parameter_string answer from the data layer's copy of
// the tokens, so every parse hands it the list it kept.
void PublishParameters() {
    std::vector<std::string> tokens;
    for (int32_t i = 0; i < s_parameterCount; ++i) tokens.emplace_back(s_parameters[i]);
    File_SetParameters(tokens);
}

// Frees the old text before copying, so the value must not point into the slot's own text.
void ReplaceText(char** slot, const char* value) {
    MemoryManager::Free(*slot);
    *slot = MemoryManager::StrDup(value);
}

void ResetPerParseSwitches() {
    RunnerSwitches& s = g_RunnerSwitches;
    s.inputRecord = false;
    s.inputPlayback = false;
    s.noAudio = false;
    s.inAWindow = false;
    s.noExtensionCalls = false;
    s.allowExternalLibraries = false;
    s.debugOverlayFlags = 0;
}

// Switches that are accepted and change nothing on this platform.
constexpr const char* kIgnoredSwitches[] = {
    "-oldexec",  "-minidump",        "-fullminidump",   "-outputdebugstring",
    "-vanillaGFX", "-multivb",       "-novb",           "-compresstextures",  "-manualvsync",
    "-nodirectinput", "-runTest",    "-nosteamrestart",
};
// Ignored switches that take one value.
constexpr const char* kIgnoredValueSwitches[] = {"-output", "-dir", "-qbdebugpath", "-minidumpdir", "-monitor"};

// The switches that only set one flag.
bool* FlagSwitch(const char* token) {
    RunnerSwitches& s = g_RunnerSwitches;
    const struct {
        const char* name;
        bool* flag;
    } flags[] = {{"-trace", &s.traceScriptCalls}, {"-vmtrace", &s.vmTrace},         {"-ext", &s.noExtensionCalls},
                 {"-noaudio", &s.noAudio},        {"-inawindow", &s.inAWindow},     {"-networkdebug", &s.networkDebug},
                 {"-steam", &s.noExternalCallBuiltins}, {"-intel", &s.alternativeClear}, {"-wallpaper", &s.liveWallpaper},
                 {"-software", &s.softwareClear}, {"-allowexternal", &s.allowExternalLibraries}};
    for (const auto& f : flags)
        if (strcmp(token, f.name) == 0) return f.flag;
    return nullptr;
}

bool IsOneOf(const char* token, const char* const* list, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (strcmp(token, list[i]) == 0) return true;
    return false;
}

}  // namespace

Console* g_StartupConsole = &s_startupConsole;

void Runner_SetStartupConsoleVerbose(bool verbose) { s_startupConsole.verbose = verbose; }

const char* Runner_CurrentToken() { return s_token; }

void Runner_OpenDebugOverlay() {
    g_RunnerSwitches.debugOverlayFlags = kDebugOverlayOpen;
    g_RunnerSwitches.debugOverlayFlags2 = kDebugOverlayOpen;
    g_RunnerSwitches.physicsAssertHook = true;
}

const char* Runner_NextToken(const char* p) {
    // Emptied before any early return, so a value switch at the end of the text reads an empty
    // value instead of the previous token.
    s_token[0] = '\0';
    if (!p) return p;
    while (*p && static_cast<unsigned char>(*p) < 33) ++p;
    if (!*p) return p;
    size_t n = 0;
    bool quoted = false;
    for (; *p; ++p) {
        // Unsigned, so bytes of 128 and above count as text and not as separators below 33.
        const unsigned char c = static_cast<unsigned char>(*p);
        // Quotes toggle the mode and are dropped, even in mid-token: a"b c"d gives the single
        // token ab cd. An unclosed quote runs to the end of the text.
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        if (c < 33 && !quoted) break;
        // Characters past the limit are still consumed, so the rest of a long token does not come
        // back as a second one.
        if (n < kMaxTokenLength) s_token[n++] = static_cast<char>(c);
    }
    s_token[n] = '\0';
    if (s_parameterCount < kMaxParameters) {
        // A copy refused before script errors exist has been reported (the
        // start then ends): the token is not kept.
        if (char* copy = MemoryManager::StrDup(s_token)) s_parameters[s_parameterCount++] = copy;
    } else if (!s_parametersDropped++)
        g_DebugConsole->Output("Command line: only the first %d tokens are kept\n", kMaxParameters);
    return p;
}

void Runner_ParseCommandLine(const char* text) {
    ResetPerParseSwitches();
    // Returns before ClearParameters, so a null text leaves the parameter list as it was.
    if (!text) return;
    ClearParameters();
    RunnerSwitches& s = g_RunnerSwitches;
    bool gameSeen = false;
    const char* p = text;
    while (*p) {
        p = Runner_NextToken(p);
        // A copy, because value() overwrites the buffer while this token is still being compared.
        const std::string token = s_token;
        // Ends on trailing blanks. An empty quoted token with more text after it passes on and
        // matches no switch.
        if (token.empty() && !*p) break;
        const char* t = token.c_str();
        // The value switches read their value as the next token.
        auto value = [&p]() {
            // Advances the loop's own position, so the value is not examined as a switch: "-game
            // -debug" sets the path to "-debug".
            p = Runner_NextToken(p);
            return static_cast<const char*>(s_token);
        };
        if (token == "-game") {
            ReplaceText(&s.gamePath, value());
            gameSeen = true;
        } else if (token == "-exit") {
            ReplaceText(&s.exitGamePath, value());
        } else if (token == "-debug") {
            // Order matters: "-debug -game x" opens the overlay, "-game x -debug" does not.
            if (!gameSeen) Runner_OpenDebugOverlay();
        } else if (bool* flag = FlagSwitch(t)) {
            *flag = true;
        } else if (token == "-noerrors") {
            g_ShowErrorWindow = false;
        } else if (token == "-record" || token == "-playback") {
            (token == "-record" ? s.inputRecord : s.inputPlayback) = true;
            // Both switches share this text, so the later one's value wins.
            ReplaceText(&s.inputFile, value());
        } else if (token == "-audiodebug") {
            // Adds to what is set: after "-debug", 0x40000002 becomes 0x40000012.
            s.debugOverlayFlags |= kDebugOverlayAudio;
        } else if (token == "-headless") {
            // Headless runs keep collecting: a long one would otherwise
            // grow without bound.
            s.headless = true;
            g_NoDialogs = true;
        } else if (token == "-profiledump") {
            // The path must be copied before the next value() reuses the buffer. A missing or
            // non-numeric number becomes 0.
            ReplaceText(&s.profileDumpPath, value());
            s.profileDumpNumber = atoi(value());
        } else if (token == "-sleepmargin") {
            g_SleepMargin = atoi(value());
        } else if (token == "-debugoutput") {
            // The value is read only to step over it.
            value();
            s.debugOutput = true;
            Runner_SetStartupConsoleVerbose(true);
        } else if (IsOneOf(t, kIgnoredValueSwitches, std::size(kIgnoredValueSwitches))) {
            value();
        } else if (IsOneOf(t, kIgnoredSwitches, std::size(kIgnoredSwitches))) {
            // accepted, no effect here
        }
    }
    PublishParameters();
}

int32_t Parameter_Count() { return s_parameterCount; }

const char* Parameter_Get(int32_t index) {
    // The pointer stays valid until the next parse of a non-null text or Runner_FreeCommandLine.
    return index >= 0 && index < s_parameterCount ? s_parameters[index] : nullptr;
}

void Runner_FreeCommandLine() {
    ClearParameters();
    RunnerSwitches& s = g_RunnerSwitches;
    // Nulling each slot keeps a later ReplaceText from freeing the same block twice.
    for (char** text : {&s.inputFile, &s.gamePath, &s.exitGamePath, &s.profileDumpPath}) {
        MemoryManager::Free(*text);
        *text = nullptr;
    }
}

// Repeats by hand how many value() calls each branch of Runner_ParseCommandLine makes; a new
// switch has to be added in both places.
int32_t Runner_SwitchValueCount(const char* token) {
    if (!token) return -1;
    const std::string t = token;
    if (t == "-game" || t == "-exit" || t == "-record" || t == "-playback" || t == "-sleepmargin" ||
        t == "-debugoutput" || IsOneOf(token, kIgnoredValueSwitches, std::size(kIgnoredValueSwitches)))
        return 1;
    if (t == "-profiledump") return 2;
    if (t == "-debug" || t == "-noerrors" || t == "-audiodebug" || t == "-headless" ||
        IsOneOf(token, kIgnoredSwitches, std::size(kIgnoredSwitches)))
        return 0;
    // FlagSwitch only finds the flag; nothing is set here.
    return FlagSwitch(token) ? 0 : -1;
}

char* Runner_MakeCommandLine(int argc, const char* const* argv, const char* executableDirectory) {
    std::string line;
    auto appendQuoted = [&line](const char* text) {
        if (!line.empty()) line += ' ';
        line += '"';
        for (const char* c = text; *c; ++c)
            if (*c != '"') line += *c;
        line += '"';
    };
    // One argument is just the program name. A directory of /opt/run then gives: -game
    // "/opt/run/games/game.ios".
    if (argc <= 1) {
        std::string dir = executableDirectory ? executableDirectory : ".";
        if (dir.empty() || dir.back() != '/') dir += '/';
        line = "-game";
        appendQuoted((dir + "games/game.ios").c_str());
    } else {
        // A null argument becomes an empty quoted pair, which keeps the positions of those after
        // it.
        for (int i = 1; i < argc; ++i) appendQuoted(argv[i] ? argv[i] : "");
    }
    return MemoryManager::StrDup(line.c_str());
}
