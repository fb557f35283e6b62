// The interrupt and terminate signals (Ctrl-C, a harness's kill): the first
// asks the game to end, which the host does at its next frame as it does for
// a closed window; a second ends the process at once, with that signal's
// status, wherever it is, so that a frame stuck in a long call (a script that
// loops, a huge physics step) cannot keep the runner alive. SDL is told to
// leave both signals alone.
#pragma once

// Installs the handlers; called at process entry before SDL starts.
void QuitSignals_Install();
// A first signal came.
bool QuitSignals_Requested();
