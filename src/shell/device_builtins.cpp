/*
 * Gives scripts the device side of the runner: system information, tilt, orientation, network
 * state, clipboard and the read-only os and browser variables. The builtins are registered in
 * groups, while Device_Install puts the tilt reader, the orientation and variable services and the
 * idle-timer hook in place. Tilt passes from the installed reader through a shared last reading to
 * the scripts. Clipboard calls go to SDL while its video is up and to a string in memory
 * otherwise.
 */
#include "shell/device_builtins.h"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/memory_manager.h"
#include "data/builtin_support.h"
#include "data/ds_tables.h"
#include "graphics/graphics_backend.h"
#include "net/platform_socket.h"
#include "platform/device_info.h"
#include "platform/os_info.h"
#include "platform/platform_paths.h"
#include "platform/platform_settings.h"
#include "runner/game_header.h"
#include "runner/runner_startup.h"
#include "shell/display_window.h"
#include "shell/sdl_gamepads.h"
#include "value/builtin_registry.h"
#include "value/runtime_error.h"
#include "vm/builtin_variables.h"
#include "vm/builtin_variables_services.h"

namespace {

// The tilt is the last reading of the accelerometer (0 before the first);
// the keypad is never reported open.
struct DeviceState {
    float tilt[3] = {0, 0, 0};
    TiltReader readTilt = nullptr;
    bool keypadOpen = false;
};
DeviceState s_device;

// SDL's accelerometers: the machine's own, opened on first use, else the
// first game controller that has one. SDL gives m/s^2 of the force that holds
// the device up (at rest +g away from the earth); the tilt is the
// acceleration in units of gravity, whose sign is the other way.
struct SdlAccelerometer {
    // Set before the first attempt and kept when it fails, so a machine without a sensor is not
    // searched again on every tilt read.
    bool tried = false;
    bool subsystem = false;  // SDL's sensor subsystem is up
    SDL_Sensor* sensor = nullptr;
} s_accelerometer;

// Closes the sensor before the subsystem it belongs to. The subsystem is quit only if its start
// succeeded, because SDL counts starts and quits against each other.
void CloseSdlAccelerometer() {
    if (s_accelerometer.sensor) SDL_SensorClose(s_accelerometer.sensor);
    if (s_accelerometer.subsystem) SDL_QuitSubSystem(SDL_INIT_SENSOR);
    s_accelerometer = SdlAccelerometer{};
}

void OpenSdlAccelerometer() {
    s_accelerometer.tried = true;
    if (SDL_InitSubSystem(SDL_INIT_SENSOR) != 0) return;
    s_accelerometer.subsystem = true;
    // Registered only once the subsystem is up, so a failed start leaves nothing to undo at exit.
    atexit(CloseSdlAccelerometer);
    // A sensor that fails to open leaves the pointer null, and the search goes on to the next
    // accelerometer.
    for (int i = 0; i < SDL_NumSensors() && !s_accelerometer.sensor; ++i)
        if (SDL_SensorGetDeviceType(i) == SDL_SENSOR_ACCEL) s_accelerometer.sensor = SDL_SensorOpen(i);
}

bool ReadSdlTilt(float xyz[3]) {
    if (!s_accelerometer.tried) OpenSdlAccelerometer();
    float data[3];
    bool read = false;
    if (s_accelerometer.sensor) {
        // Fetches a current reading, so the tilt does not depend on events having been pumped
        // since the last call.
        SDL_SensorUpdate();
        read = SDL_SensorGetData(s_accelerometer.sensor, data, 3) == 0;
    }
    // The controllers are asked both when the machine has no sensor and when reading it failed.
    if (!read) read = SdlGamepads_ReadAccelerometer(data);
    if (!read) return false;
    // An axis that reads +9.80665 at rest becomes -1.
    for (int i = 0; i < 3; ++i) xyz[i] = -data[i] / SDL_STANDARD_GRAVITY;
    return true;
}

// The clipboard kept in memory while no window (and so no SDL video) is up.
std::string s_clipboard;

bool SdlVideo() { return SDL_WasInit(SDL_INIT_VIDEO) != 0; }

WF_BUILTIN(F_OsGetInfo) {
    (void)argc, (void)args;
    const int32_t map = OS_GetInfoMap();
    // The id is a copy owned by this function and has to be released with MEM_FREE on both paths.
    char* id = Platform_GetDeviceId();
    // This text stands for a missing id; the map then has no "udid" key at all. A real id is cut
    // to 2047 characters.
    if (strcmp(id, "NOT YET SUPPORTED") != 0) {
        const std::string udid(id, strnlen(id, 2047));
        DsMap_AddString(map, "udid", udid.c_str());
    }
    MEM_FREE(id);
    DsMap_AddReal(map, "is64bit", 1);
    Result_SetReal(result, map);
}
WF_BUILTIN(F_OsGetLanguage) { (void)argc, (void)args; Result_SetText(result, OS_GetLanguage()); }
WF_BUILTIN(F_OsGetRegion) { (void)argc, (void)args; Result_SetText(result, OS_GetRegion()); }
WF_BUILTIN(F_OsGetConfig) {
    (void)argc, (void)args;
    Result_SetText(result, g_GameHeader.gameName ? g_GameHeader.gameName : "");
}
// Serves both permission builtins: whatever permission is named, the answer is 0.
WF_BUILTIN(F_Zero) { (void)argc, (void)args; Result_SetReal(result, 0); }

WF_BUILTIN(F_DisplayGetDpiX) { (void)argc, (void)args; Result_SetReal(result, Display_GetDPIX()); }
WF_BUILTIN(F_DisplayGetDpiY) { (void)argc, (void)args; Result_SetReal(result, Display_GetDPIY()); }

WF_BUILTIN(F_KeypadOpen) { (void)argc, (void)args; Result_SetReal(result, s_device.keypadOpen ? 1 : 0); }
// One body for the three axes. Each call takes a fresh reading of all three and returns its own;
// when there is no reader or the read fails, the previous values stand.
template <int Axis>
WF_BUILTIN(F_DeviceGetTilt) {
    (void)argc, (void)args;
    float xyz[3];
    if (s_device.readTilt && s_device.readTilt(xyz)) std::copy(xyz, xyz + 3, s_device.tilt);
    Result_SetReal(result, s_device.tilt[Axis]);
}

WF_BUILTIN(F_OsIsNetworkConnected) {
    // The argument is optional and only checked for the range 0 to 3. It does not change the
    // answer, which depends on the network status alone.
    const int32_t attempt = argc > 0 ? Arg_ReadInt32(args, 0) : 0;
    if (attempt < 0 || attempt > 3) {
        VM_Error("os_is_network_connected called with unsupported attempt_connection parameter (%d)\n", attempt);
        Result_SetBool(result, false);
        return;
    }
    Result_SetBool(result, Network_GetStatus() == 2);
}
WF_BUILTIN(F_OsPowersaveEnable) { (void)result, (void)argc; Platform_SetIdleTimer(Arg_ReadBool(args, 0)); }
WF_BUILTIN(F_OsLockOrientation) {
    (void)argc;
    if (Arg_ReadInt32(args, 0) > 0) {
        // Only the current orientation; an unknown one (-1) sets none, so all are allowed.
        const int32_t now = Display_GetOrientation();
        // The numbers follow the parameter order: 0 landscape, 1 portrait, 2 landscape flipped, 3
        // portrait flipped. With 1 the call becomes (false, true, false, false).
        Platform_SetAllowedOrientations(now == 0, now == 1, now == 2, now == 3);
    } else {
        // Unlocking goes back to the orientations of the options file, not to those a script chose
        // with os_set_orientation_lock.
        const OptionsFileState& o = g_OptionsFile;
        Platform_SetAllowedOrientations(o.orientLandscape, o.orientPortrait, o.orientLandscapeFlipped,
                                        o.orientPortraitFlipped);
    }
    Result_SetReal(result, 0);
}
WF_BUILTIN(F_OsSetOrientationLock) {
    (void)argc;
    // A script chooses only the two upright orientations here; both flipped ones are switched off.
    const bool landscape = Arg_ReadBool(args, 0), portrait = Arg_ReadBool(args, 1);
    Platform_SetAllowedOrientations(landscape, portrait, false, false);
    Result_SetReal(result, 0);
}

WF_BUILTIN(F_ClipboardHasText) {
    (void)argc, (void)args;
    Result_SetBool(result, SdlVideo() ? SDL_HasClipboardText() == SDL_TRUE : !s_clipboard.empty());
}
WF_BUILTIN(F_ClipboardGetText) {
    (void)argc, (void)args;
    // With an empty string in memory the result is left unset, the same answer as SDL's empty text
    // below.
    if (!SdlVideo()) {
        if (!s_clipboard.empty()) Result_SetText(result, s_clipboard.c_str(), s_clipboard.size());
        return;
    }
    // SDL answers "" when there is no text: the result then stays undefined.
    char* text = SDL_GetClipboardText();
    if (text && *text) Result_SetText(result, text);
    // SDL hands over ownership even of an empty string, so the free stands outside the test.
    SDL_free(text);
}
WF_BUILTIN(F_ClipboardSetText) {
    (void)argc;
    const char* text = Arg_ReadString(args, 0);
    // Text goes to one place only. What was stored in memory before video came up is not seen by
    // the reads that go to SDL afterwards.
    if (SdlVideo()) SDL_SetClipboardText(text);
    else s_clipboard = text;
    Result_SetReal(result, 0);
}

void Register(const BuiltinFunction* rows, size_t count) {
    for (size_t i = 0; i < count; ++i) Function_Register(rows[i].name, rows[i].function, rows[i].argCount);
}
// Takes the row count from the array's type, so adding a row to a table needs no other change.
template <size_t N>
void Register(const BuiltinFunction (&rows)[N]) {
    Register(rows, N);
}

// ---- the built-in variables (read-only numbers) ----

bool Out(RValue* out, double value) {
    // Releases what the slot held before it is overwritten; a counted value in it would otherwise
    // keep its reference.
    RValue_Free(out);
    *out = RValue_MakeReal(value);
    return true;
}
bool GetOsType(ScriptObject*, int32_t, RValue* out) { return Out(out, kOsType); }
bool GetOsDevice(ScriptObject*, int32_t, RValue* out) { return Out(out, Device_OsDevice()); }
bool GetOsVersion(ScriptObject*, int32_t, RValue* out) { return Out(out, OS_GetVersion()); }
bool GetOsBrowser(ScriptObject*, int32_t, RValue* out) { return Out(out, -1); }
bool GetBrowserWidth(ScriptObject*, int32_t, RValue* out) { return Out(out, g_Window.width); }
bool GetBrowserHeight(ScriptObject*, int32_t, RValue* out) { return Out(out, g_Window.height); }

// The options file's orientations; a second start of the runner lays the view out again.
void SetOrientations(bool landscape, bool portrait, bool landscapeFlipped, bool portraitFlipped) {
    Platform_SetAllowedOrientations(landscape, portrait, landscapeFlipped, portraitFlipped);
    if (!g_FirstStart) Platform_RequestLayout();
}
}  // namespace

