/*
 * Exposes mouse, keyboard, on-screen keyboard, virtual key and input playback functions to scripts
 * as thin wrappers over the input state. A typical built-in converts its script arguments with the
 * Arg_ readers, calls one function of the input modules and stores the answer in result. Pointer
 * positions start as window coordinates and pass through optional Input_Services hooks to become
 * room, view or GUI coordinates. Static tables tie script names to these functions, and
 * Input_RegisterBuiltins registers the table that belongs to a named registration point.
 */
#include "input/input_builtins.h"

#include <cmath>
#include <cstring>

#include "data/builtin_support.h"
#include "input/gamepad.h"
#include "input/gestures.h"
#include "input/input_recorder.h"
#include "input/input_services.h"
#include "input/input_state.h"
#include "input/onscreen_keyboard.h"
#include "input/virtual_keys.h"
#include "value/builtin_registry.h"
#include "value/runtime_error.h"

namespace {

// Runs the message pump if the services supply one. The clear built-ins call it before they clear,
// so that input the pump brings in is wiped too instead of turning up afterwards.
void Pump() {
    if (auto pump = Input_Services().pumpMessages) pump();
}

// The window position is the fallback: it stays in x and y when there is no mapping hook or the
// hook returns false. The device is not range checked here, so callers do that first.
void MouseRoom(int32_t device, int32_t* x, int32_t* y) {
    *x = IO_GetDeviceWindowX(device);
    *y = IO_GetDeviceWindowY(device);
    if (auto map = Input_Services().windowToRoom) {
        // The hook writes to copies, so one that changes a coordinate and then reports failure
        // cannot leave a half-mapped position behind.
        int32_t rx = *x, ry = *y;
        if (map(*x, *y, &rx, &ry)) {
            *x = rx;
            *y = ry;
        }
    }
}

// ---- keyboard ------------------------------------------------------------------------------

WF_BUILTIN(F_KeyboardGetNumlock) { }
// Leaves result untouched and reads no argument, which lets rows with different argument counts
// share it.
WF_BUILTIN(F_Nothing) { }
// The press goes in as a key event rather than as a direct change of key state. The key is passed
// both signed and unsigned, so -1 arrives as -1 and 4294967295.
WF_BUILTIN(F_KeyboardKeyPress) {
    const int32_t key = Arg_ReadInt32(args, 0);
    IO_QueueKeyEvent(KEY_EVENT_DOWN, key, uint32_t(key));
}
WF_BUILTIN(F_KeyboardKeyRelease) {
    const int32_t key = Arg_ReadInt32(args, 0);
    IO_QueueKeyEvent(KEY_EVENT_UP, key, uint32_t(key));
}
WF_BUILTIN(F_KeyboardSetMap) {
    const int32_t key = Arg_ReadInt32(args, 0);
    IO_SetKeyMap(key, uint32_t(Arg_ReadInt32(args, 1)));
}
WF_BUILTIN(F_KeyboardGetMap) { Result_SetReal(result, IO_GetKeyMap(Arg_ReadInt32(args, 0))); }
WF_BUILTIN(F_KeyboardUnsetMap) { IO_ResetKeyMap(); }

// The flag is a template parameter, so one body serves the down, pressed and released names. The
// answer is the real 1 or 0, not a bool.
template <InputFlag Flag>
WF_BUILTIN(F_KeyboardCheck) {
    Result_SetReal(result, IO_CheckKey(Arg_ReadInt32(args, 0), Flag) ? 1 : 0);
}
template <InputFlag Flag>
WF_BUILTIN(F_MouseCheckButton) {
    Result_SetReal(result, IO_CheckButton(Arg_ReadInt32(args, 0), 0, Flag) ? 1 : 0);
}
// Scripts give the device first and the button second, while IO_CheckButton takes them the other
// way round.
template <InputFlag Flag>
WF_BUILTIN(F_DeviceMouseCheckButton) {
    const int32_t device = Arg_ReadInt32(args, 0);
    Result_SetReal(result, IO_CheckButton(Arg_ReadInt32(args, 1), device, Flag) ? 1 : 0);
}
WF_BUILTIN(F_MouseWheelUp) { Result_SetReal(result, IO_WheelUp(0) ? 1 : 0); }
WF_BUILTIN(F_MouseWheelDown) { Result_SetReal(result, IO_WheelDown(0) ? 1 : 0); }

WF_BUILTIN(F_KeyboardVirtualShow) {
    const int32_t type = Arg_ReadInt32(args, 0), returnKey = Arg_ReadInt32(args, 1),
                  capitalisation = Arg_ReadInt32(args, 2);
    const bool predictive = Arg_ReadBool(args, 3);
    // The working text and its length go along with the options, so the keyboard is handed the
    // text as it stands at the call.
    OSK_Show(type, returnKey, capitalisation, predictive, g_InputState.working, g_InputState.workingLength);
}
WF_BUILTIN(F_KeyboardVirtualHide) { OSK_Hide(); }
WF_BUILTIN(F_KeyboardVirtualStatus) { Result_SetBool(result, OSK_IsShown()); }
WF_BUILTIN(F_KeyboardVirtualHeight) { Result_SetReal(result, OSK_Height()); }

WF_BUILTIN(F_KeyboardClear) {
    const int32_t key = Arg_ReadInt32(args, 0);
    Pump();
    IO_ClearKey(key);
}
WF_BUILTIN(F_MouseClear) {
    const int32_t button = Arg_ReadInt32(args, 0);
    Pump();
    // -1 stands for every button and clears 1 to kInputButtons inclusive, as buttons count from 1.
    // Other values go on unchanged, and only device 0 is affected.
    if (button == -1) {
        for (int32_t b = 1; b <= kInputButtons; ++b) IO_ClearButton(b, 0);
    } else {
        IO_ClearButton(button, 0);
    }
}
WF_BUILTIN(F_IoClear) {
    Pump();
    IO_Clear();
}
// A call without arguments keeps the current setting; the count is tested before args is touched.
WF_BUILTIN(F_DeviceMouseDbclickEnable) {
    if (argc >= 1) IO_SetDoubleClickEnabled(Arg_ReadBool(args, 0));
}

// ---- window and device pointers ----------------------------------------------------------

WF_BUILTIN(F_WindowMouseGetX) { Result_SetReal(result, IO_GetDeviceWindowX(0)); }
WF_BUILTIN(F_WindowMouseGetY) { Result_SetReal(result, IO_GetDeviceWindowY(0)); }
// The values are dropped, but unlike F_Nothing the arguments still go through the readers, with
// whatever conversion or error handling those do.
WF_BUILTIN(F_ReadsTwoInts) {
    Arg_ReadInt32(args, 0);
    Arg_ReadInt32(args, 1);
}
WF_BUILTIN(F_ReadsBool) { Arg_ReadBool(args, 0); }
WF_BUILTIN(F_False) { Result_SetBool(result, false); }
WF_BUILTIN(F_Zero) { Result_SetReal(result, 0); }

// Y selects the coordinate returned. Without a slot hook the slot has no effect and the window
// position is the answer.
template <bool Y>
WF_BUILTIN(F_WindowViewMouseGet) {
    const int32_t slot = Arg_ReadInt32(args, 0);
    int32_t x = IO_GetDeviceWindowX(0), y = IO_GetDeviceWindowY(0);
    if (auto map = Input_Services().windowToRoomSlot) map(slot, x, y, &x, &y);
    Result_SetReal(result, Y ? y : x);
}
WF_BUILTIN(F_WindowViewsMouseGetX) { Result_SetReal(result, IO_GetMouseRoomX(0)); }
WF_BUILTIN(F_WindowViewsMouseGetY) { Result_SetReal(result, IO_GetMouseRoomY(0)); }
WF_BUILTIN(F_DeviceMouseX) { Result_SetReal(result, IO_GetMouseRoomX(Arg_ReadInt32(args, 0))); }
WF_BUILTIN(F_DeviceMouseY) { Result_SetReal(result, IO_GetMouseRoomY(Arg_ReadInt32(args, 0))); }
WF_BUILTIN(F_DeviceMouseRawX) { Result_SetReal(result, IO_GetDeviceWindowX(Arg_ReadInt32(args, 0))); }
WF_BUILTIN(F_DeviceMouseRawY) { Result_SetReal(result, IO_GetDeviceWindowY(Arg_ReadInt32(args, 0))); }
template <bool Y>
WF_BUILTIN(F_DeviceMouseToGui) {
    const int32_t device = Arg_ReadInt32(args, 0);
    // Leaving early keeps result unset, whereas device_mouse_x and device_mouse_y give 0 for such
    // a device.
    if (device < 0 || device >= kInputDevices) return;  // undefined
    float x = float(IO_GetDeviceWindowX(device)), y = float(IO_GetDeviceWindowY(device));
    float gx = x, gy = y;
    if (auto map = Input_Services().windowToGui) map(x, y, &gx, &gy);
    // Rounds towards negative infinity, so -0.5 becomes -1 where a cast to int would give 0.
    Result_SetReal(result, std::floor(Y ? gy : gx));
}

// ---- virtual keys ------------------------------------------------------------------------------

WF_BUILTIN(F_VirtualKeyAdd) {
    const int32_t x = Arg_ReadInt32(args, 0), y = Arg_ReadInt32(args, 1), w = Arg_ReadInt32(args, 2),
                  h = Arg_ReadInt32(args, 3), key = Arg_ReadInt32(args, 4);
    Result_SetReal(result, IO_AddVirtualKey(x, y, w, h, key));
}
// Script handles are slot numbers plus one: handle 1 is slot 0, and 0 is never valid. A handle out
// of range and a slot for which VirtualKeys_Get gives null raise the same error. Null is still
// returned after it, so callers must test the pointer.
VirtualKey* HandleKey(RValue* args) {
    const int32_t handle = Arg_ReadInt32(args, 0);
    VirtualKey* key = handle >= 1 && handle <= kVirtualKeyCount ? VirtualKeys_Get(handle - 1) : nullptr;
    if (!key) VM_Error("Illegal virtual key handle");
    return key;
}
WF_BUILTIN(F_VirtualKeyDelete) {
    if (VirtualKey* key = HandleKey(args)) IO_DeleteVirtualKey(key->index);
}
// Show sets the bit of value 2 and hide clears it; the other flag bits keep their state.
WF_BUILTIN(F_VirtualKeyShow) {
    if (VirtualKey* key = HandleKey(args)) key->flags |= 2;
}
WF_BUILTIN(F_VirtualKeyHide) {
    if (VirtualKey* key = HandleKey(args)) key->flags &= uint16_t(~2u);
}

// ---- the input recorder ---------------------------------------------------------------------

WF_BUILTIN(F_VmcRecordInputPlayback) { Recorder_StartRecording(Arg_ReadInt32(args, 0)); }
WF_BUILTIN(F_VmcSaveInputPlayback) { Recorder_SaveRecording(Arg_ReadString(args, 0)); }
// Playback starts only when the load reports success, so a failed load does not start it.
WF_BUILTIN(F_VmcInputPlayback) {
    if (Recorder_LoadPlayback(Arg_ReadString(args, 0))) Recorder_StartPlayback();
}

// One row of a registration table: the script name, its function and the argument count passed to
// Function_Register.
struct Entry {
    const char* name;
    BuiltinFn fn;
    int32_t args;
};

const Entry kWindowMouse[] = {
    {"window_mouse_get_x", F_WindowMouseGetX, 0},
    {"window_mouse_get_y", F_WindowMouseGetY, 0},
    {"window_mouse_set", F_ReadsTwoInts, 2},
    {"window_mouse_set_locked", F_ReadsBool, 1},
    {"window_mouse_get_locked", F_False, 0},
    {"window_mouse_get_delta_x", F_Zero, 0},
    {"window_mouse_get_delta_y", F_Zero, 0},
    {"window_view_mouse_get_x", F_WindowViewMouseGet<false>, 1},
    {"window_view_mouse_get_y", F_WindowViewMouseGet<true>, 1},
    {"window_view_mouse_set", F_Nothing, 3},
    {"window_views_mouse_get_x", F_WindowViewsMouseGetX, 0},
    {"window_views_mouse_get_y", F_WindowViewsMouseGetY, 0},
    {"window_views_mouse_set", F_Nothing, 2},
};

// keyboard_check and keyboard_check_direct share one instantiation and so give the same answer.
const Entry kKeyboard[] = {
    {"keyboard_get_numlock", F_KeyboardGetNumlock, 0},
    {"keyboard_set_numlock", F_Nothing, 1},
    {"keyboard_key_press", F_KeyboardKeyPress, 1},
    {"keyboard_key_release", F_KeyboardKeyRelease, 1},
    {"keyboard_set_map", F_KeyboardSetMap, 2},
    {"keyboard_get_map", F_KeyboardGetMap, 1},
    {"keyboard_unset_map", F_KeyboardUnsetMap, 0},
    {"keyboard_check", F_KeyboardCheck<INPUT_DOWN>, 1},
    {"keyboard_check_pressed", F_KeyboardCheck<INPUT_PRESSED>, 1},
    {"keyboard_check_released", F_KeyboardCheck<INPUT_RELEASED>, 1},
    {"keyboard_check_direct", F_KeyboardCheck<INPUT_DOWN>, 1},
    {"mouse_check_button", F_MouseCheckButton<INPUT_DOWN>, 1},
    {"mouse_check_button_pressed", F_MouseCheckButton<INPUT_PRESSED>, 1},
    {"mouse_check_button_released", F_MouseCheckButton<INPUT_RELEASED>, 1},
    {"mouse_wheel_up", F_MouseWheelUp, 0},
    {"mouse_wheel_down", F_MouseWheelDown, 0},
    {"keyboard_virtual_show", F_KeyboardVirtualShow, 4},
    {"keyboard_virtual_hide", F_KeyboardVirtualHide, 0},
    {"keyboard_virtual_status", F_KeyboardVirtualStatus, 0},
    {"keyboard_virtual_height", F_KeyboardVirtualHeight, 0},
    {"keyboard_clear", F_KeyboardClear, 1},
    {"mouse_clear", F_MouseClear, 1},
    {"io_clear", F_IoClear, 0},
    {"device_mouse_dbclick_enable", F_DeviceMouseDbclickEnable, 0},
    {"browser_input_capture", F_Nothing, 1},
};

// The platform group's rows: virtual keys, device mouse, input playback.
const Entry kVirtualKeys[] = {
    {"virtual_key_add", F_VirtualKeyAdd, 5},
    {"virtual_key_delete", F_VirtualKeyDelete, 1},
    {"virtual_key_show", F_VirtualKeyShow, 1},
    {"virtual_key_hide", F_VirtualKeyHide, 1},
};
const Entry kDeviceMouse[] = {
    {"device_mouse_check_button", F_DeviceMouseCheckButton<INPUT_DOWN>, 2},
    {"device_mouse_check_button_pressed", F_DeviceMouseCheckButton<INPUT_PRESSED>, 2},
    {"device_mouse_check_button_released", F_DeviceMouseCheckButton<INPUT_RELEASED>, 2},
    {"device_mouse_x", F_DeviceMouseX, 1},
    {"device_mouse_y", F_DeviceMouseY, 1},
    {"device_mouse_raw_x", F_DeviceMouseRawX, 1},
    {"device_mouse_raw_y", F_DeviceMouseRawY, 1},
    {"device_mouse_x_to_gui", F_DeviceMouseToGui<false>, 1},
    {"device_mouse_y_to_gui", F_DeviceMouseToGui<true>, 1},
};
const Entry kInputPlayback[] = {
    {"vmc_record_input_playback", F_VmcRecordInputPlayback, 1},
    {"vmc_save_input_playback", F_VmcSaveInputPlayback, 1},
    {"vmc_input_playback", F_VmcInputPlayback, 1},
};

// N is deduced from the array, so a new row is registered without a count to update. Rows are
// registered in table order.
template <size_t N>
void RegisterAll(const Entry (&entries)[N]) {
    for (const Entry& e : entries) Function_Register(e.name, e.fn, e.args);
}

}  // namespace

