// Script runtime errors: raising them from anywhere in the engine, the full
// error text with its header and call stack, and the direct error report.
//
// Before the game's code is loaded (no variable-name table yet) every error
// is reported directly: shown in the error window, printed as
// "ERROR!!! :: <text>" on the release console, kept as the last error, and
// the game ends. Afterwards an error is thrown as a QBWFLException that
// script try/catch can take.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct RValue;
struct SharedString;
struct VMExecContext;

// ---- raising -----------------------------------------------------------------

// Formats at most 1024 characters and raises a fatal runtime error. Once the
// game is loaded this throws QBWFLException; before, it reports and returns.
// While errors are only noted it just sets g_ErrorOccurred.
void VM_Error(const char* format, ...) __attribute__((format(printf, 1, 2)));
// VM_Error of a text that is never read as a format.
void VM_ErrorText(const char* text);
// The interpreter's own faults: as VM_Error, then the process exits with -1
// (through the exit hook). While errors are only noted, it ends the given
// context's code instead and returns.
void VM_FatalError(VMExecContext* context, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Builds the full error text, then reports it directly (reportDirectly set,
// or no variable-name table yet) or throws QBWFLException.
void Error_RaiseRuntime(const char* message, bool fatal, bool reportDirectly);
// The direct report; see the file comment. Does nothing while g_GameEnding.
void Error_Report(const char* text, bool fatal);

// The error window record.
struct ErrorWindow {
    std::string text;
    bool continueFlag = false;
};
// Lays the text out for the error window (a rule of underscores, tabs as 7
// blanks, every line end as CR LF) and shows it; false when a debugger took it.
bool Error_ShowWindow(const char* text, bool continueFlag);
int Error_ShowMessage(const ErrorWindow& window);

// ---- the exception ---------------------------------------------------------------

// The native exception that carries a runtime error to the interpreter loop
// and, uncaught, to the runner's entry points.
//
// A runtime error starts as this plain record; when it reaches script code
// it becomes the "QBWFLException" struct with the members of the same names
// (vm/exceptions.h). Once it is a struct, `value` holds it (with its own
// reference), and an uncaught throw of that struct carries it on here.
class QBWFLException {
public:
    std::shared_ptr<RValue> value;  // the exception struct, or null
    std::string message;      // the formatted message
    std::string longMessage;  // the full text: header, message, " at " line
    std::string script;       // the "#line" name, the running code's name or "unknown"
    int32_t line = 0;
    std::vector<std::string> stacktrace;  // call-stack lines, innermost first
};

// ---- state -------------------------------------------------------------------------

extern bool g_GameEnding;        // the game is shutting down: reports are ignored
extern bool g_ErrorOccurred;     // noted error; cleared when a code entry starts
extern bool g_ErrorSeen;         // every direct report sets it (error_occurred)
extern SharedString* g_LastError;  // text of the last report, or null (error_last)
// The last report's text: "" when there is none or when scripts set
// error_last to a string without text.
const char* Error_LastText();
extern bool g_ErrorNoteOnly;     // runtime errors are only noted
extern bool g_ErrorsFatal;       // game option: every runtime error is fatal
extern bool g_ShowErrorWindow;   // off with "-noerrors"
extern bool g_NoDialogs;         // "-headless"

// Where the running code is, as the error header names it: event type
// (100000 a time-line moment, -1 shader compilation, -2 a room's creation
// code), event number (the time step for a time line), action index, object
// index (time-line index for a time line) and room index. The world's event
// dispatch keeps the record (g_CurrentEvent, world/event_dispatch.h) and
// hands it over through RuntimeErrorServices::currentEvent.
struct CurrentEvent {
    int32_t type = 0;
    int32_t number = 0;
    int32_t actionIndex = 0;
    int32_t objectIndex = -1;
    int32_t roomIndex = -1;
    bool relative = false;
};

// ---- services of the subsystems above this one -------------------------------------

// One line source of the script call stack, as the virtual machine walks its
// contexts (innermost first) and, within each, its call frames from the newest.
struct ErrorStackEntry {
    enum Kind { kContextCode, kFrameWithCode, kFrameWithoutCode };
    Kind kind;
    std::string name;        // the code's name, or the "#line" name standing in for it
    int32_t line = 0;
    std::string sourceLine;  // text of that source line (kFrameWithCode)
};

// The running script as the error header needs it.
struct ErrorScriptState {
    bool hasContext = false;  // a VM context is running
    bool hasCode = false;     // ... with a code object
    std::string name;         // the "#line" name, else the context's name
    int32_t line = 0;
    std::string sourceLine;
    std::vector<ErrorStackEntry> stack;
};

// Each service may be left null; the error path then does without it.
struct RuntimeErrorServices {
    void (*describeScript)(ErrorScriptState* out);  // the VM's contexts and frames
    const char* (*eventName)(int32_t type, int32_t number);
    const char* (*objectName)(int32_t objectIndex);
    const char* (*timeLineName)(int32_t timeLineIndex);
    const char* (*roomName)(int32_t roomIndex);
    void (*beforeDialog)();                 // graphics' hook before any modal window
    void (*clearInput)();                   // all keyboard, pointer and wheel state
    void (*showMessage)(const char* text);  // the platform's message view
    // Hands the text to a connected debugger and waits while it holds the
    // game stopped; false when no debugger is connected.
    bool (*debuggerTakeError)(const char* text);
    void (*onFatalError)(const char* text);   // the runner's hook after a fatal report
    void (*endContext)(VMExecContext* context);  // pc to the code's end, call depth 0
    // The world's event dispatch: where the running code is (null: a blank record).
    const CurrentEvent* (*currentEvent)();
    // Graphics: the shader whose compilation failed, and whether it was the
    // fragment shader (null: no name, the vertex shader).
    void (*shaderError)(const char** name, bool* fragment);
    // The runner: a fatal report ends the game (its pending room becomes the abort code).
    void (*abortGame)();
};
void Error_SetServices(const RuntimeErrorServices& services);
const RuntimeErrorServices& Error_GetServices();
// Where the running code is (RuntimeErrorServices::currentEvent, else a blank record).
const CurrentEvent& Error_CurrentEvent();

// The process exit of a fatal error goes through this function (exit() by
// default); returns the previous one.
using ErrorExitFn = void (*)(int status);
ErrorExitFn Error_SetExitHook(ErrorExitFn hook);
// The runner's exit status: what an uncaught exception's handler gave, or the
// game's end code.
extern int32_t g_ExitStatus;
