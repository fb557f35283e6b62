/*
 * Turns SDL's controllers into GamepadController records and can attach a virtual joystick that
 * takes the same path as a real one. Poll opens the subsystem when needed, lets Refresh bring
 * s_pads in line with what is connected, then has Read fill one record per pad. The list keeps
 * handles and the last start-button state between polls. The virtual pad holds a separate joystick
 * handle for writing; Refresh finds and opens the device like any other. Shutdown releases both,
 * and a later poll can open the subsystem again.
 */
#include "shell/sdl_gamepads.h"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/console.h"
#include "input/gamepad.h"
#include "input/gamepad_source.h"

namespace {

constexpr double kAxisScale = 32767.0;
// D-pad right is button 14 in SDL's numbering, so this gives 15 buttons.
constexpr int kVirtualButtons = SDL_CONTROLLER_BUTTON_DPAD_RIGHT + 1;  // A ... d-pad right
constexpr int kVirtualAxes = SDL_CONTROLLER_AXIS_MAX;
constexpr const char* kVirtualName = "Wrenforge Virtual Pad";

// With a controller, joystick is borrowed from it; without one, the record owns the joystick.
// Close therefore closes just one of the two.
struct OpenPad {
    SDL_JoystickID instance;
    SDL_GameController* controller;  // null: SDL cannot map it
    SDL_Joystick* joystick;
    // The start button as of the last Read, kept to find the moment it goes down.
    bool startDown;
    bool pauseFired;
};
std::vector<OpenPad> s_pads;
// s_failed is never cleared: after one failed start, later polls return at once and the message is
// not repeated.
bool s_open = false, s_failed = false;

struct VirtualPad {
    int deviceInstance = -1;  // SDL's instance id, -1 when not attached
    SDL_Joystick* joystick = nullptr;
} s_virtual;

void Close(OpenPad& pad) {
    if (pad.controller) SDL_GameControllerClose(pad.controller);
    else if (pad.joystick) SDL_JoystickClose(pad.joystick);
}

bool Open() {
    if (s_open) return true;
    if (s_failed) return false;
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
        s_failed = true;
        g_ReleaseConsole->Output("Gamepads are not available: %s\n", SDL_GetError());
        return false;
    }
    // Nobody reads controller events: the poll asks for the state itself.
    SDL_GameControllerEventState(SDL_IGNORE);
    SDL_JoystickEventState(SDL_IGNORE);
    s_open = true;
    // Open may run again after a shutdown, but the exit handler is registered once per process.
    static bool s_atExit = false;
    if (!s_atExit) {
        s_atExit = true;
        atexit(SdlGamepads_Shutdown);
    }
    return true;
}

bool Known(SDL_JoystickID instance) {
    return std::any_of(s_pads.begin(), s_pads.end(), [&](const OpenPad& p) { return p.instance == instance; });
}

// Drops what went away and opens what came, oldest connection first.
void Refresh() {
    // With controller events ignored, this call brings both the input state and the connections up
    // to date.
    SDL_GameControllerUpdate();
    // The index moves on only past a pad that stays; an erase puts the next pad at the same index.
    for (size_t i = 0; i < s_pads.size();) {
        if (SDL_JoystickGetAttached(s_pads[i].joystick)) {
            ++i;
            continue;
        }
        Close(s_pads[i]);
        s_pads.erase(s_pads.begin() + ptrdiff_t(i));
    }
    bool opened = false;
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
        const SDL_JoystickID instance = SDL_JoystickGetDeviceInstanceID(i);
        // A negative id means SDL has no device at that index, for instance because the list
        // changed during the loop.
        if (instance < 0 || Known(instance)) continue;
        OpenPad pad{instance, nullptr, nullptr, false, false};
        if (SDL_IsGameController(i)) {
            pad.controller = SDL_GameControllerOpen(i);
            pad.joystick = pad.controller ? SDL_GameControllerGetJoystick(pad.controller) : nullptr;
        } else {
            pad.joystick = SDL_JoystickOpen(i);
        }
        // A device that did not open is not remembered, so the next poll tries it again.
        if (!pad.joystick) continue;
        s_pads.push_back(pad);
        opened = true;
    }
    // Instance ids grow with every connection.
    std::sort(s_pads.begin(), s_pads.end(), [](const OpenPad& a, const OpenPad& b) { return a.instance < b.instance; });
    // What was just opened shows its present state, not SDL's zeros.
    if (opened) SDL_GameControllerUpdate();
}

// low is 0 for triggers and -1 for sticks. The clamp matters at the negative end: -32768 / 32767
// is about -1.00003 and becomes -1.
float Unit(Sint16 raw, float low) { return std::clamp(float(raw / kAxisScale), low, 1.0f); }

