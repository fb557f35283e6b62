// The display and the window as the game sees them on this platform: the
// window is the drawable the game renders into (the SDL window's drawable, or
// the headless screen) and the display is that same size. The state here is
// what the display and window built-ins read and write; most of it is only
// stored, so that games written for desktop windows run unchanged. The
// GUI size is a pure function of its inputs.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "layers/application_surface.h"
#include "layers/gui_space.h"

struct RunnerPlugin;

struct WindowState {
    int32_t width = 1024, height = 768;             // the drawable's pixel size
    int32_t backbufferWidth = 640, backbufferHeight = 480;
    uint32_t colour = 0xFF000000u;                   // stored with its alpha byte forced to 0xFF
    int32_t minWidth = 0, maxWidth = 0, minHeight = 0, maxHeight = 0;
    int32_t cursor = 0;
    bool visible = true;
    bool changed = false;                            // set by window_set_rectangle
    bool focused = true;
};
extern WindowState g_Window;

struct DisplaySettings {
    int32_t timingMethod = 1;  // 0 sleep to the game rate, 1 swap interval, 2 no waiting
    float refreshFrequency = 60.0f;
    bool vsync = false;
};
extern DisplaySettings g_Display;


// Sets the window and back-buffer size (the drawable's size).
void Window_SetSize(int32_t width, int32_t height);
// Copies the text (null or "" store an empty caption); the title of a real
// window follows through the hook.
void Window_SetCaption(const char* text);
// The stored caption, null before the first one is set.
const char* Window_GetCaption();
void Window_SetCaptionHook(void (*hook)(const char* caption));
void Window_SetColour(uint32_t colour);
// Stores the cursor kind (window_set_cursor, the options' cursor at the
// game's start, 0 at its end); this platform shows no other cursor.
void Window_SetCursor(int32_t kind);
// The display's orientation (0 landscape, 1 portrait, 2 landscape flipped,
// 3 portrait flipped, -1 unknown): a desktop window stays landscape.
int32_t Display_GetOrientation();
uint32_t Window_GetColour();
// Back to the start values (the caption is freed); the GUI settings too.
void Window_Reset();


// display_get_gui_width / height: the GUI size when set, else the window's
// when maximised or without an application surface, else the surface's;
// divided by the scale (1 when it is 0).
int32_t Gui_Width();
int32_t Gui_Height();
// display_set_gui_maximise with its arguments (n of them, 0 to 4).
void Gui_SetMaximise(int32_t n, const double* args);

// The shell's built-ins: the display and window names at the graphics
// group's points "shell.display" and "shell.swf_aa", the GUI size and focus
// at the platform group's "shell.gui_size" and "shell.focus", the
// application-surface names at its "shell.application_surface"; at "shell.interaction" the caption
// becomes the game's display name. Each frame the view-port mappings get
// the window and the application surface as the last pass left them.
RunnerPlugin Shell_RunnerPlugin();
// The runner's window services: Window_SetColour and Window_SetCursor.
void Window_InstallRunnerServices();
