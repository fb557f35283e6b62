#include "value/runtime_error.h"

#include <charconv>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

#include "core/console.h"
#include "core/fault.h"
#include "value/error_deferral.h"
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

// The error texts are made of names, numbers and fixed words; they are
// joined by appending, as "%s" and "%d" would print them.
void AppendInt(std::string* out, int32_t n) {
    char digits[16];
    const auto done = std::to_chars(digits, digits + sizeof digits, n);
    out->append(digits, done.ptr);
}

// Appends each piece: a text (a C string or a std::string) or an int32_t.
// The string grows once, to hold them all.
template <class... Pieces>
void Append(std::string* out, const Pieces&... pieces) {
    auto length = [](const auto& piece) -> size_t {
        using Piece = std::decay_t<decltype(piece)>;
        if constexpr (std::is_same_v<Piece, int32_t>) return 11;  // "-2147483648"
        else if constexpr (std::is_same_v<Piece, std::string>) return piece.size();
        else return strlen(piece);
    };
    out->reserve(out->size() + (length(pieces) + ...));
    auto one = [out](const auto& piece) {
        using Piece = std::decay_t<decltype(piece)>;
        if constexpr (std::is_same_v<Piece, int32_t>) AppendInt(out, piece);
        else if constexpr (std::is_same_v<Piece, std::string>) out->append(piece.c_str());
        else out->append(piece);
    };
    (one(pieces), ...);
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

void StackLine(const ErrorStackEntry& e, std::string* line) {
    line->assign(e.name);
    switch (e.kind) {
        case ErrorStackEntry::kContextCode: Append(line, " (line ", e.line, ")"); break;
        case ErrorStackEntry::kFrameWithCode: Append(line, " (line ", e.line, ") - ", e.sourceLine); break;
        case ErrorStackEntry::kFrameWithoutCode: break;
    }
}

// Appends the header of an error text to an empty string.
void AppendHeader(std::string* header, const char* message, int32_t action) {
    const CurrentEvent& ev = Error_CurrentEvent();
    switch (ev.type) {
        case 100000:
            Append(header, "ERROR in\naction number ", action, "\nat time step", ev.number, "\nof time line ",
                   NameOf(s_services.timeLineName, ev.objectIndex), ":\n\n\n", message);
            break;
        case -1: {
            const char* shader = nullptr;
            bool fragment = false;
            if (s_services.shaderError) s_services.shaderError(&shader, &fragment);
            Append(header,
                   fragment ? "FATAL ERROR in Fragment Shader compilation\n\nShaderName: "
                            : "FATAL ERROR in Vertex Shader compilation\n\nShaderName: ",
                   shader ? shader : "", "\n\n\n", message, "\n");
            break;
        }
        case -2:
            Append(header, "FATAL ERROR in Room Creation Code for room ", NameOf(s_services.roomName, ev.roomIndex),
                   "\n\n\n", message, "\n");
            break;
        default: {
            const char* event = s_services.eventName ? s_services.eventName(ev.type, ev.number) : nullptr;
            Append(header, "ERROR in\naction number ", action, "\nof ", OrUndefined(event), "\nfor object ",
                   NameOf(s_services.objectName, ev.objectIndex), ":\n\n\n", message);
            break;
        }
    }
    if (header->size() > kHeaderLimit) header->resize(kHeaderLimit);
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

// The running script as the services describe it, for one error. Errors
// are described one after another in the thread's own record, whose strings
// keep their room; one described while that record is in use (an error
// raised while describing) gets a record of its own.
class ScriptDescription {
public:
    ScriptDescription() : m_state(t_busy ? &m_own : &t_state) {
        if (m_state == &t_state) {
            t_busy = true;
            ErrorScriptState& s = t_state;
            s.hasContext = s.hasCode = false;
            s.name.clear();
            s.line = 0;
            s.sourceLine.clear();
            s.stack.clear();
        }
        if (s_services.describeScript) s_services.describeScript(m_state);
    }
    ~ScriptDescription() {
        if (m_state == &t_state) t_busy = false;
    }
    ScriptDescription(const ScriptDescription&) = delete;
    ScriptDescription& operator=(const ScriptDescription&) = delete;

    const ErrorScriptState& State() const { return *m_state; }

private:
    static thread_local ErrorScriptState t_state;
    static thread_local bool t_busy;
    ErrorScriptState m_own;
    ErrorScriptState* m_state;
};
thread_local ErrorScriptState ScriptDescription::t_state;
thread_local bool ScriptDescription::t_busy = false;

// The exception record of a runtime error with its full text (see
// Error_RaiseRuntime), written over whatever `out` held: its strings are
// reused.
void BuildRuntimeError(const char* message, QBWFLException* out) {
    ScriptDescription description;
    const ErrorScriptState& script = description.State();

    int32_t action = Error_CurrentEvent().actionIndex + 1;
    const size_t lines = script.hasContext ? script.stack.size() : 0;
    out->stacktrace.resize(lines);
    if (script.hasContext) ObjectCodeActionNumber(script.name, &action);
    for (size_t i = 0; i < lines; ++i) {
        const ErrorStackEntry& e = script.stack[i];
        StackLine(e, &out->stacktrace[i]);
        if (e.kind == ErrorStackEntry::kFrameWithCode) ObjectCodeActionNumber(e.name, &action);
    }

    std::string* text = &out->longMessage;
    text->clear();
    AppendHeader(text, message, action);
    *text += "\n";
    if (script.hasContext && script.hasCode)
        Append(text, " at ", script.name, " (line ", script.line, ") - ", script.sourceLine, "\n");
    else if (script.hasContext)
        Append(text, "at ", script.name, "\n");

    out->value.reset();
    out->message.assign(message);
    out->script.assign(script.hasContext && !script.name.empty() ? script.name.c_str() : "unknown");
    out->line = script.hasContext ? script.line : 0;
}

[[gnu::noinline]] void ReportRuntimeError(const char* message, bool fatal) {
    QBWFLException error;
    BuildRuntimeError(message, &error);
    Error_Report(error.longMessage.c_str(), fatal);
}

// The record with its full text, made in place of the thrown object: the
// throwing frame then holds nothing that the unwinder has to stop for.
QBWFLException RuntimeException(const char* message) {
    QBWFLException exception;
    BuildRuntimeError(message, &exception);
    return exception;
}

thread_local ErrorDeferral* s_deferral = nullptr;  // the thread's innermost

// Error_RaiseRuntime, inline in VM_Error and VM_FatalError: the native
// exception leaves from their own frame, one frame less for the unwinder to
// walk twice (it stops at the built-in call that ran them, see
// DoCallBuiltin). `mayWait`: an ErrorDeferral may keep it.
[[gnu::always_inline]] inline void RaiseRuntime(const char* message, bool fatal, bool reportDirectly,
                                                bool mayWait = false) {
    if (!message) message = "";
    if (reportDirectly || !Variable_TablesExist()) {
        ReportRuntimeError(message, fatal);
        return;
    }
    if (s_deferral && ErrorDeferral::Keep(message, mayWait)) return;
    throw RuntimeException(message);
}

// The message of VM_Error: at most 1024 characters of the formatted text.
// A format that only passes one text on ("%s") is copied without the
// formatter.
void FormatMessage(char (&message)[kMessageLimit], const char* format, va_list args) {
    if (strcmp(format, "%s") != 0) {
        vsnprintf(message, sizeof message, format, args);
        return;
    }
    const char* text = va_arg(args, const char*);
    if (!text) text = "(null)";  // as the formatter prints it
    const size_t length = strnlen(text, sizeof message - 1);
    memcpy(message, text, length);
    message[length] = 0;
}

// Formats at most 1024 characters and raises them as a fatal runtime error.
[[gnu::always_inline]] inline void RaiseFormatted(const char* format, va_list args, bool mayWait = false) {
    char message[kMessageLimit];
    FormatMessage(message, format, args);
    if (g_ErrorNoteOnly) return;
    RaiseRuntime(message, true, false, mayWait);
}

// VM_Error; `mayWait` as RaiseRuntime's.
[[gnu::always_inline]] inline void RaiseError(bool mayWait, const char* format, va_list args) {
    if (g_ErrorNoteOnly) {
        g_ErrorOccurred = true;
        return;
    }
    RaiseFormatted(format, args, mayWait);
}

// VM_Error of an error that is never kept.
void RaiseAlways(const char* format, ...) __attribute__((format(printf, 1, 2)));
void RaiseAlways(const char* format, ...) {
    va_list args;
    va_start(args, format);
    RaiseError(false, format, args);
    va_end(args);
}

}  // namespace

void VM_Error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    RaiseError(true, format, args);
    va_end(args);
}