void DeviceBuiltins_RegisterOs() {
    static const BuiltinFunction rows[] = {
        {"os_get_config", F_OsGetConfig, 0},        {"os_get_info", F_OsGetInfo, 0},
        {"os_get_language", F_OsGetLanguage, 0},    {"os_get_region", F_OsGetRegion, 0},
        {"os_request_permission", F_Zero, 1},       {"os_check_permission", F_Zero, 1},
    };
    Register(rows);
}

void DeviceBuiltins_RegisterDpi() {
    static const BuiltinFunction rows[] = {
        {"display_get_dpi_x", F_DisplayGetDpiX, 0},
        {"display_get_dpi_y", F_DisplayGetDpiY, 0},
    };
    Register(rows);
}

// The same function is also registered as device_is_keypad_open with the tilt group.
void DeviceBuiltins_RegisterKeypad() { Function_Register("Quib_IsKeypadOpen", F_KeypadOpen, 0); }

void DeviceBuiltins_RegisterTilt() {
    static const BuiltinFunction rows[] = {
        {"device_get_tilt_x", F_DeviceGetTilt<0>, 0},
        {"device_get_tilt_y", F_DeviceGetTilt<1>, 0},
        {"device_get_tilt_z", F_DeviceGetTilt<2>, 0},
        {"device_is_keypad_open", F_KeypadOpen, 0},
    };
    Register(rows);
}

