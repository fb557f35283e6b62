/*
 * Replaces the runtime's error services, exit hook and release console with versions that record
 * into one ErrorCapture, so a test can raise errors and look at what came out. SetUp creates the
 * record before installing anything that writes to it, and TearDown takes those hooks away before
 * deleting it. The error flags are reset at both ends, so one test's error does not carry over to
 * the next.
 */
#include "support/error_capture.h"

#include <cstdarg>
#include <cstdio>

#include "core/console.h"
#include "value/builtin_registry.h"
#include "value/shared_string.h"
#include "value/variable_names.h"

namespace {

// The callbacks below capture nothing and reach the test's record through this pointer. They do
// not check it for null, so they may run only between SetUp and TearDown.
ErrorCapture* s_capture = nullptr;

class CapturingConsole : public Console {
public:
    void OutputV(const char* format, va_list args) override {
        // Longer output is cut to 4095 characters plus the terminator.
        char buffer[4096];
        vsnprintf(buffer, sizeof buffer, format, args);
        s_capture->console.push_back(buffer);
    }
};
CapturingConsole s_console;

const RuntimeErrorServices kServices{
    [](ErrorScriptState* out) {
        if (s_capture->hasScript) *out = s_capture->script;
    },
    [](int32_t type, int32_t number) -> const char* {
        // Static, so the returned pointer stays valid after the call; the next call overwrites the
        // text.
        static char name[64];
        snprintf(name, sizeof name, "event %d/%d", type, number);
        return name;
    },
    [](int32_t index) -> const char* { return index == 3 ? "obj_player" : nullptr; },
    [](int32_t index) -> const char* { return index == 1 ? "tl_intro" : nullptr; },
    [](int32_t index) -> const char* { return index == 0 ? "rm_start" : nullptr; },
    [] { ++s_capture->dialogs; },
    [] { ++s_capture->inputClears; },
    [](const char* text) { s_capture->windows.push_back(text); },
    [](const char* text) {
        if (!s_capture->debuggerConnected) return false;
        s_capture->debuggerTexts.push_back(text);
        return true;
    },
    [](const char*) { ++s_capture->fatalHooks; },
    [](VMExecContext*) { ++s_capture->endedContexts; },
    []() -> const CurrentEvent* { return &s_capture->event; },
    [](const char** name, bool* fragment) {
        *name = s_capture->shaderName;
        *fragment = s_capture->shaderFragment;
    },
    [] { ++s_capture->aborts; },
};

void ResetErrorState() {
    g_GameEnding = false;
    g_ErrorOccurred = false;
    g_ErrorSeen = false;
    g_ErrorNoteOnly = false;
    g_ErrorsFatal = false;
    g_ShowErrorWindow = true;
    g_NoDialogs = false;
    g_CurrentBuiltin = nullptr;
    if (g_LastError) SharedString_Unref(g_LastError);
    g_LastError = nullptr;
    Variable_FreeTables();
}

}  // namespace

void ErrorTest::SetUp() {
    s_capture = new ErrorCapture();
    ResetErrorState();
    // A subsystem's own record of the running event and the failed shader stays.
    RuntimeErrorServices services = kServices;
    // A reference, so the hooks are picked out of it before Error_SetServices can change what it
    // refers to.
    const RuntimeErrorServices& installed = Error_GetServices();
    if (installed.currentEvent) services.currentEvent = installed.currentEvent;
    if (installed.shaderError) services.shaderError = installed.shaderError;
    if (installed.abortGame) services.abortGame = installed.abortGame;
    Error_SetServices(services);
    Error_SetExitHook([](int status) { s_capture->exits.push_back(status); });
    m_savedConsole = g_ReleaseConsole;
    g_ReleaseConsole = &s_console;
}

void ErrorTest::TearDown() {
    g_ReleaseConsole = m_savedConsole;
    Error_SetExitHook(nullptr);
    Error_SetServices(RuntimeErrorServices{});
    ResetErrorState();
    delete s_capture;
    s_capture = nullptr;
}

bool Test_TakeLastError(std::string* message) {
    const bool raised = g_LastError != nullptr;
    if (raised) {
        std::string text = SharedString_Text(g_LastError) ? SharedString_Text(g_LastError) : "";
        // The message starts after the first run of three line ends; without one the whole text is
        // kept. The text "head\n\n\nbad\n" gives "bad".
        size_t body = text.find("\n\n\n");
        if (body != std::string::npos) text = text.substr(body + 3);
        while (!text.empty() && text.back() == '\n') text.pop_back();
        *message = text;
        SharedString_Unref(g_LastError);
        g_LastError = nullptr;
    }
    // The flags are cleared even when nothing was raised; *message is then left untouched.
    g_GameEnding = false;
    g_ErrorSeen = false;
    g_ErrorOccurred = false;
    return raised;
}

std::string ErrorTest::LastError() {
    const char* text = g_LastError ? SharedString_Text(g_LastError) : nullptr;
    return text ? text : "";
}

ErrorCapture& ErrorTest::capture() { return *s_capture; }
