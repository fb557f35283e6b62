// The window a person plays in: an SDL window with an OpenGL ES 2 context.
// The game renders into the screen of the window's drawable size
// (screen_presenter.h); presenting draws that screen over the drawable and
// swaps. The window's title follows the caption. Main thread only.
#pragma once

#include <cstdint>

// Opens SDL's video (x11 or wayland, or the driver SDL_VIDEODRIVER names)
// and a shown, resizable window of width x height
// with its context current; false, with everything given back, when there is
// no display or no context can be made.
bool SdlWindow_Open(int32_t width, int32_t height);
void SdlWindow_Close();
bool SdlWindow_IsOpen();
// Installs the window as graphics' platform services: the game's "Create
// Window" sizes the window and gets the screen of its drawable size.
void SdlWindow_Install();
// Makes the screen of the drawable's size current (after the window changed
// size); false without a window.
bool SdlWindow_UseDrawable();
// After the window changed size: when its drawable has a new size (not 0,
// as when minimised) that size becomes the screen, the window and back-buffer
// sizes and the graphics device's display; true when it did.
bool SdlWindow_FollowDrawable();
// Asks SDL for a window of width x height, as a person dragging its border
// would: the size change comes back through the window's events.
void SdlWindow_RequestSize(int32_t width, int32_t height);
void SdlWindow_Present();
// n waits for n of the display's refreshes at each swap, 0 for none; true
// when the driver took the interval (a refused interval above 1 falls back
// to 1). Whether a swap really waits is another matter (SwapCheck).
bool SdlWindow_SetSwapInterval(int32_t interval);

// What the window's events asked for since the last call.
struct WindowEvents {
    bool quit = false;       // the window was closed
    bool focusLost = false;
    bool focusGained = false;
    bool hidden = false;
    bool shown = false;
    bool resized = false;    // the window (so perhaps its drawable) changed size
};
WindowEvents SdlWindow_PollEvents();