void Read(OpenPad& pad, GamepadController* out) {
    *out = GamepadController{};
    // SDL's ids start at 0; adding 1 keeps every id above zero. SetPlayerIndex must use the same
    // offset.
    out->id = uintptr_t(pad.instance) + 1;
    SDL_GameController* c = pad.controller;
    // A pad without a mapping reports its id and the defaults of the record.
    if (!c) return;  // unrecognised
    out->profile = GAMEPAD_PROFILE_EXTENDED;
    const char* name = SDL_GameControllerName(c);
    out->name = name ? name : "";
    static const struct {
        GamepadElement element;
        SDL_GameControllerButton button;
    } kButtons[] = {
        {GAMEPAD_A, SDL_CONTROLLER_BUTTON_A},
        {GAMEPAD_B, SDL_CONTROLLER_BUTTON_B},
        {GAMEPAD_X, SDL_CONTROLLER_BUTTON_X},
        {GAMEPAD_Y, SDL_CONTROLLER_BUTTON_Y},
        {GAMEPAD_LEFT_SHOULDER, SDL_CONTROLLER_BUTTON_LEFTSHOULDER},
        {GAMEPAD_RIGHT_SHOULDER, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER},
        {GAMEPAD_MENU, SDL_CONTROLLER_BUTTON_START},
        {GAMEPAD_DPAD_UP, SDL_CONTROLLER_BUTTON_DPAD_UP},
        {GAMEPAD_DPAD_DOWN, SDL_CONTROLLER_BUTTON_DPAD_DOWN},
        {GAMEPAD_DPAD_LEFT, SDL_CONTROLLER_BUTTON_DPAD_LEFT},
        {GAMEPAD_DPAD_RIGHT, SDL_CONTROLLER_BUTTON_DPAD_RIGHT},
        {GAMEPAD_LEFT_STICK, SDL_CONTROLLER_BUTTON_LEFTSTICK},
        {GAMEPAD_RIGHT_STICK, SDL_CONTROLLER_BUTTON_RIGHTSTICK},
        {GAMEPAD_OPTIONS, SDL_CONTROLLER_BUTTON_BACK},
    };
    for (const auto& b : kButtons) {
        const bool down = SDL_GameControllerGetButton(c, b.button) != 0;
        out->value[b.element] = down ? 1.0f : 0.0f;
        out->pressed[b.element] = down;
    }
    out->value[GAMEPAD_LEFT_TRIGGER] = Unit(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT), 0);
    out->value[GAMEPAD_RIGHT_TRIGGER] = Unit(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT), 0);
    out->stick[GAMEPAD_LEFT_X] = Unit(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX), -1);
    out->stick[GAMEPAD_LEFT_Y] = Unit(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY), -1);
    out->stick[GAMEPAD_RIGHT_X] = Unit(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTX), -1);
    out->stick[GAMEPAD_RIGHT_Y] = Unit(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTY), -1);
    out->hasOptions = out->hasStickButtons = true;
    const bool start = out->pressed[GAMEPAD_MENU];
    // Fires in the one poll that sees start change from up to down; holding the button does not
    // repeat it.
    out->pauseFired = start && !pad.startDown;
    pad.startDown = start;
}

int32_t Poll(GamepadController* out, int32_t max) {
    if (!Open()) return 0;
    Refresh();
    int32_t n = 0;
    for (OpenPad& pad : s_pads) {
        // Pads beyond max are not read and keep their earlier startDown.
        if (n == max) break;
        Read(pad, &out[n++]);
    }
    return n;
}

void SetPlayerIndex(uintptr_t id, int32_t index) {
    for (const OpenPad& pad : s_pads)
        if (uintptr_t(pad.instance) + 1 == id && pad.controller) SDL_GameControllerSetPlayerIndex(pad.controller, index);
}

// Device indices shift as joysticks come and go while the instance id stays, so the index is
// looked up when needed and not stored.
int DeviceIndexOf(SDL_JoystickID instance) {
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
        if (SDL_JoystickGetDeviceInstanceID(i) == instance) return i;
    return -1;
}

// The virtual pad's mapping line: its buttons and axes in SDL's own order.
std::string VirtualMapping(SDL_JoystickGUID guid) {
    char text[64];
    SDL_JoystickGetGUIDString(guid, text, sizeof text);
    // Without the checksum of the joystick's name (GUID bytes 2 and 3) the
    // line matches this joystick and wins over SDL's own virtual mapping.
    if (strlen(text) >= 8) memcpy(text + 4, "0000", 4);
    std::string line = std::string(text) + "," + kVirtualName + ",";
    // Joystick button b is controller button b, giving "a:b0," up to "dpright:b14,".
    // SdlVirtualPad_SetButton relies on this when it uses SDL's button value as the joystick's
    // index.
    for (int b = 0; b < kVirtualButtons; ++b)
        line += std::string(SDL_GameControllerGetStringForButton(SDL_GameControllerButton(b))) + ":b" +
                std::to_string(b) + ",";
    for (int a = 0; a < kVirtualAxes; ++a) {
        // Sticks use the full axis, as in "leftx:a0,", triggers its upper half, as in
        // "lefttrigger:+a4,".
        const bool trigger = a == SDL_CONTROLLER_AXIS_TRIGGERLEFT || a == SDL_CONTROLLER_AXIS_TRIGGERRIGHT;
        // A trigger at rest reads 0 from the positive half of its axis.
        line += std::string(SDL_GameControllerGetStringForAxis(SDL_GameControllerAxis(a))) + (trigger ? ":+a" : ":a") +
                std::to_string(a) + ",";
    }
    return line;
}

}  // namespace

