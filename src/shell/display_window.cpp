/*
 * Keeps the window, GUI and display settings that scripts change, and enters the built-ins that
 * read and write them. Many setters just record a value in g_Window, g_Gui or g_Display for other
 * code to pick up. The runner reaches this code through the plugin: RegisterShellBuiltins gets the
 * name of a registration point and enters that point's tables, and Frame passes the current sizes
 * to the view-port mapping. Window_InstallRunnerServices adds the colour and cursor setters to the
 * runner's services.
 */
#include "shell/display_window.h"

#include <cmath>
#include <cstring>
#include <string>

#include "core/console.h"
#include "data/builtin_support.h"
#include "draw/draw_builtins.h"
#include "draw/surfaces.h"
#include "draw/vector_sprite.h"
#include "graphics/graphics_backend.h"
#include "platform/platform_settings.h"
#include "runner/command_line.h"
#include "runner/frame_loop.h"
#include "runner/game_header.h"
#include "runner/run_globals.h"
#include "runner/runner_plugins.h"
#include "shell/view_ports.h"
#include "value/builtin_registry.h"

WindowState g_Window;
// Window_Reset does not touch these, so the timing method and the vertical sync choice outlast it.
DisplaySettings g_Display;

namespace {
std::string s_caption;
// Tells a caption that was never set, for which Window_GetCaption gives null, from one that was
// set to an empty text.
bool s_captionSet = false;
void (*s_captionHook)(const char*) = nullptr;
}  // namespace

// Window and back buffer take the same size here; code that needs them to differ has to write the
// back-buffer fields afterwards.
void Window_SetSize(int32_t width, int32_t height) {
    g_Window.width = g_Window.backbufferWidth = width;
    g_Window.height = g_Window.backbufferHeight = height;
}

// Null counts as setting an empty caption. The hook gets a pointer into s_caption, the same text
// that Window_GetCaption returns, which stays valid until the caption is next set or reset.
void Window_SetCaption(const char* text) {
    s_caption = text ? text : "";
    s_captionSet = true;
    if (s_captionHook) s_captionHook(s_caption.c_str());
}

const char* Window_GetCaption() { return s_captionSet ? s_caption.c_str() : nullptr; }
// Setting a hook does not report a caption that is already there; the hook runs from the next
// Window_SetCaption on.
void Window_SetCaptionHook(void (*hook)(const char*)) { s_captionHook = hook; }
int32_t Display_GetOrientation() { return 0; }

// The stored colour has its top byte forced to 0xFF, and Window_GetColour takes it off again:
// 0x102030 is kept as 0xFF102030 and read back as 0x102030.
void Window_SetColour(uint32_t colour) { g_Window.colour = colour | 0xFF000000u; }
void Window_SetCursor(int32_t kind) { g_Window.cursor = kind; }
uint32_t Window_GetColour() { return g_Window.colour & 0xFFFFFFu; }

void Window_Reset() {
    // The size is saved first because assigning a fresh WindowState wipes it. Everything else in
    // the state, the GUI settings and the caption return to their defaults, and the caption hook
    // is not told.
    const int32_t w = g_Window.width, h = g_Window.height;
    g_Window = WindowState{};
    Window_SetSize(w, h);
    g_Gui = GuiSettings{};
    s_caption.clear();
    s_captionSet = false;
}

namespace {
// Works out one side of the GUI layer. A set size of 0 or more wins; otherwise the window's side
// is used when maximised or when there is no application surface, and the surface's side in the
// remaining case.
int32_t GuiSide(int32_t set, int32_t window, int32_t surface, float scale) {
    const bool noSurface = GR_Surface_ApplicationSurface() == kNoApplicationSurface;
    const float w = float(set >= 0 ? set : g_Gui.maximise || noSurface ? window : surface);
    // A scale of 0 counts as 1 to avoid a division by zero, and the result is cut to a whole
    // number: 1365 at scale 2 gives 682.
    return int32_t(w / (scale == 0.0f ? 1.0f : scale));
}
}  // namespace

// Each side has its own scale, so maximising a 1280 by 720 window with the single argument 2 gives
// 640 by 720, while 2 and 2 give 640 by 360.
int32_t Gui_Width() {
    return GuiSide(g_Gui.width, g_Window.width, GR_Surface_GetWidth(GR_Surface_ApplicationSurface()), g_Gui.xScale);
}
int32_t Gui_Height() {
    return GuiSide(g_Gui.height, g_Window.height, GR_Surface_GetHeight(GR_Surface_ApplicationSurface()),
                   g_Gui.yScale);
}

