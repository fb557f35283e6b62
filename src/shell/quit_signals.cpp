#include "shell/quit_signals.h"

#include <signal.h>
#include <unistd.h>

#include <initializer_list>

#include <SDL.h>

namespace {

volatile sig_atomic_t s_received = 0;

// Only async-signal-safe calls here: the signal may land on any thread, in
// any call.
void OnSignal(int signal) {
    if (s_received) {
        // The second: the default action of the signal, at once.
        ::signal(signal, SIG_DFL);
        raise(signal);
        return;
    }
    s_received = 1;
    static const char kNote[] = "\nQuit requested: the game ends at its next frame (signal again to end at once)\n";
    const ssize_t written = write(2, kNote, sizeof kNote - 1);
    (void)written;
}

}  // namespace

void QuitSignals_Install() {
    // SDL would otherwise put its own handlers in, which only post a quit event.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    struct sigaction action{};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM}) {
        struct sigaction before{};
        sigaction(signal, &action, &before);
        // A signal the runner was started ignoring (a background job's
        // interrupt) stays ignored.
        if (before.sa_handler == SIG_IGN) sigaction(signal, &before, nullptr);
    }
}

bool QuitSignals_Requested() { return s_received != 0; }