void VM_ErrorText(const char* text) { VM_Error("%s", text ? text : ""); }

// A kept error's record, and the thread's spare ones.
struct ErrorDeferral::Record {
    QBWFLException error;
    Record* next = nullptr;
};

namespace {
struct SpareRecords {
    ErrorDeferral::Record* head = nullptr;
    ~SpareRecords() {
        while (head) delete std::exchange(head, head->next);
    }
};
thread_local SpareRecords t_spareRecords;
}  // namespace

ErrorDeferral::ErrorDeferral() : m_outer(s_deferral) { s_deferral = this; }

ErrorDeferral::~ErrorDeferral() {
    Close();
    if (m_record) {
        m_record->next = t_spareRecords.head;
        t_spareRecords.head = m_record;
    }
}

void ErrorDeferral::Close() {
    if (!m_open) return;
    s_deferral = m_outer;
    m_open = false;
}

const QBWFLException& ErrorDeferral::Error() const { return m_record->error; }

bool ErrorDeferral::Keep(const char* message, bool mayWait) {
    ErrorDeferral* d = s_deferral;
    if (!d) return false;
    if (d->m_kept) throw QBWFLException(d->m_record->error);
    if (!mayWait || !d->Taken()) return false;
    if (!d->m_record) {
        Record*& spare = t_spareRecords.head;
        d->m_record = spare ? std::exchange(spare, spare->next) : new Record;
    }
    BuildRuntimeError(message, &d->m_record->error);
    d->m_kept = true;
    return true;
}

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
// Their callers count on the raise not returning: it is never kept.
void RaiseBaseError(const char* text) { RaiseAlways("%s", text ? text : ""); }
[[maybe_unused]] const bool s_coreErrorHookSet = (Core_SetErrorHook(RaiseBaseError), true);
}  // namespace
