// The platform's game controllers as the gamepad update reads them: a
// source lists the connected controllers in the order they connected, each
// with an identity that stays the same while it stays connected, its
// profile and its element values. The shell installs SDL2's game
// controllers (shell/sdl_gamepads.h); tests install a source of their own.
// Without a source no controller is ever connected.
#pragma once

#include <cstdint>

// Named elements of a controller, in the order of the slot's buttons 0-10
// for the first eleven.
enum GamepadElement : int32_t {
    GAMEPAD_A,
    GAMEPAD_B,
    GAMEPAD_X,
    GAMEPAD_Y,
    GAMEPAD_LEFT_SHOULDER,
    GAMEPAD_RIGHT_SHOULDER,
    GAMEPAD_MENU,
    GAMEPAD_DPAD_UP,
    GAMEPAD_DPAD_DOWN,
    GAMEPAD_DPAD_LEFT,
    GAMEPAD_DPAD_RIGHT,
    GAMEPAD_LEFT_TRIGGER,
    GAMEPAD_RIGHT_TRIGGER,
    GAMEPAD_LEFT_STICK,
    GAMEPAD_RIGHT_STICK,
    GAMEPAD_OPTIONS,
    GAMEPAD_ELEMENT_COUNT
};

enum GamepadStick : int32_t { GAMEPAD_LEFT_X, GAMEPAD_LEFT_Y, GAMEPAD_RIGHT_X, GAMEPAD_RIGHT_Y, GAMEPAD_STICK_AXES };

struct GamepadController {
    uintptr_t id = 0;  // never 0
    int32_t profile = 0;  // GamepadProfile
    // The platform's description ("" for none); valid until the next poll.
    const char* name = "";
    float value[GAMEPAD_ELEMENT_COUNT] = {};    // buttons 0..1, triggers 0..1
    bool pressed[GAMEPAD_ELEMENT_COUNT] = {};   // the element counts as pressed
    bool hasOptions = false;
    bool hasStickButtons = false;
    float stick[GAMEPAD_STICK_AXES] = {};  // -1..1, y growing downwards
    // The pause (menu) button went down since the last poll.
    bool pauseFired = false;
};

constexpr int32_t kGamepadSourceMax = 16;  // controllers listed per poll

struct GamepadSource {
    // Fills at most `max` records, oldest connection first; the count.
    int32_t (*poll)(GamepadController* out, int32_t max) = nullptr;
    // The controller's player number (lights, and its pause handler), set
    // when it is first bound to a slot; may be null.
    void (*setPlayerIndex)(uintptr_t id, int32_t index) = nullptr;
};
void Gamepad_SetSource(const GamepadSource& source);
const GamepadSource& Gamepad_GetSource();
