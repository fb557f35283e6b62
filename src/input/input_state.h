// The input state: 256 keyboard keys, keyboard_string, the last key and
// character, and ten pointer devices (device 0 is the mouse and the first
// touch) with a window position, five buttons and a wheel each.
//
// Between two frames the platform's view only writes the raw words of
// g_InputPlatform (button words, positions, the wheel accumulator, the touch
// list) and queues key events (IO_QueueKeyEvent). Once per frame IO_Update
// folds them into the down, pressed and released flags that every query
// reads for the whole frame; with an input playback file the frame comes
// from the file instead (input_file.h). Queries take out-of-range keys,
// buttons and devices as false or 0; setters ignore them. Main thread only.
#pragma once

#include <cstdint>

constexpr int32_t kInputKeys = 256;
constexpr int32_t kInputDevices = 10;
constexpr int32_t kInputButtons = 5;
constexpr int32_t kKeyboardStringMax = 1024;  // characters, a terminator follows
constexpr int32_t kTouchListSize = 128;
constexpr int64_t kDoubleClickMicros = 300000;

// Platform button word bits.
constexpr int32_t kButtonBitsMask = 0x1F;
constexpr int32_t kTouchBeganBit = 1 << 30;
constexpr uint32_t kDoubleClickBit = 0x80000000u;

struct InputState {
    uint32_t lastChar;
    uint32_t keyboardString[kKeyboardStringMax + 1];
    int32_t lastKey;
    int32_t currentKey;
    uint8_t keyDown[kInputKeys];
    uint8_t keyReleased[kInputKeys];
    uint8_t keyPressed[kInputKeys];
    uint8_t otherPressed, otherReleased, otherDown;
    int32_t lastButton[kInputDevices];
    int32_t currentButton[kInputDevices];
    uint8_t buttonDown[kInputDevices * kInputButtons];  // device d, button b at d * 5 + b - 1
    uint8_t buttonReleased[kInputDevices * kInputButtons];
    uint8_t buttonPressed[kInputDevices * kInputButtons];
    uint8_t wheelUp[kInputDevices];
    uint8_t wheelDown[kInputDevices];
    uint32_t keyMap[kInputKeys];
    // The copy of keyboard_string that key events edit (every setter keeps
    // the two in step, so the drain never needs to copy it back first).
    uint32_t working[kKeyboardStringMax + 1];
    int32_t workingLength;
    int32_t previousCurrentKey;
    uint8_t seen[kInputKeys];
    // Keys held, oldest first: keyboard_key is the most recent one still held.
    uint8_t heldOrder[kInputKeys];
    int32_t heldCount;
    int32_t previousWord[kInputDevices];
    int32_t doubleClickSnapshot[kInputDevices];
    int64_t lastTapTime[kInputDevices];
    bool doubleClickEnabled;
    int64_t doubleClickTime;
    int32_t clickOnTap;
};
extern InputState g_InputState;

// A touch that began, for the virtual keys' hit test: flags bit 31 while it
// is pending, window position in pixels, the pointer device or -1.
struct TouchListEntry {
    uint32_t flags;
    int32_t x, y;
    int32_t spare;
    int32_t device;
};

// What the platform's view writes at any time between updates.
struct InputPlatformWords {
    int32_t buttons[kInputDevices];  // bits 0-4 buttons 1-5; bit 30 a touch began; bit 31 double click
    int32_t windowX[kInputDevices];
    int32_t windowY[kInputDevices];
    int32_t mouseX, mouseY;  // device 0's position
    float wheelAccumulator;  // positive is up
    TouchListEntry touches[kTouchListSize];
};
extern InputPlatformWords g_InputPlatform;

// ---- lifecycle ------------------------------------------------------------------------------

