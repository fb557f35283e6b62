// The input subsystem's plug-in: its built-ins at the points "input.window_mouse"
// (graphics group), "input.keyboard" (interaction group) and
// "input.virtual_keys", "input.device_mouse", "input.vmc" (platform group)
// and "input.gamepad" (gamepad group, which also makes the gamepad slots);
// before the game is loaded (so before its global code runs) the input
// state opens, with the -record / -playback file of the command line, and
// the built-in variables (mouse_x, keyboard_string ...) start reading it; at
// the start of every frame the view's touch pass and IO_Update run; at the
// end the state closes. A game restart announces the connected gamepads again.
#pragma once

struct RunnerPlugin;

RunnerPlugin Input_RunnerPlugin();
// What the plug-in's start member and the game frame's input phase run (for tests).
void Input_Start();
void Input_Frame();
