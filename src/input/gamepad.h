// Gamepads: five numbered slots. Slot 0 is the arcade pad (8 buttons, 2
// axes) that an arcade controller adapter feeds through
// Gamepad_ArcadePadInput; slots 1-4 take the game controllers of the
// installed controller source (gamepad_source.h) in the order they
// connected. Each slot keeps the current and previous value of every button
// and axis, a button threshold and an axis dead zone, from which the reads
// below derive down, pressed and released.
//
// Numbers that scripts give are raw element indices (below 0x8000) or the
// engine's constants (0x8001 and up), which GamepadMapping_ButtonIndex and
// GamepadMapping_AxisIndex translate per slot. Raw button index flags:
// 0x1000 reads an axis as a button (its index without 0x1000, 0x2000 and
// 0x4000), 0x2000 its negative side (with or without 0x1000). A dead zone
// of 1 makes any push of a stick read 1 or -1. Raw axis index flags: 0x8000 negates,
// 0x1000 reads a button's value as the axis.
//
// Raw element layout of slots 1-4: buttons 0 A, 1 B, 2 X, 3 Y, 4 left and
// 5 right shoulder (analogue), 6 menu, 7-10 d-pad up, down, left, right
// (analogue), 11-20 the same ten as pressed states (1 or 0), 21 left and 22
// right trigger (0..1), 23 right and 24 left stick button, 25 options; axes
// 0 left x, 1 left y, 2 right x, 3 right y, with y growing downwards (up
// reads negative). An extended pad has all 26 buttons and 4 axes, a standard
// pad buttons 0-20 and no axes.
//
// Connecting and losing a controller posts the System event (Other 75) with
// "event_type" "gamepad discovered" / "gamepad lost" and "pad_index".
// The rollback input layer reads slot 0 through the same translation and
// reads. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "value/rvalue.h"

struct GamepadMapping;

constexpr int32_t kGamepadSlots = 5;
constexpr int32_t kGamepadMaxButtons = 26;
constexpr int32_t kGamepadMaxAxes = 4;
constexpr int32_t kGamepadDescriptionMax = 512;  // bytes
constexpr int32_t kArcadePadButtons = 8;
constexpr int32_t kArcadePadAxes = 2;

// Raw index flags.
constexpr int32_t kGamepadAxisAsButton = 0x1000;
constexpr int32_t kGamepadNegativeSide = 0x2000;
constexpr int32_t kGamepadIndexSpareBit = 0x4000;
constexpr int32_t kGamepadAxisNegate = 0x8000;
constexpr int32_t kGamepadButtonAsAxis = 0x1000;

enum GamepadProfile : int32_t { GAMEPAD_PROFILE_NONE = 0, GAMEPAD_PROFILE_STANDARD = 1, GAMEPAD_PROFILE_EXTENDED = 2 };

// A named option of a slot (none are ever defined by the SDL source).
struct GamepadOption {
    std::string name;
    RValue value;
};

class GamepadDevice {
public:
    GamepadDevice(int32_t number, int32_t buttons, int32_t axes);
    ~GamepadDevice();
    GamepadDevice(const GamepadDevice&) = delete;
    GamepadDevice& operator=(const GamepadDevice&) = delete;

    // Posts "gamepad discovered" / "gamepad lost" when the flag changes; a
    // slot that is or stays disconnected reads 0 everywhere.
    void SetConnected(bool connected);
    // Keeps the values that fit; new ones are 0.
    void Resize(int32_t buttons, int32_t axes);
    // Current values become the previous ones, then the new ones come in
    // (axes only when given).
    void TakeValues(const float* buttons, const float* axes);

    bool ButtonDown(int32_t index) const;
    bool ButtonPressed(int32_t index) const;
    bool ButtonReleased(int32_t index) const;
    float ButtonValue(int32_t index) const;
    float AxisValue(int32_t index) const;

    // Replaces the slot's mapping; the old one is deleted unless the
    // hardware list owns it. Null detaches.
    void AttachMapping(GamepadMapping* mapping);
    const GamepadMapping* Mapping() const { return m_mapping; }
    void SetDescription(const char* text);  // cut at 512 bytes
    // The option of that name, or null.
    GamepadOption* FindOption(const char* name);

    int32_t number;  // the slot's number in the table
    bool connected = false;
    uintptr_t controller = 0;  // the source's id of the bound controller, 0 none
    int32_t profile = GAMEPAD_PROFILE_NONE;
    int32_t buttonCount, axisCount, hatCount = 0;
    float buttons[kGamepadMaxButtons] = {}, previousButtons[kGamepadMaxButtons] = {};
    float axes[kGamepadMaxAxes] = {}, previousAxes[kGamepadMaxAxes] = {};
    std::string guid;  // never set by the SDL source
    float threshold = 0.5f;
    float deadZone = 0.0f;
    float vibration[2] = {};
    std::string description;
    std::vector<GamepadOption> options;

private:
    float Side(const float* values, int32_t index) const;
    float ButtonOrSide(const float* buttonValues, const float* axisValues, int32_t index) const;
    void ClearValues();
    GamepadMapping* m_mapping = nullptr;
};

// Creates the five slots, disconnected ("Attempting to set gamepadcount to 5").
void Gamepad_InitDevices();
// Destroys every slot; the count becomes 0.
void Gamepad_Release();
int32_t Gamepad_Count();
// The slot, or null outside 0..count-1.
GamepadDevice* Gamepad_Get(int32_t slot);

// Once per frame in the live input read: slot 0 from the arcade pad, slots
// 1-4 from the controller source.
void Gamepad_Update();
// The arcade adapter's reports: kinds 1 up, 4 down, 2 and 8 the other axis,
// 16 ... 2048 buttons 2, 0, 3, 1, 4, 5, 6, 7.
void Gamepad_ArcadePadInput(int32_t kind, bool down);
// "gamepad discovered" again for every connected slot (after a game restart).
void Gamepad_AnnounceConnected();

// A script's button or axis number as the slot's element index, -1 for none.
int32_t GamepadMapping_ButtonIndex(int32_t slot, int32_t number);
int32_t GamepadMapping_AxisIndex(int32_t slot, int32_t number);

// The gamepad built-ins, then the mapping sources (read once a process)
// and the slots.
void Gamepad_RegisterBuiltins();
