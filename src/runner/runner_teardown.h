// Tearing the runner down after its main loop ended, the command line of the
// next start, and the end of the process.
#pragma once

void Runner_Shutdown();
void Runner_EndIO();
// Releases every subsystem's tables, in a fixed order.
void Runner_ReleaseAll();
// After a game started with "-exit <path>": the next start runs that game.
void Runner_MakeRestartCommandLine();
// True when the last teardown prepared an "-exit" restart.
bool Runner_RestartPending();
// True once a teardown was cut short (memory ran out in it): the game is
// half released, and the process ends without freeing the rest.
bool Runner_TeardownCutShort();

// Ends the process with the status through the error path's exit hook.
[[noreturn]] void Runner_ExitProcess(int status);
// Releases the once-per-process objects (the job manager and the command line).
void Runner_ProcessEnd();
