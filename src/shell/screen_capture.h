// Screen capture and the names of targets this runner does not serve.
//
// screen_save(file) writes the part of the window where the application
// surface is shown as a PNG in the save area; screen_save_part(file, x, y,
// w, h) writes a rectangle of the window, clipped to it (a rectangle wholly
// outside writes nothing). Both read back what has been drawn to the current
// target so far, force every pixel opaque and write nothing when the read-back
// fails or the name leaves the save area; a target that is not 8-bit RGBA is
// a runtime error. Read-backs over 16,384 pixels a side are refused.
//
// window_handle and window_device do nothing (undefined). The tile, app-bar,
// share, charm and search names of two desktop-store targets write one notice
// line per call to the debug console and give 0.
//
// Registration points: "shell.screen_capture" (graphics group),
// "shell.window_handles" (miscellaneous group) and "shell.other_platforms"
// (platform group). Main thread only.
#pragma once

#include <cstdint>

struct RunnerPlugin;

RunnerPlugin ScreenCapture_RunnerPlugin();

// The clipping of screen_save_part against a window of W x H: a negative x
// (or y) shortens the width (or height) by as much and starts at 0; the rest
// is cut at the window's edge. False when nothing is left.
bool ScreenCapture_ClipToWindow(int32_t* x, int32_t* y, int32_t* w, int32_t* h, int32_t windowW, int32_t windowH);
