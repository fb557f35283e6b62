// What the game asks of the platform's window manager: the orientations the
// view may turn to, a fresh layout, the system idle timer (the screen saver
// here) and the status bar. The values are kept here for whoever draws the
// view; the host installs the hook that makes the idle timer real.
// Main thread only.
#pragma once

#include <cstdint>

// Orientation bits of the allowed-orientation mask.
constexpr int32_t kOrientLandscapeRight = 1;  // "landscape flipped"
constexpr int32_t kOrientLandscapeLeft = 2;   // "landscape"
constexpr int32_t kOrientPortrait = 4;
constexpr int32_t kOrientPortraitUpsideDown = 8;
constexpr int32_t kOrientAll = 15;

// mask = landscape 2 | portrait 4 | landscape flipped 1 | portrait flipped 8;
// a mask of 0 becomes 15 (all allowed). Sets the orientation-changed flag.
void Platform_SetAllowedOrientations(bool landscape, bool portrait, bool landscapeFlipped, bool portraitFlipped);
int32_t Platform_AllowedOrientations();
// Asks the view to lay itself out again on its next draw.
void Platform_RequestLayout();
// The two flags, each cleared by reading it (the view's next draw).
bool Platform_TakeOrientationChanged();
bool Platform_TakeLayoutRequested();

// The idle timer runs (the screen may blank) when enabled; the hook makes
// the change on the real display.
void Platform_SetIdleTimer(bool enable);
bool Platform_IdleTimerEnabled();
void Platform_SetIdleTimerHook(void (*hook)(bool enable));

// Bit 0: hidden. There is no status bar on a desktop: the value is only kept.
void Platform_SetStatusBarHidden(int32_t hidden);
bool Platform_StatusBarHidden();

// Back to the start values (all orientations, idle timer on, bar shown, flags clear).
void Platform_ResetSettings();
