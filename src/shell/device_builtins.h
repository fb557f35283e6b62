// What scripts learn about the device and its system, and the few device
// services they drive: the built-in variables os_type, os_device,
// os_version, os_browser, browser_width and browser_height; the OS
// information map, language, region and configuration; the network state,
// power saving and orientation locks; tilt (the last accelerometer reading,
// 0 while none has come) and keypad (never open); the
// screen density; and the clipboard (SDL's while a window is open, else one
// kept in memory). The model table and the system queries are the
// platform's (platform/device_info.h, platform/os_info.h).
//
// The built-ins are entered by the platform registration
// (shell/platform_builtins.h) at their rows through the registrars below.
// Main thread only.
#pragma once

#include <cstdint>

// Rows of the platform registration, each in its order.
void DeviceBuiltins_RegisterOs();             // os_get_config ... os_check_permission
void DeviceBuiltins_RegisterDpi();            // display_get_dpi_x, display_get_dpi_y
void DeviceBuiltins_RegisterKeypad();         // Quib_IsKeypadOpen
void DeviceBuiltins_RegisterTilt();           // device_get_tilt_x ... device_is_keypad_open
void DeviceBuiltins_RegisterSystem();         // os_is_network_connected ... os_set_orientation_lock
void DeviceBuiltins_RegisterClipboard();      // the miscellaneous module's clipboard names

// The platform's built-in variables, after the engine's own.
void DeviceVariables_Register();

// A new ds_map of the machine's description (16 entries) and, when the
// graphics device is up, its GL entries; gives the map's index.
int32_t OS_GetInfoMap();

// A new copy of the installation's identifier from the memory manager; the
// caller frees it with MEM_FREE.
char* Platform_GetDeviceId();

// Where device_get_tilt_* read the acceleration, in units of gravity (x to
// the screen's right, y to its top, z out of it towards the viewer; at rest
// face up z reads -1): true when a sensor answered into xyz, else the last
// reading stays. Device_Install sets SDL's (the machine's accelerometer,
// else a game controller's); tests set their own. Setting one zeroes the tilt.
using TiltReader = bool (*)(float xyz[3]);
void Device_SetTiltReader(TiltReader read);

// The view exists: os_device takes the device class.
void Device_ViewCreated();

// Hooks the device code into the runner, the input layer and the variable
// registry (options' orientations and device tier, the input's screen
// density, the platform variables); run by Shell_InstallSubsystems.
void Device_Install();

// The clipboard's in-memory text is dropped (tests).
void Clipboard_Reset();
