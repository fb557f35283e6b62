// The gamepad built-ins of the "Gamepad.." group (gamepad.h). A pad number
// is valid from 0 to the slot count - 1; with any other the reads give 0
// (or their text) and the writes do nothing.
#include <algorithm>
#include <string>

#include "core/console.h"
#include "data/builtin_support.h"
#include "input/gamepad.h"
#include "input/gamepad_mapping.h"
#include "value/builtin_registry.h"
#include "value/runtime_error.h"

namespace {

// Turns argument 0 into the slot it names. The result is null for an invalid pad number, so
// callers test it before touching the slot.
GamepadDevice* Pad(RValue* args) { return Gamepad_Get(Arg_ReadInt32(args, 0)); }

WF_BUILTIN(F_GamepadIsSupported) { Result_SetReal(result, 1); }
WF_BUILTIN(F_GamepadGetDeviceCount) { Result_SetReal(result, Gamepad_Count()); }
WF_BUILTIN(F_GamepadIsConnected) {
    const GamepadDevice* pad = Pad(args);
    // A valid slot with no controller in it also gives 0, so this alone doesn't tell an empty slot
    // from a bad number.
    Result_SetReal(result, pad && pad->connected ? 1 : 0);
}
WF_BUILTIN(F_GamepadGetDescription) {
    const GamepadDevice* pad = Pad(args);
    Result_SetText(result, pad ? pad->description.c_str() : "");
}
// A setting of the slot; 0 for an invalid pad.
template <float GamepadDevice::*Setting>
WF_BUILTIN(F_GamepadGetSetting) {
    // The member pointer is a template argument, so each instantiation keeps the plain built-in
    // signature and can sit in kGamepad. The connected flag isn't tested here: the setting of an
    // empty slot reads back too.
    const GamepadDevice* pad = Pad(args);
    Result_SetReal(result, pad ? pad->*Setting : 0);
}
// A count of a connected slot, else 0.
template <int32_t GamepadDevice::*Count>
WF_BUILTIN(F_GamepadCount) {
    const GamepadDevice* pad = Pad(args);
    // Unlike the settings, a count needs a connected controller. Whatever number the slot still
    // holds is hidden while it is empty.
    Result_SetReal(result, pad && pad->connected ? pad->*Count : 0);
}
// The threshold and the dead zone take 0..1; anything else is an error
// that leaves the old value.
void SetUnitSetting(RValue* args, float GamepadDevice::*setting, const char* outside) {
    GamepadDevice* pad = Pad(args);
    const float value = Arg_ReadFloat(args, 1);
    // Written as a negated range so that NaN, which fails both comparisons, is refused as well.
    // The check comes before the slot test, so a value such as 1.5 raises the error even for an
    // invalid pad.
    if (!(value >= 0 && value <= 1)) {
        VM_Error("%s", outside);
        return;
    }
    if (pad) pad->*setting = value;
}
WF_BUILTIN(F_GamepadSetButtonThreshold) {
    SetUnitSetting(args, &GamepadDevice::threshold, "Button threshold is outside the accepted range");
}
WF_BUILTIN(F_GamepadSetAxisDeadzone) {
    SetUnitSetting(args, &GamepadDevice::deadZone, "Axis dead zone is outside the accepted range");
}

// Selects the one read an instantiation of F_GamepadButton makes, which lets four table entries
// share one body.
enum ButtonRead { BUTTON_DOWN, BUTTON_PRESSED, BUTTON_RELEASED, BUTTON_VALUE };
template <ButtonRead Read>
WF_BUILTIN(F_GamepadButton) {
    // The slot number is kept apart from the pad pointer because the mapping lookup below needs
    // the number itself.
    const int32_t slot = Arg_ReadInt32(args, 0);
    const int32_t number = Arg_ReadInt32(args, 1);
    const GamepadDevice* pad = Gamepad_Get(slot);
    if (!pad) {
        Result_SetReal(result, 0);
        return;
    }
    // The script's button number is turned into an index of this slot first. The reads below take
    // that index, not the script's number.
    const int32_t index = GamepadMapping_ButtonIndex(slot, number);
    // Read is fixed at compile time, so each instantiation takes one case. The first three give 0
    // or 1, while BUTTON_VALUE passes the slot's value through unchanged.
    switch (Read) {
    case BUTTON_DOWN: Result_SetReal(result, pad->ButtonDown(index) ? 1 : 0); break;
    case BUTTON_PRESSED: Result_SetReal(result, pad->ButtonPressed(index) ? 1 : 0); break;
    case BUTTON_RELEASED: Result_SetReal(result, pad->ButtonReleased(index) ? 1 : 0); break;
    case BUTTON_VALUE: Result_SetReal(result, pad->ButtonValue(index)); break;
    }
}
WF_BUILTIN(F_GamepadAxisValue) {
    const int32_t slot = Arg_ReadInt32(args, 0);
    const int32_t number = Arg_ReadInt32(args, 1);
    const GamepadDevice* pad = Gamepad_Get(slot);
    // The axis lookup runs only with a pad, in the same order as for buttons: number to index,
    // then index to value.
    Result_SetReal(result, pad ? pad->AxisValue(GamepadMapping_AxisIndex(slot, number)) : 0);
}
WF_BUILTIN(F_GamepadHatValue) {
    // No source reports hats: every slot has none.
    Pad(args);
    // Both arguments are read although neither affects the result, so the argument reader still
    // sees them.
    Arg_ReadInt32(args, 1);
    Result_SetReal(result, 0);
}
WF_BUILTIN(F_GamepadRemoveMapping) {
    // A null record attaches no mapping to the slot. The hardware list isn't touched.
    if (GamepadDevice* pad = Pad(args)) pad->AttachMapping(nullptr);
}
WF_BUILTIN(F_GamepadTestMapping) {
    GamepadDevice* pad = Pad(args);
    const char* text = Arg_ReadString(args, 1);
    if (!pad) return;
    // Parsing waits until the pad is known, because the new record has no holder but the slot it
    // is attached to. Text with fewer than two commas gives null and leaves the slot's present
    // mapping in place.
    if (GamepadMapping* mapping = Gamepad_ParseMapping(text)) pad->AttachMapping(mapping);
}
WF_BUILTIN(F_GamepadGetMapping) {
    const GamepadDevice* pad = Pad(args);
    // The pad is tested first, since the later branches go through it. Both failures are told to
    // the script as text, not as an error.
    if (!pad) Result_SetText(result, "device index out of range");
    else if (!pad->Mapping()) Result_SetText(result, "no mapping");
    else Result_SetText(result, Gamepad_WriteMapping(*pad->Mapping()).c_str());
}
WF_BUILTIN(F_GamepadGetGuid) {
    const GamepadDevice* pad = Pad(args);
    // Three outcomes in order: no such slot, a slot with an empty GUID, and the GUID itself.
    Result_SetText(result, !pad ? "device index out of range" : pad->guid.empty() ? "none" : pad->guid.c_str());
}
WF_BUILTIN(F_GamepadSetVibration) {
    GamepadDevice* pad = Pad(args);
    const float left = Arg_ReadFloat(args, 1), right = Arg_ReadFloat(args, 2);
    if (!pad) return;
    // Stored only: no source produces vibration.
    pad->vibration[0] = std::clamp(left, 0.0f, 1.0f);
    // Each motor value is clamped on its own, so 1.5 is stored as 1 and -0.2 as 0.
    pad->vibration[1] = std::clamp(right, 0.0f, 1.0f);
}
WF_BUILTIN(F_GamepadAddHardwareMappingFromString) {
    // The true or false of the parse is dropped, so a script learns of a bad line only from the
    // release console.
    Gamepad_AddHardwareMapping(Arg_ReadString(args, 0));
}
WF_BUILTIN(F_GamepadAddHardwareMappingFromFile) {
    Result_SetReal(result, Gamepad_AddMappingsFromFile(Arg_ReadString(args, 0)));
}
WF_BUILTIN(F_GamepadGetHardwareMappings) {
    Result_SetText(result, Gamepad_WriteHardwareMappings().c_str());
}
WF_BUILTIN(F_GamepadSetColour) {
    // The arguments are read and nothing else happens. No slot is looked up, and result isn't
    // written.
    Arg_ReadInt32(args, 0);
    Arg_ReadInt32(args, 1);
}
WF_BUILTIN(F_GamepadSetOption) {
    const int32_t slot = Arg_ReadInt32(args, 0);
    const char* name = Arg_ReadString(args, 1);
    GamepadDevice* pad = Gamepad_Get(slot);
    GamepadOption* option = pad ? pad->FindOption(name) : nullptr;
    // The third argument is assigned as a whole RValue, so the option takes a value of whichever
    // type the script passed. A null name is printed as an empty string, because %s needs a real
    // pointer.
    if (option) RValue_Assign(&option->value, &args[2]);
    else g_ReleaseConsole->Output("Failed to set option '%s' for gamepad %d.\n", name ? name : "", slot);
    Result_SetBool(result, option != nullptr);
}
WF_BUILTIN(F_GamepadGetOption) {
    const int32_t slot = Arg_ReadInt32(args, 0);
    const char* name = Arg_ReadString(args, 1);
    GamepadDevice* pad = Gamepad_Get(slot);
    GamepadOption* option = pad ? pad->FindOption(name) : nullptr;
    // The option's value is assigned to the result with its type. A failed lookup gives undefined,
    // which a script can tell from a stored 0.
    if (option) {
        RValue_Assign(result, &option->value);
    } else {
        g_ReleaseConsole->Output("Could not get option '%s' for gamepad %d.\n", name ? name : "", slot);
        *result = RValue_MakeUndefined();
    }
}

// One row of the registration table: the script name, its handler and the argument count passed to
// Function_Register.
struct Entry {
    const char* name;
    BuiltinFn fn;
    int32_t args;
};
// The count in each row must cover the highest args index its handler reads: gamepad_set_option
// reads args[2], so it registers 3. The two spellings of colour share one handler.
const Entry kGamepad[] = {
    {"gamepad_is_supported", F_GamepadIsSupported, 0},
    {"gamepad_get_device_count", F_GamepadGetDeviceCount, 0},
    {"gamepad_is_connected", F_GamepadIsConnected, 1},
    {"gamepad_get_description", F_GamepadGetDescription, 1},
    {"gamepad_get_button_threshold", F_GamepadGetSetting<&GamepadDevice::threshold>, 1},
    {"gamepad_set_button_threshold", F_GamepadSetButtonThreshold, 2},
    {"gamepad_get_axis_deadzone", F_GamepadGetSetting<&GamepadDevice::deadZone>, 1},
    {"gamepad_set_axis_deadzone", F_GamepadSetAxisDeadzone, 2},
    {"gamepad_button_count", F_GamepadCount<&GamepadDevice::buttonCount>, 1},
    {"gamepad_button_check", F_GamepadButton<BUTTON_DOWN>, 2},
    {"gamepad_button_check_pressed", F_GamepadButton<BUTTON_PRESSED>, 2},
    {"gamepad_button_check_released", F_GamepadButton<BUTTON_RELEASED>, 2},
    {"gamepad_button_value", F_GamepadButton<BUTTON_VALUE>, 2},
    {"gamepad_axis_count", F_GamepadCount<&GamepadDevice::axisCount>, 1},
    {"gamepad_axis_value", F_GamepadAxisValue, 2},
    {"gamepad_hat_value", F_GamepadHatValue, 2},
    {"gamepad_hat_count", F_GamepadCount<&GamepadDevice::hatCount>, 1},
    {"gamepad_remove_mapping", F_GamepadRemoveMapping, 1},
    {"gamepad_test_mapping", F_GamepadTestMapping, 2},
    {"gamepad_get_mapping", F_GamepadGetMapping, 1},
    {"gamepad_get_guid", F_GamepadGetGuid, 1},
    {"gamepad_set_vibration", F_GamepadSetVibration, 3},
    {"gamepad_add_hardware_mapping_from_string", F_GamepadAddHardwareMappingFromString, 1},
    {"gamepad_add_hardware_mapping_from_file", F_GamepadAddHardwareMappingFromFile, 1},
    {"gamepad_get_hardware_mappings", F_GamepadGetHardwareMappings, 0},
    {"gamepad_set_color", F_GamepadSetColour, 2},
    {"gamepad_set_colour", F_GamepadSetColour, 2},
    {"gamepad_set_option", F_GamepadSetOption, 3},
    {"gamepad_get_option", F_GamepadGetOption, 2},
};

}  // namespace

void Gamepad_RegisterBuiltins() {
    for (const Entry& e : kGamepad) Function_Register(e.name, e.fn, e.args);
    // The hardware list lives for the process: a later start of the runner
    // keeps it rather than reading the sources again.
    static bool s_sourcesRead = false;
    // Link adds records without looking for duplicates, so a second read would put each line of
    // the sources in the list twice.
    if (!s_sourcesRead) {
        s_sourcesRead = true;
        Gamepad_ReadMappingSources();
    }
    // Runs at each registration, outside the guard above, and after the mapping sources have been
    // read.
    Gamepad_InitDevices();
}