// Takes the first n values of args. Everything is put back to its default first, so a value left
// out does not keep what an earlier call gave it; width and height become -1 so that GuiSide
// follows the window.
void Gui_SetMaximise(int32_t n, const double* args) {
    g_Gui.maximise = true;
    g_Gui.xOffset = g_Gui.yOffset = kGuiNoOffset;
    g_Gui.xScale = g_Gui.yScale = 1.0f;
    g_Gui.width = g_Gui.height = -1;
    if (n == 2) {
        // With exactly two arguments, -1 and -1 mean no scaling and leave both scales at 1. With
        // three or more the same values are taken as they are.
        if (!(args[0] == -1 && args[1] == -1)) {
            g_Gui.xScale = float(args[0]);
            g_Gui.yScale = float(args[1]);
        }
    } else if (n == 1) {
        g_Gui.xScale = float(args[0]);
    } else if (n >= 3) {
        g_Gui.xScale = float(args[0]);
        g_Gui.yScale = float(args[1]);
        // With three arguments the y offset stays at kGuiNoOffset from the reset above; it takes a
        // fourth to set it.
        g_Gui.xOffset = float(args[2]);
        if (n >= 4) g_Gui.yOffset = float(args[3]);
    }
}

namespace {

// Built-ins that read their arguments and change nothing.
WF_BUILTIN(F_ReadsBool) { Arg_ReadBool(args, 0); }
WF_BUILTIN(F_ReadsTwoInts) { Arg_ReadInt32(args, 0); Arg_ReadInt32(args, 1); }
// Leaves the result as it was handed in, unlike F_Zero and F_One, which write a number.
WF_BUILTIN(F_Nothing) { }
WF_BUILTIN(F_Zero) { (void)argc, (void)args; Result_SetReal(result, 0); }
WF_BUILTIN(F_One) { (void)argc, (void)args; Result_SetReal(result, 1); }

WF_BUILTIN(F_DisplayGetWidth) { Result_SetReal(result, GR_GetDisplayWidth()); }
WF_BUILTIN(F_DisplayGetHeight) { Result_SetReal(result, GR_GetDisplayHeight()); }
WF_BUILTIN(F_DisplayGetFrequency) { Result_SetReal(result, g_Display.refreshFrequency); }
WF_BUILTIN(F_DisplayGetOrientation) { Result_SetReal(result, Display_GetOrientation()); }
WF_BUILTIN(F_DisplayReset) {
    // Keeps the low byte of the level, so 256 becomes 0 and -1 becomes 255.
    GR_Display_SetAALevel(Arg_ReadInt32(args, 0) & 0xFF);
    // Stored before GR_Display_SetVSync, which takes no argument and so can't be told the new
    // choice directly.
    g_Display.vsync = Arg_ReadBool(args, 1);
    GR_Display_SetVSync();
    Run_RequestDisplayReset();
}
WF_BUILTIN(F_DisplayMouseSet) {
    const int32_t x = Arg_ReadInt32(args, 0), y = Arg_ReadInt32(args, 1);
    GR_Display_SetMouse(x, y);
}
WF_BUILTIN(F_DrawEnableDrawevent) { g_DrawEnabled = Arg_ReadBool(args, 0); }
WF_BUILTIN(F_DisplaySetUiVisibility) {
    g_DebugConsole->Output("Calling DisplaySetUIVisibility\n");
    Platform_SetStatusBarHidden(Arg_ReadInt32(args, 0));
    Result_SetReal(result, 0);
}
WF_BUILTIN(F_DisplaySetTimingMethod) {
    const int32_t method = Arg_ReadInt32(args, 0);
    // A method outside 0 to 2 is ignored, and the one in use stays.
    if (method >= 0 && method <= 2) g_Display.timingMethod = method;
}
WF_BUILTIN(F_DisplayGetTimingMethod) { Result_SetReal(result, g_Display.timingMethod); }
WF_BUILTIN(F_DisplaySetSleepMargin) { g_SleepMargin = Arg_ReadInt32(args, 0); }
WF_BUILTIN(F_DisplayGetSleepMargin) { Result_SetReal(result, g_SleepMargin); }
// The vector renderer's fringe switch and width (draw/vector_sprite.h).
WF_BUILTIN(F_DrawEnableSwfAA) { g_SWFAntiAlias = Arg_ReadBool(args, 0); }
WF_BUILTIN(F_DrawSetSwfAALevel) {
    const float level = Arg_ReadFloat(args, 0);
    // Limits the level to the range 0 to 1: -0.5 becomes 0 and 1.5 becomes 1.
    g_SWFAALevel = level < 0 ? 0.0f : level > 1 ? 1.0f : level;
}
WF_BUILTIN(F_DrawGetSwfAALevel) { Result_SetReal(result, g_SWFAALevel); }

WF_BUILTIN(F_WindowGetVisible) { Result_SetReal(result, g_Window.visible ? 1 : 0); }
WF_BUILTIN(F_WindowSetCaption) { Window_SetCaption(Arg_ReadString(args, 0)); }
WF_BUILTIN(F_WindowGetCaption) {
    // Scripts get an empty text for a caption that was never set, so they can't tell the two
    // apart.
    const char* caption = Window_GetCaption();
    Result_SetText(result, caption ? caption : "");
}
WF_BUILTIN(F_WindowSetMinWidth) { g_Window.minWidth = Arg_ReadInt32(args, 0); }
WF_BUILTIN(F_WindowSetMaxWidth) { g_Window.maxWidth = Arg_ReadInt32(args, 0); }
WF_BUILTIN(F_WindowSetMinHeight) { g_Window.minHeight = Arg_ReadInt32(args, 0); }
WF_BUILTIN(F_WindowSetMaxHeight) { g_Window.maxHeight = Arg_ReadInt32(args, 0); }
WF_BUILTIN(F_WindowSetCursor) { Window_SetCursor(Arg_ReadInt32(args, 0)); }
WF_BUILTIN(F_WindowSetColour) { Window_SetColour(Arg_ReadUInt32(args, 0)); }
WF_BUILTIN(F_WindowGetColour) { Result_SetReal(result, Window_GetColour()); }
WF_BUILTIN(F_WindowSetRectangle) {
    // The four values are read but not stored; what remains of the call is the changed flag.
    for (int32_t i = 0; i < 4; ++i) Arg_ReadInt32(args, i);
    g_Window.changed = true;
}
WF_BUILTIN(F_WindowGetWidth) { Result_SetReal(result, g_Window.width); }
WF_BUILTIN(F_WindowGetHeight) { Result_SetReal(result, g_Window.height); }
WF_BUILTIN(F_WindowGetVisibleRects) {
    for (int32_t i = 0; i < 4; ++i) Arg_ReadReal(args, i);
    Result_SetNewArray(result);
}
WF_BUILTIN(F_WindowHasFocus) { Result_SetReal(result, 1); }

WF_BUILTIN(F_DisplaySetGuiSize) {
    // A negative side makes GuiSide fall back to the surface or the window, so -1 undoes a size
    // set earlier. Ending the maximised state and restoring offsets and scales keeps an earlier
    // display_set_gui_maximise from acting on the new size.
    g_Gui.width = Arg_ReadInt32(args, 0);
    g_Gui.height = Arg_ReadInt32(args, 1);
    g_Gui.maximise = false;
    g_Gui.xOffset = g_Gui.yOffset = kGuiNoOffset;
    g_Gui.xScale = g_Gui.yScale = 1.0f;
    // During the GUI pass the view matrix is already in use, so it is rebuilt for the drawing that
    // follows; outside the pass the settings are just stored.
    if (Gui_InPass()) GR_SetGUIViewMatrix();
    Result_SetReal(result, 0);
}
WF_BUILTIN(F_DisplaySetGuiMaximise) {
    double values[4] = {0, 0, 0, 0};
    // The count is held to 0 to 4, the room in `values`, and Gui_SetMaximise gets the limited
    // count so that it knows which values were given.
    const int32_t n = argc < 0 ? 0 : argc > 4 ? 4 : argc;
    for (int32_t i = 0; i < n; ++i) values[i] = Arg_ReadReal(args, i);
    Gui_SetMaximise(n, values);
    if (Gui_InPass()) GR_SetGUIViewMatrix();
}
// Reads a number and takes anything above 0.5 as true, so 0.5 itself is false.
WF_BUILTIN(F_ApplicationSurfaceDrawEnable) { g_AppSurface.drawEnabled = Arg_ReadReal(args, 0) > 0.5; }
WF_BUILTIN(F_ApplicationSurfaceEnable) { AppSurface_Enable(Arg_ReadReal(args, 0) > 0.5); }
WF_BUILTIN(F_ApplicationSurfaceIsEnabled) { Result_SetReal(result, g_AppSurface.enabled ? 1 : 0); }
WF_BUILTIN(F_ApplicationGetPosition) {
    int32_t rect[4];
    AppSurface_GetScreenRect(rect);
    const double values[4] = {double(rect[0]), double(rect[1]), double(rect[2]), double(rect[3])};
    Array_CreateReals(result, 4, values);
}
WF_BUILTIN(F_DisplayGetGuiWidth) { Result_SetReal(result, Gui_Width()); }
WF_BUILTIN(F_DisplayGetGuiHeight) { Result_SetReal(result, Gui_Height()); }

// One row of a table: the name scripts use, the function behind it and the argument count handed
// to Function_Register.
struct Entry {
    const char* name;
    BuiltinFn fn;
    int32_t args;
};
// The graphics group's display and window names, in their order (the pointer
// names among them belong to input).
const Entry kDisplayWindow[] = {
    {"display_get_width", F_DisplayGetWidth, 0},
    {"display_get_height", F_DisplayGetHeight, 0},
    {"display_get_frequency", F_DisplayGetFrequency, 0},
    {"display_get_orientation", F_DisplayGetOrientation, 0},
    {"display_reset", F_DisplayReset, 2},
    {"display_mouse_get_x", F_Zero, 0},
    {"display_mouse_get_y", F_Zero, 0},
    {"display_mouse_set", F_DisplayMouseSet, 2},
    {"draw_enable_drawevent", F_DrawEnableDrawevent, 1},
    {"display_set_windows_alternate_sync", F_Zero, 1},
    {"display_set_ui_visibility", F_DisplaySetUiVisibility, 1},
    {"display_set_timing_method", F_DisplaySetTimingMethod, 1},
    {"display_get_timing_method", F_DisplayGetTimingMethod, 0},
    {"display_set_sleep_margin", F_DisplaySetSleepMargin, 1},
    {"display_get_sleep_margin", F_DisplayGetSleepMargin, 0},
    {"window_set_visible", F_Nothing, 1},
    {"window_get_visible", F_WindowGetVisible, 0},
    {"window_set_fullscreen", F_ReadsBool, 1},
    {"window_get_fullscreen", F_One, 0},
    {"window_set_showicons", F_Nothing, 1},
    {"window_get_showicons", F_Zero, 0},
    {"window_set_stayontop", F_Nothing, 1},
    {"window_get_stayontop", F_Zero, 0},
    {"window_set_sizeable", F_Nothing, 1},
    {"window_get_sizeable", F_Zero, 0},
    {"window_set_showborder", F_ReadsBool, 1},
    {"window_get_showborder", F_One, 0},
    {"window_set_caption", F_WindowSetCaption, 1},
    {"window_get_caption", F_WindowGetCaption, 0},
    {"window_set_cursor", F_WindowSetCursor, 1},
    {"window_get_cursor", F_Zero, 0},
    {"window_set_color", F_WindowSetColour, 1},
    {"window_set_colour", F_WindowSetColour, 1},
    {"window_get_color", F_WindowGetColour, 0},
    {"window_get_colour", F_WindowGetColour, 0},
    {"window_enable_borderless_fullscreen", F_ReadsBool, 1},
    {"window_get_borderless_fullscreen", F_Zero, 0},
    {"window_set_min_width", F_WindowSetMinWidth, 1},
    {"window_set_max_width", F_WindowSetMaxWidth, 1},
    {"window_set_min_height", F_WindowSetMinHeight, 1},
    {"window_set_max_height", F_WindowSetMaxHeight, 1},
    {"window_set_position", F_ReadsTwoInts, 2},
    {"window_set_size", F_ReadsTwoInts, 2},
    {"window_set_rectangle", F_WindowSetRectangle, 4},
    {"window_center", F_Nothing, 0},
    {"window_default", F_Nothing, 0},
    {"window_get_x", F_Zero, 0},
    {"window_get_y", F_Zero, 0},
    {"window_get_width", F_WindowGetWidth, 0},
    {"window_get_height", F_WindowGetHeight, 0},
    {"window_get_visible_rects", F_WindowGetVisibleRects, 4},
};
// Vector-sprite anti-aliasing, later in the graphics group.
const Entry kSwfAA[] = {
    {"draw_enable_swf_aa", F_DrawEnableSwfAA, 1},
    {"draw_set_swf_aa_level", F_DrawSetSwfAALevel, 1},
    {"draw_get_swf_aa_level", F_DrawGetSwfAALevel, 0},
};
// The platform group's GUI-size names, and its focus name a few rows later.
const Entry kGuiSize[] = {
    {"display_set_gui_size", F_DisplaySetGuiSize, 2},
    {"display_get_gui_width", F_DisplayGetGuiWidth, 0},
    {"display_get_gui_height", F_DisplayGetGuiHeight, 0},
    {"display_set_gui_maximise", F_DisplaySetGuiMaximise, 2},
    {"display_set_gui_maximize", F_DisplaySetGuiMaximise, 2},
};
const Entry kFocus[] = {
    {"window_has_focus", F_WindowHasFocus, 0},
};
// The platform group's application-surface names.
const Entry kApplicationSurface[] = {
    {"application_surface_draw_enable", F_ApplicationSurfaceDrawEnable, 1},
    {"application_get_position", F_ApplicationGetPosition, 0},
    {"application_surface_enable", F_ApplicationSurfaceEnable, 1},
    {"application_surface_is_enabled", F_ApplicationSurfaceIsEnabled, 0},
};

// The template takes the row count from the array itself, so a table can grow without a count to
// keep in step. Rows are entered from top to bottom.
template <size_t N>
void RegisterAll(const Entry (&entries)[N]) {
    for (const Entry& e : entries) Function_Register(e.name, e.fn, e.args);
}

// Called once for each named point, so that each table is entered at its own place among the other
// modules' names. A point that is not listed here is passed over without effect.
void RegisterShellBuiltins(const char* point) {
    if (strcmp(point, "shell.display") == 0) {
        RegisterAll(kDisplayWindow);
    } else if (strcmp(point, "shell.swf_aa") == 0) {
        RegisterAll(kSwfAA);
    } else if (strcmp(point, "shell.gui_size") == 0) {
        RegisterAll(kGuiSize);
    } else if (strcmp(point, "shell.focus") == 0) {
        RegisterAll(kFocus);
    } else if (strcmp(point, "shell.application_surface") == 0) {
        RegisterAll(kApplicationSurface);
    } else if (strcmp(point, "shell.interaction") == 0) {
        // The interaction module keeps the game's display name as the caption.
        Window_SetCaption(g_GameHeader.displayName);
    }
}

// The mappings read the window and the application surface as the frame
// begins.
void Frame() {
    ViewPortScreen screen;
    screen.windowWidth = g_Window.width;
    screen.windowHeight = g_Window.height;
    // A surface side of 0 or less gives way to the window's side, each on its own: with no surface
    // size yet and a window of 1280 by 720, the mapping works with 1280 by 720.
    screen.surfaceWidth = g_AppSurface.width > 0 ? g_AppSurface.width : g_Window.width;
    screen.surfaceHeight = g_AppSurface.height > 0 ? g_AppSurface.height : g_Window.height;
    screen.surfaceInUse = g_AppSurface.active;
    screen.backbufferWidth = g_Window.backbufferWidth;
    screen.backbufferHeight = g_Window.backbufferHeight;
    screen.keepAspect = g_Graphics.keepAspectRatio != 0;
    // The sizes are copied into the struct, so a change made later in the frame reaches the
    // mapping when Frame next runs.
    ViewPort_SetScreen(screen);
}
}  // namespace

void Window_InstallRunnerServices() {
    // Works on a copy of the current services and puts the whole copy back, so that services set
    // by others are kept.
    RunnerServices runner = Runner_GetServices();
    runner.window.setColour = Window_SetColour;
    runner.window.setCursor = Window_SetCursor;
    Runner_SetServices(runner);
}

RunnerPlugin Shell_RunnerPlugin() {
    // Empty braces zero the struct, so hooks that are not assigned below stay null.
    RunnerPlugin plugin{};
    plugin.name = "shell";
    plugin.registerBuiltins = RegisterShellBuiltins;
    plugin.installChunkHandlers = ViewPort_ResetAll;  // with the other globals, before the game file is read
    plugin.frame = Frame;
    return plugin;
}
