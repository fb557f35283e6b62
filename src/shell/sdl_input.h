// SDL's input events made into the engine's input (input/view_input.h): the
// mouse is pointer device 0 (its left button a touch, the others device 0's
// other buttons, motion and hover move it, the wheel feeds the accumulator
// with up positive); fingers are touches on the lowest free device; a key's
// usage (SDL scancodes are USB HID usages) maps through the hardware-key
// table, and its character comes from the text-input event that follows
// the press. While the on-screen keyboard is shown, typed text goes to it
// and reaches keyboard_string once, by its text path. While a dialog's panel
// is open (dialog_panels.h) the keyboard and pointer events go to it instead.
//
// Also fills the input services that the shell answers: the view-port
// mappings of pointers, the GUI transform and sizes, the text input, and
// SDL's game controllers as the gamepads' source (sdl_gamepads.h).
#pragma once

#include "graphics/matrix_set.h"

union SDL_Event;

// Drawing in window pixels over the finished frame: a window-sized 2-D view
// while it lives, the game's matrices put back afterwards.
class WindowPixelSpace {
public:
    WindowPixelSpace();
    ~WindowPixelSpace();
    WindowPixelSpace(const WindowPixelSpace&) = delete;
    WindowPixelSpace& operator=(const WindowPixelSpace&) = delete;

private:
    Matrix44 m_world, m_view, m_projection;
};

// One event; events that are not input are ignored.
void SdlInput_HandleEvent(const SDL_Event& event);
// After a pump: a key press still waiting for its text is queued without one.
void SdlInput_EndOfEvents();
void Shell_InstallInputServices();