// Out-of-range devices give 0, which a caller cannot tell from a real position of 0. Both
// coordinates are mapped even though one is returned, because the hook converts them as a pair.
int32_t IO_GetMouseRoomX(int32_t device) {
    if (device < 0 || device >= kInputDevices) return 0;
    int32_t x = 0, y = 0;
    MouseRoom(device, &x, &y);
    return x;
}
int32_t IO_GetMouseRoomY(int32_t device) {
    if (device < 0 || device >= kInputDevices) return 0;
    int32_t x = 0, y = 0;
    MouseRoom(device, &x, &y);
    return y;
}

// The point must not be null, since strcmp reads it. A name that matches no branch registers
// nothing and reports nothing.
void Input_RegisterBuiltins(const char* point) {
    if (strcmp(point, "input.window_mouse") == 0) RegisterAll(kWindowMouse);
    else if (strcmp(point, "input.keyboard") == 0) {
        RegisterAll(kKeyboard);
        Gesture_RegisterFunctions();  // the gesture settings follow the interaction names
    }
    else if (strcmp(point, "input.virtual_keys") == 0) RegisterAll(kVirtualKeys);
    else if (strcmp(point, "input.device_mouse") == 0) RegisterAll(kDeviceMouse);
    else if (strcmp(point, "input.vmc") == 0) RegisterAll(kInputPlayback);
    else if (strcmp(point, "input.gamepad") == 0) Gamepad_RegisterBuiltins();
}
