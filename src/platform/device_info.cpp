/*
 * Answers questions about the device, the system version and the locale from file-level strings
 * that are filled on demand. Most device answers go through one chain: Device_Machine supplies the
 * identifier, Device_FindModel looks up its row, and the tier and density functions read that row
 * or fall back. An empty machine or version string means "not read yet", so the setters can both
 * replace a value and bring the real one back. The locale has its own flag instead, because its
 * two strings are filled together. Nothing here is locked.
 */
#include "platform/device_info.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "platform/device_id.h"

namespace {
// Identifiers in table order; consecutive rows that share their dpi and
// class are written on one line.
const DeviceModel kModels[] = {
    {"iPhone1,1", 163, 0}, {"iPhone1,2", 163, 0}, {"iPhone2,1", 163, 0},
    {"iPhone3,1", 326, 1}, {"iPhone3,2", 326, 1}, {"iPhone3,3", 326, 1}, {"iPhone4,1", 326, 1},
    {"iPhone5,1", 326, 4}, {"iPhone5,2", 326, 4}, {"iPhone5,3", 326, 4}, {"iPhone5,4", 326, 4},
    {"iPhone6,1", 326, 4}, {"iPhone6,2", 326, 4},
    {"iPhone7,2", 401, 5},
    {"iPhone7,1", 401, 6},
    {"iPhone8,1", 326, 7},
    {"iPhone8,2", 401, 8},
    {"iPhone8,4", 326, 13},
    {"iPhone9,1", 326, 9},
    {"iPhone9,2", 401, 10},
    {"iPhone9,3", 326, 9},
    {"iPhone9,4", 401, 10},
    {"iPhone10,1", 326, 11},
    {"iPhone10,2", 401, 12},
    {"iPhone10,4", 326, 11},
    {"iPhone10,5", 401, 12},
    {"iPhone10,3", 458, 14}, {"iPhone10,6", 458, 14},
    {"iPhone11,2", 458, 15},
    {"iPhone11,6", 458, 17},
    {"iPhone11,8", 326, 16},
    {"iPod1,1", 163, 0}, {"iPod2,1", 163, 0}, {"iPod3,1", 163, 0},
    {"iPod4,1", 326, 1}, {"iPod5,1", 326, 1}, {"iPod7,1", 326, 1},
    {"iPad1,1", 132, 2}, {"iPad2,1", 132, 2}, {"iPad2,2", 132, 2}, {"iPad2,3", 132, 2}, {"iPad2,4", 132, 2},
    {"iPad2,5", 163, 2}, {"iPad2,6", 163, 2}, {"iPad2,7", 163, 2},
    {"iPad3,1", 264, 3}, {"iPad3,2", 264, 3}, {"iPad3,3", 264, 3}, {"iPad3,4", 264, 3}, {"iPad3,5", 264, 3},
    {"iPad3,6", 264, 3}, {"iPad4,1", 264, 3}, {"iPad4,2", 264, 3}, {"iPad4,3", 264, 3},
    {"iPad4,4", 326, 3}, {"iPad4,5", 326, 3}, {"iPad4,6", 326, 3}, {"iPad4,7", 326, 3}, {"iPad4,8", 326, 3},
    {"iPad4,9", 326, 3}, {"iPad5,1", 326, 3}, {"iPad5,2", 326, 3},
    {"iPad5,3", 264, 3}, {"iPad5,4", 264, 3}, {"iPad6,3", 264, 3}, {"iPad6,4", 264, 3}, {"iPad6,7", 264, 3},
    {"iPad6,8", 264, 3}, {"iPad6,11", 264, 3}, {"iPad6,12", 264, 3}, {"iPad7,1", 264, 3}, {"iPad7,2", 264, 3},
    {"iPad7,3", 264, 3}, {"iPad7,4", 264, 3}, {"iPad7,5", 264, 3}, {"iPad7,6", 264, 3}, {"iPad8,1", 264, 3},
    {"iPad8,2", 264, 3}, {"iPad8,3", 264, 3}, {"iPad8,4", 264, 3}, {"iPad8,5", 264, 3}, {"iPad8,6", 264, 3},
    {"iPad8,7", 264, 3}, {"iPad8,8", 264, 3},
    {"AppleTV2,1", 163, 2}, {"AppleTV3,1", 163, 2}, {"AppleTV3,2", 163, 2}, {"AppleTV5,3", 163, 2},
    {"AppleTV6,2", 264, 3},
    {"i386", 163, 18}, {"x86_64", 163, 18},
};

std::string s_machine;
std::string s_versionText;
int32_t s_osDevice = 0;
bool s_localeRead = false;
std::string s_language;
std::string s_region;

std::string UnameMachine() {
    utsname names{};
    return uname(&names) == 0 ? std::string(names.machine) : std::string();
}
std::string UnameRelease() {
    utsname names{};
    return uname(&names) == 0 ? std::string(names.release) : std::string();
}

// A part's leading number: optional blanks and sign, then digits; 0 without any.
int64_t LeadingNumber(const char* text, const char* end) {
    while (text < end && isspace(static_cast<unsigned char>(*text))) ++text;
    // The sign is taken once and applied at the end, so "-5" gives -5, while "--5" stops at the
    // second sign and gives 0.
    bool negative = false;
    if (text < end && (*text == '-' || *text == '+')) negative = *text++ == '-';
    int64_t value = 0;
    // Digits past the limit are still consumed but no longer added, which keeps the 64-bit value
    // from overflowing. "99999999999" stops growing at 9999999999 and is then clamped to
    // 2147483647.
    for (; text < end && isdigit(static_cast<unsigned char>(*text)); ++text)
        if (value < INT32_MAX) value = value * 10 + (*text - '0');
    if (value > INT32_MAX) value = INT32_MAX;
    return negative ? -value : value;
}

void ReadLocale() {
    const char* value = nullptr;
    // The first variable that is not empty decides alone: LC_ALL="C" gives the defaults even when
    // LANG names a real language.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = getenv(name);
        if (v && *v) {
            value = v;
            break;
        }
    }
    // The defaults are stored before the early returns, so a second read after OS_ForgetLocale
    // cannot leave the previous locale's values behind.
    s_language = "en";
    s_region = "unknown";
    if (!value) return;
    const std::string text(value);
    // Cuts the encoding and the modifier, so "C.UTF-8" is recognised as "C" below and
    // "sr_RS@latin" becomes "sr_RS".
    const std::string name = text.substr(0, text.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX") return;
    // Without an underscore, find gives npos and the minimum is 2. "_DE" gives an empty language
    // here, which the last line turns into "en" while the region stays "DE".
    s_language = name.substr(0, std::min<size_t>(2, name.find('_')));
    const size_t underscore = name.find('_');
    if (underscore != std::string::npos && underscore + 1 < name.size()) s_region = name.substr(underscore + 1);
    if (s_language.empty()) s_language = "en";
}
}  // namespace

