// The keyboard, mouse and input built-ins, the pointer and window-mouse
// built-ins, the virtual-key built-ins and the input recorder's built-ins,
// registered at their plug-in points (input_plugin.cpp).
#pragma once

#include <cstdint>

// The device's position in room coordinates: through the topmost view that
// holds it, its window position without a room; 0 outside 0..9.
int32_t IO_GetMouseRoomX(int32_t device);
int32_t IO_GetMouseRoomY(int32_t device);

// Enters the built-ins that belong at a plug-in point:
//   "input.window_mouse"  the window_mouse_* names of the graphics group;
//   "input.keyboard"      the keyboard, mouse and input names of the interaction group;
//   "input.virtual_keys", "input.device_mouse", "input.vmc"
//                         the platform group's virtual keys, device_mouse_* and vmc_*;
//   "input.gamepad"       the gamepad group, then the mapping sources and the slots.
void Input_RegisterBuiltins(const char* point);
