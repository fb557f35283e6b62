// The scripts' side of start-up and teardown, and the end of an uncaught
// script exception.
#pragma once

class QBWFLException;

// Readies the game's code for running and runs the global initialisation
// code in order, stopping once the game is ending (pending room -100).
// False when the code cannot be prepared.
bool Script_Prepare();
// Releases what Script_Prepare made.
void Script_Shutdown();

// Reports an exception that no script caught and ends the process with
// status 1 ("ERROR!!! :: " and the exception's long message between two
// rows of "#").
[[noreturn]] void VM_ReportUnhandledException(const QBWFLException& exception);