// Writes through `count` without a check, so it must not be null. The rows are static and need no
// freeing.
const DeviceModel* Device_ModelTable(int32_t* count) {
    *count = static_cast<int32_t>(std::size(kModels));
    return kModels;
}

const std::string& Device_Machine() {
    // When uname fails the string stays empty, so the next call asks again. The reference is to
    // the shared string and shows later changes by Device_SetMachine.
    if (s_machine.empty()) s_machine = UnameMachine();
    return s_machine;
}
void Device_SetMachine(const std::string& machine) { s_machine = machine; }

// Scans the table on each call and keeps no result, so a new identifier from Device_SetMachine
// takes effect at once.
const DeviceModel* Device_FindModel() {
    const std::string& machine = Device_Machine();
    for (const DeviceModel& row : kModels)
        if (machine == row.identifier) return &row;
    return nullptr;
}

int32_t Device_GetModelTier() {
    const DeviceModel* row = Device_FindModel();
    return row ? row->deviceClass : 1;
}

int32_t Device_OsDevice() { return s_osDevice; }
void Device_SetOsDevice(int32_t deviceClass) { s_osDevice = deviceClass; }

float Display_GetDPIX() {
    if (const DeviceModel* row = Device_FindModel()) return static_cast<float>(row->dpi);
    // The fallback depends on the stored class, not on the tier. For an unlisted machine such as
    // "aarch64" it gives 163 while the class is 0, and 326 once the tier 1 has been stored.
    return (s_osDevice & 1) ? 326.0f : 163.0f;
}
float Display_GetDPIY() { return Display_GetDPIX(); }

const std::string& OS_VersionText() {
    if (s_versionText.empty()) s_versionText = UnameRelease();
    return s_versionText;
}
void OS_SetVersionText(const std::string& text) { s_versionText = text; }

double OS_PackVersion(const char* text) {
    int64_t parts[3] = {0, 0, 0};
    const char* p = text ? text : "";
    for (int i = 0; i < 3; ++i) {
        // Each part ends at its dot or at the end of the text, and LeadingNumber drops what
        // follows the digits. "5.15.0-91-generic" yields 5, 15 and 0, packed as 83886080 + 61440 =
        // 83947520. Parts after the third are ignored.
        const char* dot = strchr(p, '.');
        const char* end = dot ? dot : p + strlen(p);
        parts[i] = LeadingNumber(p, end);
        if (!dot) break;
        p = dot + 1;
    }
    const int64_t packed = (parts[0] << 24) | ((parts[1] & 0xFFFF) << 12) | (parts[2] & 0xFFF);
    return static_cast<double>(packed);
}

double OS_GetVersion() { return OS_PackVersion(OS_VersionText().c_str()); }

const char* OS_GetLanguage() {
    if (!s_localeRead) {
        // May reallocate the strings, so pointers handed out earlier must not be used after
        // OS_ForgetLocale and a new read.
        ReadLocale();
        s_localeRead = true;
    }
    return s_language.c_str();
}
const char* OS_GetRegion() {
    // Called only for its side effect of reading the locale, which also fills the region.
    OS_GetLanguage();
    return s_region.c_str();
}
void OS_ForgetLocale() { s_localeRead = false; }

char* Device_GetUniqueIdText() { return strdup(Platform_DeviceId().c_str()); }
