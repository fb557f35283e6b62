// The device and its operating system as games see them: the device class
// (`os_device`) and screen density from a table of known hardware
// identifiers, the packed system version, the user's language and region,
// and the installation's identifier as a C text.
//
// Everything here asks only the local machine: the hardware identifier is
// uname's machine ("x86_64" is in the table as the desktop class 18), the
// system version is uname's release read as major.minor.patch, and the
// language and region come from LC_ALL, LC_MESSAGES or LANG. Tests put
// other identifiers and versions in place through the setters below.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

// One row of the device-model table.
struct DeviceModel {
    const char* identifier;
    int32_t dpi;
    int32_t deviceClass;
};

// The table in its fixed order (91 rows).
const DeviceModel* Device_ModelTable(int32_t* count);

// The hardware identifier (uname's machine unless set); "" for the real one again.
const std::string& Device_Machine();
void Device_SetMachine(const std::string& machine);

// The row of this device's identifier (exact, case-sensitive), or null.
const DeviceModel* Device_FindModel();
// The row's device class; 1 for a device missing from the table.
int32_t Device_GetModelTier();

// The value of `os_device`: 0 until the view is made, then set once to
// Device_GetModelTier.
int32_t Device_OsDevice();
void Device_SetOsDevice(int32_t deviceClass);

// The row's dpi; without a row, 326 when `os_device` is odd and 163 when it
// is even.
float Display_GetDPIX();
float Display_GetDPIY();

// `os_type`: always 3 on this platform.
constexpr int32_t kOsType = 3;

// The system version text (uname's release unless set); "" for the real one again.
const std::string& OS_VersionText();
void OS_SetVersionText(const std::string& text);
// major << 24 | (minor & 0xFFFF) << 12 | (patch & 0xFFF) of a text split at
// "."; each part is read as a number from its leading digits (0 when it has
// none), missing parts are 0. "17.4.1" gives 285,229,057.
double OS_PackVersion(const char* text);
// OS_PackVersion of OS_VersionText.
double OS_GetVersion();

// The language's first two characters and the region, each read once per
// process (the first call) from the first of LC_ALL, LC_MESSAGES and LANG
// that is set and not empty: "de_DE.UTF-8" gives "de" and "DE". None, "C"
// and "POSIX" give "en" and "unknown"; a locale without a region gives "unknown".
const char* OS_GetLanguage();
const char* OS_GetRegion();
// Reads the locale again on the next call (tests).
void OS_ForgetLocale();

// The installation's identifier (platform/device_id.h) as a new text from
// malloc; the caller frees it with free.
char* Device_GetUniqueIdText();
