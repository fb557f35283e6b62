/*
 * Holds what the game asks of its window and screen until the platform side picks it up.
 * Orientation changes and layout requests are left as flags that the Take functions read and
 * clear, while the idle timer is passed on at once through a hook when one is set.
 */
#include "platform/platform_settings.h"

namespace {
struct Settings {
    int32_t orientations = kOrientAll;
    bool orientationChanged = false;
    bool layoutRequested = false;
    bool idleTimer = true;
    bool statusBarHidden = false;
};
Settings s_settings;
void (*s_idleHook)(bool) = nullptr;

// Several requests before one call merge into one, and only the first caller sees it.
bool Take(bool& flag) {
    const bool was = flag;
    flag = false;
    return was;
}
}  // namespace

void Platform_SetAllowedOrientations(bool landscape, bool portrait, bool landscapeFlipped, bool portraitFlipped) {
    int32_t mask = (landscape ? kOrientLandscapeLeft : 0) | (portrait ? kOrientPortrait : 0) |
                   (landscapeFlipped ? kOrientLandscapeRight : 0) | (portraitFlipped ? kOrientPortraitUpsideDown : 0);
    // Forbidding all four directions allows all of them, so the mask is never empty.
    s_settings.orientations = mask == 0 ? kOrientAll : mask;
    s_settings.orientationChanged = true;
}
int32_t Platform_AllowedOrientations() { return s_settings.orientations; }
void Platform_RequestLayout() { s_settings.layoutRequested = true; }
bool Platform_TakeOrientationChanged() { return Take(s_settings.orientationChanged); }
bool Platform_TakeLayoutRequested() { return Take(s_settings.layoutRequested); }

void Platform_SetIdleTimer(bool enable) {
    s_settings.idleTimer = enable;
    if (s_idleHook) s_idleHook(enable);
}
bool Platform_IdleTimerEnabled() { return s_settings.idleTimer; }
// Installing a hook does not report the current state; it hears only later changes.
void Platform_SetIdleTimerHook(void (*hook)(bool enable)) { s_idleHook = hook; }

// Only the lowest bit counts: 2 shows the bar, 3 hides it.
void Platform_SetStatusBarHidden(int32_t hidden) { s_settings.statusBarHidden = (hidden & 1) != 0; }
bool Platform_StatusBarHidden() { return s_settings.statusBarHidden; }

// Also drops pending flags. The hook stays installed and is not told.
void Platform_ResetSettings() { s_settings = Settings{}; }
