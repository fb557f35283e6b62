#include "value/runtime_error.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/console.h"
#include "core/fault.h"
#include "value/rvalue.h"
#include "value/shared_string.h"
#include "value/variable_names.h"

int32_t g_ExitStatus = 0;
bool g_GameEnding = false;
bool g_ErrorOccurred = false;
bool g_ErrorSeen = false;
SharedString* g_LastError = nullptr;
bool g_ErrorNoteOnly = false;
bool g_ErrorsFatal = false;
bool g_ShowErrorWindow = true;
bool g_NoDialogs = false;

namespace {

constexpr int kMessageLimit = 1024;   // VM_Error's formatted message
constexpr size_t kHeaderLimit = 32767;

RuntimeErrorServices s_services{};

// Formats into `out`, after what it holds: one pass when the text fits the
// room the string already has (or a short stack buffer), two otherwise.
void AppendFormatV(std::string* out, const char* format, va_list args) {
    char shortText[256];
    va_list again;
    va_copy(again, args);
    const int n = vsnprintf(shortText, sizeof shortText, format, args);
    if (n > 0 && static_cast<size_t>(n) < sizeof shortText) {
        out->append(shortText, static_cast<size_t>(n));
    } else if (n > 0) {
        const size_t at = out->size();
        out->resize(at + static_cast<size_t>(n));
        vsnprintf(out->data() + at, static_cast<size_t>(n) + 1, format, again);
    }
    va_end(again);
}

void AppendFormat(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void AppendFormat(std::string* out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    AppendFormatV(out, format, args);
    va_end(args);
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    std::string out;
    va_list args;
    va_start(args, format);
    AppendFormatV(&out, format, args);
    va_end(args);
    return out;
}

const char* OrUndefined(const char* name) { return name ? name : "<undefined>"; }

const char* NameOf(const char* (*lookup)(int32_t), int32_t index) {
    return OrUndefined(lookup ? lookup(index) : nullptr);
}

// The action number of code named "wfl_Object_<object>_<event>_<n>": the
// trailing decimal digits (0 when there are none).
bool ObjectCodeActionNumber(const std::string& name, int32_t* action) {
    static const char kPrefix[] = "wfl_Object_";
    if (name.compare(0, sizeof kPrefix - 1, kPrefix) != 0) return false;
    size_t start = name.size();
    while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9') --start;
    long n = strtol(name.c_str() + start, nullptr, 10);  // saturates on overflow
    *action = n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
    return true;
}

std::string StackLine(const ErrorStackEntry& e) {
    switch (e.kind) {
        case ErrorStackEntry::kContextCode: return Format("%s (line %d)", e.name.c_str(), e.line);
        case ErrorStackEntry::kFrameWithCode:
            return Format("%s (line %d) - %s", e.name.c_str(), e.line, e.sourceLine.c_str());
        case ErrorStackEntry::kFrameWithoutCode: break;
    }
    return e.name;
}

std::string Header(const char* message, int32_t action) {
    const CurrentEvent& ev = Error_CurrentEvent();
    std::string header;
    switch (ev.type) {
        case 100000:
            header = Format("%sERROR in\naction number %d\nat time step%d\nof time line %s:\n\n\n%s", "", action,
                            ev.number, NameOf(s_services.timeLineName, ev.objectIndex), message);
            break;
        case -1: {
            const char* shader = nullptr;
            bool fragment = false;
            if (s_services.shaderError) s_services.shaderError(&shader, &fragment);
            header = fragment ? "FATAL ERROR in Fragment Shader compilation\n\nShaderName: "
                              : "FATAL ERROR in Vertex Shader compilation\n\nShaderName: ";
            header += shader ? shader : "";
            header += "\n\n\n";
            header += message;
            header += "\n";
            break;
        }
        case -2:
            header = Format("%sFATAL ERROR in Room Creation Code for room %s\n\n\n%s\n", "",
                            NameOf(s_services.roomName, ev.roomIndex), message);
            break;
        default: {
            const char* event = s_services.eventName ? s_services.eventName(ev.type, ev.number) : nullptr;
            header = Format("%sERROR in\naction number %d\nof %s\nfor object %s:\n\n\n%s", "", action,
                            OrUndefined(event), NameOf(s_services.objectName, ev.objectIndex), message);
            break;
        }
    }
    if (header.size() > kHeaderLimit) header.resize(kHeaderLimit);
    return header;
}

void StoreLastError(const char* text) {
    if (g_LastError) SharedString_Unref(g_LastError);
    RValue holder;
    RValue_CreateString(&holder, text);
    g_LastError = holder.str;  // the value's count passes to the global
}

}  // namespace

const char* Error_LastText() {
    const char* text = SharedString_Text(g_LastError);
    return text ? text : "";
}

void Error_SetServices(const RuntimeErrorServices& services) { s_services = services; }
const RuntimeErrorServices& Error_GetServices() { return s_services; }

const CurrentEvent& Error_CurrentEvent() {
    static const CurrentEvent kNone{};
    const CurrentEvent* event = s_services.currentEvent ? s_services.currentEvent() : nullptr;
    return event ? *event : kNone;
}

ErrorExitFn Error_SetExitHook(ErrorExitFn hook) { return Core_SetExitHook(hook); }

namespace {

// The full error text and the exception record of a runtime error (see
// Error_RaiseRuntime); `text` gets the full text.
QBWFLException BuildRuntimeError(const char* message, std::string* text) {
    ErrorScriptState script;
    if (s_services.describeScript) s_services.describeScript(&script);

    int32_t action = Error_CurrentEvent().actionIndex + 1;
    QBWFLException exception;
    if (script.hasContext) {
        ObjectCodeActionNumber(script.name, &action);
        exception.stacktrace.reserve(script.stack.size());
        for (const ErrorStackEntry& e : script.stack) {
            exception.stacktrace.push_back(StackLine(e));
            if (e.kind == ErrorStackEntry::kFrameWithCode) ObjectCodeActionNumber(e.name, &action);
        }
    }

    *text = Header(message, action);
    *text += "\n";
    if (script.hasContext && script.hasCode)
        AppendFormat(text, " at %s (line %d) - %s\n", script.name.c_str(), script.line, script.sourceLine.c_str());
    else if (script.hasContext)
        AppendFormat(text, "at %s\n", script.name.c_str());

    exception.message = message;
    exception.script = script.hasContext && !script.name.empty() ? std::move(script.name) : "unknown";
    exception.line = script.hasContext ? script.line : 0;
    return exception;
}

[[gnu::noinline]] void ReportRuntimeError(const char* message, bool fatal) {
    std::string text;
    BuildRuntimeError(message, &text);
    Error_Report(text.c_str(), fatal);
}

// The record with its full text, made in place of the thrown object: the
// throwing frame then holds nothing that the unwinder has to stop for.
QBWFLException RuntimeException(const char* message) {
    std::string text;
    QBWFLException exception = BuildRuntimeError(message, &text);
    exception.longMessage = std::move(text);
    return exception;
}

// Error_RaiseRuntime, inline in VM_Error and VM_FatalError: the native
// exception leaves from their own frame, one frame less for the unwinder to
// walk twice (it stops at the built-in call that ran them, see
// DoCallBuiltin).
[[gnu::always_inline]] inline void RaiseRuntime(const char* message, bool fatal, bool reportDirectly) {
    if (!message) message = "";
    if (reportDirectly || !Variable_TablesExist()) {
        ReportRuntimeError(message, fatal);
        return;
    }
    throw RuntimeException(message);
}

// Formats at most 1024 characters and raises them as a fatal runtime error.
[[gnu::always_inline]] inline void RaiseFormatted(const char* format, va_list args) {
    char message[kMessageLimit];
    vsnprintf(message, sizeof message, format, args);
    if (g_ErrorNoteOnly) return;
    RaiseRuntime(message, true, false);
}

}  // namespace

void VM_Error(const char* format, ...) {
    if (g_ErrorNoteOnly) {
        g_ErrorOccurred = true;
        return;
    }
    va_list args;
    va_start(args, format);
    RaiseFormatted(format, args);
    va_end(args);
}

void VM_ErrorText(const char* text) { VM_Error("%s", text ? text : ""); }

void VM_FatalError(VMExecContext* context, const char* format, ...) {
    g_ErrorOccurred = true;
    if (g_ErrorNoteOnly) {
        if (context && s_services.endContext) s_services.endContext(context);
        return;
    }
    va_list args;
    va_start(args, format);
    RaiseFormatted(format, args);
    va_end(args);
    Core_GetExitHook()(-1);
}

void Error_RaiseRuntime(const char* message, bool fatal, bool reportDirectly) {
    RaiseRuntime(message, fatal, reportDirectly);
}

namespace {
// The error window's text: a rule of 43 '_' between CR LF pairs, then the
// text with tabs as 7 blanks and every line end as CR LF.
std::string ErrorWindowText(const char* text) {
    std::string out = "\r\n";
    out.append(43, '_');
    out += "\r\n";
    for (const char* p = text ? text : ""; *p; ++p) {
        if (*p == '\t') {
            out.append(7, ' ');
        } else if (*p == '\r' || *p == '\n') {
            out += "\r\n";
            if (p[1] == '\r' || p[1] == '\n') ++p;
        } else {
            out += *p;
        }
    }
    return out;
}
}  // namespace

void Error_Report(const char* text, bool fatal) {
    if (g_GameEnding) return;
    fatal = fatal || g_ErrorsFatal;
    if (!g_NoDialogs) {
        if (s_services.beforeDialog) s_services.beforeDialog();
        if (!g_NoDialogs && g_ShowErrorWindow) {
            if (fatal) Error_ShowWindow(text, false);
            else fatal = Error_ShowWindow(text, true);
        }
    } else if (g_ShowErrorWindow && s_services.debuggerTakeError) {
        // No window on this host, but a connected debugger still holds the
        // game at the error until it resumes.
        s_services.debuggerTakeError(ErrorWindowText(text).c_str());
    }
    if (s_services.clearInput) s_services.clearInput();
    StoreLastError(text);
    if (!g_ErrorNoteOnly) g_ReleaseConsole->Output("ERROR!!! :: %s\n", text ? text : "");
    g_ErrorSeen = true;
    if (fatal) {
        g_GameEnding = true;
        if (s_services.abortGame) s_services.abortGame();
        if (s_services.onFatalError) s_services.onFatalError(text);
    }
}

bool Error_ShowWindow(const char* text, bool continueFlag) {
    if (s_services.beforeDialog) s_services.beforeDialog();
    ErrorWindow window;
    window.continueFlag = continueFlag;
    window.text = ErrorWindowText(text);
    if (s_services.debuggerTakeError && s_services.debuggerTakeError(window.text.c_str())) return false;
    Error_ShowMessage(window);
    return true;
}

int Error_ShowMessage(const ErrorWindow& window) {
    if (s_services.showMessage) s_services.showMessage(window.text.c_str());
    return 1;
}

// The base layer's failures (core/fault.h) are runtime errors once this
// layer is linked in: the hook is set before any code of the engine runs.
namespace {
[[maybe_unused]] const bool s_coreErrorHookSet = (Core_SetErrorHook(VM_ErrorText), true);
}  // namespace
