// The names of other platforms and services that games written for them
// call: on this platform each does nothing and gives a fixed number, 0 for
// the notification, achievement, clickable, live-tile, extension, ads and
// sync names, -1 for the console and console-service names. The platform
// registration (shell/platform_builtins.h) enters them in runs at their
// rows of its order.
#pragma once

#include <cstdint>

struct PlatformStub {
    const char* name;
    int32_t argCount;  // -1: any number
};

// All stubs of each kind in registration order; Register* enter the names
// [first, first + count) of a table with the stub of their kind.
const PlatformStub* PlatformStubs_Zero(int32_t* count);
const PlatformStub* PlatformStubs_MinusOne(int32_t* count);
void PlatformStubs_RegisterZero(int32_t first, int32_t count);
void PlatformStubs_RegisterMinusOne(int32_t first, int32_t count);

// The runs of the zero table: notifications and achievements, clickables,
// the login status, live tiles, the real extension stub, ads and sync.
constexpr int32_t kZeroRunNotifications = 0, kZeroRunNotificationsCount = 25;
constexpr int32_t kZeroRunClickables = 25, kZeroRunClickablesCount = 7;
constexpr int32_t kZeroRunLoginStatus = 32, kZeroRunLoginStatusCount = 1;
constexpr int32_t kZeroRunTiles = 33, kZeroRunTilesCount = 17;
constexpr int32_t kZeroRunExtension = 50, kZeroRunExtensionCount = 1;
constexpr int32_t kZeroRunAdsAndSync = 51, kZeroRunAdsAndSyncCount = 2;
// The runs of the -1 table: consoles and their services, then the last of
// two consoles' names with the newest console's, then one handheld's.
constexpr int32_t kMinusOneRunServices = 0, kMinusOneRunServicesCount = 214;
constexpr int32_t kMinusOneRunConsoles = 214, kMinusOneRunConsolesCount = 16;
constexpr int32_t kMinusOneRunHandheld = 230, kMinusOneRunHandheldCount = 157;