void DeviceBuiltins_RegisterSystem() {
    static const BuiltinFunction rows[] = {
        {"os_is_network_connected", F_OsIsNetworkConnected, 0},
        {"os_powersave_enable", F_OsPowersaveEnable, 1},
        {"os_lock_orientation", F_OsLockOrientation, 1},
        {"os_set_orientation_lock", F_OsSetOrientationLock, 2},
    };
    Register(rows);
}

void DeviceBuiltins_RegisterClipboard() {
    static const BuiltinFunction rows[] = {
        {"clipboard_has_text", F_ClipboardHasText, 0},
        {"clipboard_set_text", F_ClipboardSetText, 1},
        {"clipboard_get_text", F_ClipboardGetText, 0},
    };
    Register(rows);
}

void DeviceVariables_Register() {
    // The null in each row is the setter, which makes these variables read-only.
    Variable_BuiltIn_Add("os_type", GetOsType, nullptr);
    Variable_BuiltIn_Add("os_device", GetOsDevice, nullptr);
    Variable_BuiltIn_Add("os_version", GetOsVersion, nullptr);
    Variable_BuiltIn_Add("os_browser", GetOsBrowser, nullptr);
    Variable_BuiltIn_Add("browser_width", GetBrowserWidth, nullptr);
    Variable_BuiltIn_Add("browser_height", GetBrowserHeight, nullptr);
}

