// The view's side of input: the platform's raw pointer and key events made
// into the words of g_InputPlatform and the key queue.
//
// Pointers are tracked in 64 records; a touch (a finger, or the mouse's
// primary button) takes the lowest free pointer device 0..9 and holds its
// primary button down (with the touch-began bit) until it ends; the first
// touch is device 0, which is also the mouse. Another mouse button only sets
// that button of device 0. Positions arrive in view points and are stored as
// pixels: trunc(point x scale) where a touch begins, trunc(trunc(point) x
// scale) where it moves and on the touch list. The per-frame pass (View_ProcessTouches)
// puts every touch still held on the touch list, for the virtual keys' hit
// test (a finger held on a key keeps it down), and frees ended touches and
// their devices; a touch that began and ended between two passes is put on
// the list once.
//
// Keys: View_MapHardwareKey turns a keyboard usage (USB HID; SDL's scancodes
// are the same numbers) and its typed character into an engine key code.
#pragma once

#include <cstdint>

constexpr int32_t kTouchRecords = 64;

// Points to pixels (1 by default).
void View_SetContentScale(double scale);
// Forgets every record and device slot.
void View_Reset();

// A touch with this id began / moved / ended or was cancelled.
void View_TouchBegan(int64_t id, double x, double y);
void View_TouchMoved(int64_t id, double x, double y);
void View_TouchEnded(int64_t id);
// A pointer press of other buttons than the primary one (mask bits 1-4 for
// buttons 2-5); the release clears device 0's buttons.
void View_PointerButtonsDown(int64_t id, int32_t mask);
// The pointer moved with no touch held (hover): device 0's position.
void View_HoverMoved(double x, double y);
// The wheel: positive is up.
void View_Scroll(float amount);
// The per-frame pass, before the input update.
void View_ProcessTouches();
// The device a touch drives, or -1.
int32_t View_DeviceOf(int64_t id);

// Key code and character of a hardware key; false when the key is not
// mapped (no code of its own and no character).
bool View_MapHardwareKey(int32_t usage, uint32_t typed, int32_t* code, uint32_t* character);
