// The scripts' side of start-up and teardown, and the end of an uncaught
// script exception.
#pragma once

#include <cstdint>

class QBWFLException;

// Where the global initialisation code comes from: the game file's list of
// code indices, handed in by the runner that reads it (either may be null:
// then there is none), and whether the game has been asked to end (null:
// never), which stops the list.
struct ScriptGlobalInitSource {
    int32_t (*count)();
    int32_t (*codeAt)(int32_t i);  // a code index of the list, in range of the code list
    bool (*gameEnding)();
};
void Script_SetGlobalInitSource(const ScriptGlobalInitSource& source);

// Readies the game's code for running and runs the global initialisation
// code in order, stopping once the game is ending (ScriptGlobalInitSource::gameEnding).
// Before that code runs, the remote debugger may hold start-up until it
// has sent its breakpoints (Script_SetDebuggerWait). False when the code
// cannot be prepared.
bool Script_Prepare();
// The debugger link's hold of start-up (null: none).
void Script_SetDebuggerWait(void (*wait)());
// Releases what Script_Prepare made.
void Script_Shutdown();

// Ends the process for an exception that no script caught, through the
// exit hook of the error path (Error_SetExitHook): with the result of the
// game's handler ("exception_unhandled_handler") as the status, or with 1
// after the report (the long message between two rows of 92 "#", then the
// stack trace, one line each).
[[noreturn]] void VM_ReportUnhandledException(const QBWFLException& exception);
