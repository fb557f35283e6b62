// The dialog on screen (dialog_queue.h) drawn as a panel over the finished
// frame, in window pixels, with the default font and the primitives: a
// title, the text, an input line (two for a login, the password masked with
// '*') and the buttons (OK; Yes and No; OK and Cancel). The same look with a
// window and headless.
//
// While a dialog is open the panel takes SDL's keyboard and pointer events
// (the game's input sees none of them): typed text fills the input line
// that has the focus, Backspace takes its last character, Tab moves between
// a login's two lines, Return answers as OK does; a press of the mouse's
// left button (pointer device 0) on a button presses it and on an input
// line gives it the focus. The game keeps running meanwhile.
//
// Main thread only.
#pragma once

#include <string>

union SDL_Event;

// Installs the drawing step between the game frame and the frame's end
// (wraps the runner's graphics end of frame).
void DialogPanels_Install();
// Draws the panel of the dialog on screen, if any.
void DialogPanels_Draw();
// True when the event went to the panel.
bool DialogPanels_HandleEvent(const SDL_Event& event);
// The input line's text as the panel holds it (for a login the user name;
// `second` the password).
std::string DialogPanels_InputText(bool second = false);
// Where the open panel has the button of that label ("OK", "Yes", "No",
// "Cancel"), in window pixels; false when it has none.
bool DialogPanels_ButtonCentre(const char* label, float* x, float* y);