struct InputFileOptions {
    const char* file = nullptr;  // the -record / -playback file
    bool record = false;
    bool playback = false;
};
// Clears the whole state, the key map to the identity, opens the input file
// and allocates the virtual keys.
void IO_Init(const InputFileOptions& options);
// Releases the gamepad slots, closes the input file and frees the virtual keys.
void IO_End();
// Clears keyboard_string, the keys, the last and current key and character,
// and device 0's buttons and wheel. The key map and double-click settings stay.
void IO_Clear();
// Once per frame.
void IO_Update();
// Reads CLICK_ON_TAP of [IPAD_OPTIONS] (default 1).
void IO_SetClickOnTap(int32_t value);

// ---- key events ---------------------------------------------------------------------------

enum KeyEventKind : int32_t { KEY_EVENT_DOWN = 0, KEY_EVENT_UP = 1 };
// The text view already delivered this event's text (the on-screen keyboard
// is shown): the drain leaves keyboard_string alone.
constexpr int32_t kKeyEventTextDelivered = 1;
// Maps the code through the key map and queues the event for the next update.
void IO_QueueKeyEvent(int32_t kind, int32_t code, uint32_t character, int32_t flags = 0);
// The debug overlay's key for an engine key code, or 0 for none.
int32_t IO_OverlayKeyFor(int32_t code);
// Whether the debug overlay takes the keyboard now (the keyboard event
// passes then skip the game's key events).
bool IO_OverlayCapturesKeyboard();

// ---- queries --------------------------------------------------------------------------------

bool IO_KeyDown(int32_t key);
bool IO_KeyPressed(int32_t key);
bool IO_KeyReleased(int32_t key);
bool IO_OtherKeyDown();
bool IO_OtherKeyPressed();
bool IO_OtherKeyReleased();
bool IO_ButtonDown(int32_t button, int32_t device);
bool IO_ButtonPressed(int32_t button, int32_t device);
bool IO_ButtonReleased(int32_t button, int32_t device);
bool IO_WheelUp(int32_t device);
bool IO_WheelDown(int32_t device);
int32_t IO_GetLastButton(int32_t device);
int32_t IO_GetCurrentButton(int32_t device);
int32_t IO_GetLastKey();
int32_t IO_GetCurrentKey();
uint32_t IO_GetLastChar();
// keyboard_string as UTF-8 in one static buffer (overwritten by the next call).
const char* IO_GetKeyboardString();
uint32_t IO_GetKeyMap(int32_t key);  // the key itself at 256 and above
int32_t IO_GetDeviceWindowX(int32_t device);  // 0 outside 0..9
int32_t IO_GetDeviceWindowY(int32_t device);

// The script rules over a flag table: key 0 none has it, 1 any has it,
// 2..255 its own; button 0 none of 1..5, -1 any, 1..5 its own.
enum InputFlag : int32_t { INPUT_DOWN, INPUT_PRESSED, INPUT_RELEASED };
bool IO_CheckKey(int32_t key, InputFlag flag);
bool IO_CheckButton(int32_t button, int32_t device, InputFlag flag);

// ---- setters --------------------------------------------------------------------------------

void IO_SetLastChar(uint32_t c);
void IO_SetLastKey(int32_t key);
void IO_SetCurrentKey(int32_t key);  // below 256 only
void IO_SetLastButton(int32_t button, int32_t device);
void IO_SetCurrentButton(int32_t button, int32_t device);
// UTF-8, cut at 1024 characters; null or "" empties it.
void IO_SetKeyboardString(const char* utf8);
void IO_SetKeyMap(int32_t key, uint32_t value);
void IO_ResetKeyMap();
void IO_ClearKey(int32_t key);
void IO_ClearButton(int32_t button, int32_t device);
// The on-screen keyboard's whole text (UTF-32, cut at 1024) becomes the
// working string; the last character, last key and current key become its
// last character. The visible string follows at the next drain.
void IO_SetTextFromKeyboard(const uint32_t* chars, int32_t count);
void IO_SetDoubleClickEnabled(bool on);