void SdlGamepads_Install() {
    GamepadSource source;
    source.poll = Poll;
    source.setPlayerIndex = SetPlayerIndex;
    Gamepad_SetSource(source);
}

// Looks only at pads that an earlier poll opened. One whose sensor cannot be enabled or read is
// passed over for the next.
bool SdlGamepads_ReadAccelerometer(float xyz[3]) {
    for (const OpenPad& pad : s_pads) {
        SDL_GameController* c = pad.controller;
        if (!c || !SDL_GameControllerHasSensor(c, SDL_SENSOR_ACCEL)) continue;
        if (!SDL_GameControllerIsSensorEnabled(c, SDL_SENSOR_ACCEL) &&
            SDL_GameControllerSetSensorEnabled(c, SDL_SENSOR_ACCEL, SDL_TRUE) != 0)
            continue;
        if (SDL_GameControllerGetSensorData(c, SDL_SENSOR_ACCEL, xyz, 3) == 0) return true;
    }
    return false;
}

void SdlGamepads_Shutdown() {
    // Goes first, because detaching needs the subsystem still running.
    SdlVirtualPad_Detach();
    for (OpenPad& pad : s_pads) Close(pad);
    s_pads.clear();
    if (s_open) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    s_open = false;
}

bool SdlVirtualPad_Attach(std::string* error) {
    if (s_virtual.joystick) return true;
    if (!Open()) {
        *error = SDL_GetError();
        return false;
    }
    const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, kVirtualAxes, kVirtualButtons, 0);
    if (index < 0) {
        *error = SDL_GetError();
        return false;
    }
    // Added before the device is opened, so that Refresh finds it already mapped to a controller.
    // From here on, each failure detaches the device again.
    if (SDL_GameControllerAddMapping(VirtualMapping(SDL_JoystickGetDeviceGUID(index)).c_str()) < 0) {
        *error = SDL_GetError();
        SDL_JoystickDetachVirtual(index);
        return false;
    }
    s_virtual.joystick = SDL_JoystickOpen(index);
    if (!s_virtual.joystick) {
        *error = SDL_GetError();
        SDL_JoystickDetachVirtual(index);
        return false;
    }
    // The instance id is kept because the index from the attach may no longer be right at detach
    // time.
    s_virtual.deviceInstance = SDL_JoystickInstanceID(s_virtual.joystick);
    return true;
}

void SdlVirtualPad_Detach() {
    if (!s_virtual.joystick) return;
    SDL_JoystickClose(s_virtual.joystick);
    const int index = DeviceIndexOf(s_virtual.deviceInstance);
    if (index >= 0) SDL_JoystickDetachVirtual(index);
    s_virtual = VirtualPad{};
}

bool SdlVirtualPad_IsButton(const char* name) {
    const SDL_GameControllerButton b = SDL_GameControllerGetButtonFromString(name);
    // SDL also has names for buttons beyond d-pad right, which this joystick lacks; they are
    // refused.
    return b != SDL_CONTROLLER_BUTTON_INVALID && b < kVirtualButtons;
}

bool SdlVirtualPad_IsAxis(const char* name) {
    return SDL_GameControllerGetAxisFromString(name) != SDL_CONTROLLER_AXIS_INVALID;
}

bool SdlVirtualPad_SetButton(const char* name, double value) {
    if (!s_virtual.joystick || !SdlVirtualPad_IsButton(name)) return false;
    return SDL_JoystickSetVirtualButton(s_virtual.joystick, SDL_GameControllerGetButtonFromString(name),
                                       value != 0 ? 1 : 0) == 0;
}

bool SdlVirtualPad_SetAxis(const char* name, double value) {
    if (!s_virtual.joystick || !SdlVirtualPad_IsAxis(name)) return false;
    // Clamped before the narrowing cast, which could not hold a larger value: 2.0 gives 32767.
    // Fractions are cut off, so 0.5 becomes 16383 and reads back as about 0.49998.
    const double raw = std::clamp(value * kAxisScale, -32768.0, 32767.0);
    return SDL_JoystickSetVirtualAxis(s_virtual.joystick, SDL_GameControllerGetAxisFromString(name), Sint16(raw)) == 0;
}
