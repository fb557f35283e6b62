// SDL2's game controllers as the gamepad update's controller source
// (input/gamepad_source.h), and a virtual pad for tests.
//
// SDL's game-controller subsystem opens on the first poll; it needs no
// window. Every joystick SDL lists is a controller, in the order it
// connected: one that SDL can map (its own database, SDL_GAMECONTROLLERCONFIG,
// SDL_GameControllerAddMapping) is an extended pad described by its mapping's
// name, any other is unrecognised. A, B, X, Y, the shoulders and the d-pad
// read 0 or 1, the triggers and sticks SDL's values / 32767 clamped (SDL's y
// already grows downwards); start is the menu button and fires the pause
// flag as it goes down; back is the options button. Controller events are
// switched off: the poll updates the joysticks itself.
//
// The virtual pad: an SDL virtual joystick of 15 buttons and 6 axes with a
// mapping line of its own ("Wrenforge Virtual Pad"), whose elements are set
// by SDL's names ("a", "start", "dpup", "leftx", "lefttrigger" ...).
#pragma once

#include <string>

void SdlGamepads_Install();
// The accelerometer of the first open controller that has one, in SDL's
// m/s^2 (switched on at first use); false when none answers.
bool SdlGamepads_ReadAccelerometer(float xyz[3]);
// Closes every controller and SDL's game-controller subsystem (also at exit).
void SdlGamepads_Shutdown();

// False (with SDL's reason in *error) when SDL cannot make it.
bool SdlVirtualPad_Attach(std::string* error);
void SdlVirtualPad_Detach();
// A button by SDL's name, pressed when value is not 0; false for an unknown name.
bool SdlVirtualPad_SetButton(const char* name, double value);
// An axis by SDL's name: sticks -1..1, triggers 0..1; false for an unknown name.
bool SdlVirtualPad_SetAxis(const char* name, double value);
// Whether SDL knows the name as a button or an axis of the virtual pad.
bool SdlVirtualPad_IsButton(const char* name);
bool SdlVirtualPad_IsAxis(const char* name);