// Builds a new map on every call and gives its id, so the caller becomes responsible for
// destroying it.
int32_t OS_GetInfoMap() {
    const OsDescription d = OS_Describe(Platform_SaveArea());
    const char* none = nullptr;
    // The 16 must match the number of triples that follow. Each is a key, a number and a text:
    // text entries carry 0.0 as the number, number entries a null text. The casts and the typed
    // null keep every triple to the same three types. The texts point into d, which has to live
    // until the call is done.
    const int32_t map = DsMap_CreateWithEntries(
        16, "name", 0.0, d.name.c_str(), "systemName", 0.0, d.systemName.c_str(), "systemVersion", 0.0,
        d.systemVersion.c_str(), "model", 0.0, d.model.c_str(), "localisedModel", 0.0, d.localisedModel.c_str(),
        "uiIdiom", double(d.uiIdiom), none, "platform", 0.0, d.platform.c_str(), "hwModel", 0.0, d.hwModel.c_str(),
        "freeDiskSpace", double(d.freeDiskSpace), none, "totalDiskSpace", double(d.totalDiskSpace), none,
        "cpuFrequency", double(d.cpuFrequency), none, "busFrequency", double(d.busFrequency), none, "cpuCount",
        double(d.cpuCount), none, "totalMemory", double(d.totalMemory), none, "userMemory", double(d.userMemory),
        none, "maxSocketBufferSize", double(d.maxSocketBufferSize), none);
    // Taken after the map exists and held while its raw pointer is in use, so that no other thread
    // that takes the lock can remove the map meanwhile.
    DsLockGuard lock;
    GR_D3D_FillDeviceInfo(DsMap_GetByIndex(map));
    return map;
}

// Moves the id from malloc's memory to the memory manager's, so that callers release it with
// MEM_FREE. A missing id becomes an empty string, never null, which lets F_OsGetInfo compare it
// without a test.
char* Platform_GetDeviceId() {
    char* text = Device_GetUniqueIdText();
    char* copy = MemoryManager::StrDup(text ? text : "");
    free(text);
    return copy;
}

void Device_ViewCreated() { Device_SetOsDevice(Device_GetModelTier()); }

// Clears the last reading too, so values from the previous reader do not show through until the
// new one delivers. With a null reader the tilt stays 0.
void Device_SetTiltReader(TiltReader read) {
    s_device.readTilt = read;
    std::fill(s_device.tilt, s_device.tilt + 3, 0.0f);
}

void Device_Install() {
    Device_SetTiltReader(ReadSdlTilt);

    // The current services are read, one or two fields replaced and the whole written back, so
    // entries installed by others survive. The variable services below are handled the same way.
    OptionServices options = Option_GetServices();
    options.setOrientations = SetOrientations;
    options.deviceModelTier = Device_GetModelTier;
    Option_SetServices(options);

    VariableRunnerServices variables = g_VarRunner;
    variables.registerPlatformVariables = DeviceVariables_Register;
    Variables_SetRunnerServices(variables);

    // Power saving off keeps the screen saver away while a window is up.
    Platform_SetIdleTimerHook([](bool enable) {
        // Without video the request is dropped and not remembered here, so it has to be made again
        // once a window is up.
        if (!SdlVideo()) return;
        if (enable) SDL_EnableScreenSaver();
        else SDL_DisableScreenSaver();
    });
}

// Empties only the copy in memory; the system clipboard is left alone.
void Clipboard_Reset() { s_clipboard.clear(); }
