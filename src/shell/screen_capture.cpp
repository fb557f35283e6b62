/*
 * Writes parts of the drawn window to PNG files and answers function names that belong to other
 * platforms. Both capture builtins work out a rectangle and hand it to SaveRect, which reads the
 * pixels back from the current target, makes them opaque and writes the file. The names of other
 * platforms share one function per family, entered from tables of name and argument count.
 * Register enters each set when the runner announces its point.
 */
#include "shell/screen_capture.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/console.h"
#include "core/memory_manager.h"
#include "data/builtin_support.h"
#include "draw/surfaces.h"
#include "graphics/graphics_backend.h"
#include "graphics/image_codecs.h"
#include "layers/application_surface.h"
#include "runner/runner_plugins.h"
#include "shell/display_window.h"
#include "value/arg_readers.h"
#include "value/builtin_registry.h"
#include "value/runtime_error.h"

namespace {

// The same bound the surface read-backs keep.
constexpr int32_t kMaxReadSide = 16384;

// Reads the rectangle of the current target and writes it as a PNG; `who`
// names the built-in in the format error.
void SaveRect(const char* file, int32_t x, int32_t y, int32_t w, int32_t h, const char* who) {
    // Catches an empty or reversed rectangle and bounds the buffer: at 16384 a side and 4 bytes a
    // pixel it is 1 GiB at most.
    if (!file || w < 1 || h < 1 || w > kMaxReadSide || h > kMaxReadSide) return;
    int32_t format = kSurfaceFormatRGBA8;
    // The read-back delivers what lies on the current target (a surface set
    // as the target may be smaller): the file takes the size delivered.
    uint8_t* pixels = GR_D3D_ReadPixelsOnTarget(x, y, &w, &h, &format);
    // From here on w and h hold the size that was delivered, not the one asked for; the loop and
    // the writer must use these or they would run past the buffer.
    if (!pixels) return;
    if (format != kSurfaceFormatRGBA8) {
        // The buffer is this function's to free on each path out; the error needs only the format.
        MemoryManager::Free(pixels);
        VM_Error("%s() trying to save screen from surface with unsupported format %s", who,
                 GR_Surface_FormatName(format));
        return;
    }
    // The window's alpha is whatever blending left there; a saved picture is opaque.
    const size_t count = size_t(w) * size_t(h);
    // Alpha is the fourth byte of each pixel: bytes 3, 7, 11 and so on. This relies on the RGBA8
    // check above.
    for (size_t i = 0; i < count; ++i) pixels[i * 4 + 3] = 255;
    write_png_file(file, pixels, w, h);
    MemoryManager::Free(pixels);
}

WF_BUILTIN(F_ScreenSave) {
    int32_t rect[4] = {};
    // The rectangle comes as left, top, right, bottom, so the size is a difference: 80, 0, 560,
    // 480 is saved as 480 by 480 from x 80.
    AppSurface_GetScreenRect(rect);
    SaveRect(Arg_ReadString(args, 0), rect[0], rect[1], rect[2] - rect[0], rect[3] - rect[1], "screen_save");
}

WF_BUILTIN(F_ScreenSavePart) {
    int32_t x = Arg_ReadInt32(args, 1), y = Arg_ReadInt32(args, 2);
    int32_t w = Arg_ReadInt32(args, 3), h = Arg_ReadInt32(args, 4);
    // Clips against the window's size, not the target's; SaveRect deals with a smaller target
    // through the delivered size. When nothing is left, no file is written and no error raised.
    if (!ScreenCapture_ClipToWindow(&x, &y, &w, &h, g_Window.width, g_Window.height)) return;
    SaveRect(Arg_ReadString(args, 0), x, y, w, h, "screen_save_part");
}

// The empty body leaves result as the caller prepared it.
WF_BUILTIN(F_WindowNothing) {}

WF_BUILTIN(F_Windows8Name) {
    g_DebugConsole->Output("Windows8 functionality not supported\n");
    Result_SetReal(result, 0);
}

WF_BUILTIN(F_WindowsUwpName) {
    g_DebugConsole->Output("Windows UWP functionality not supported\n");
    Result_SetReal(result, 0);
}

// One row of the tables below. The count matters although the arguments are never read, since it
// is registered with the name.
struct NamedCount {
    const char* name;
    int32_t argCount;
};

const NamedCount kWindows8Names[] = {
    {"win8_livetile_tile_notification", 4}, {"win8_livetile_tile_clear", 0},
    {"win8_livetile_badge_notification", 1}, {"win8_livetile_badge_clear", 0},
    {"win8_livetile_queue_enable", 1}, {"win8_appbar_enable", 1},
    {"win8_appbar_add_element", 6}, {"win8_appbar_remove_element", 1},
    {"win8_share_image", 3}, {"win8_share_screenshot", 2},
    {"win8_share_file", 3}, {"win8_share_url", 3},
    {"win8_share_text", 3}, {"win8_settingscharm_add_entry", 2},
    {"win8_settingscharm_add_html_entry", 3}, {"win8_settingscharm_add_xaml_entry", 4},
    {"win8_settingscharm_set_xaml_property", 4}, {"win8_settingscharm_get_xaml_property", 3},
    {"win8_settingscharm_remove_entry", 1}, {"win8_search_enable", 1},
    {"win8_search_disable", 0}, {"win8_search_add_suggestions", 1},
    {"win8_device_touchscreen_available", 0}, {"win8_secondarytile_pin", 8},
    {"win8_secondarytile_delete", 1}, {"win8_secondarytile_badge_notification", 2},
    {"win8_livetile_notification_begin", 1}, {"win8_livetile_notification_secondary_begin", 2},
    {"win8_livetile_notification_expiry", 1}, {"win8_livetile_notification_tag", 1},
    {"win8_livetile_notification_text_add", 1}, {"win8_livetile_notification_image_add", 1},
    {"win8_livetile_notification_end", 0},
};

const NamedCount kWindowsUwpNames[] = {
    {"uwp_livetile_tile_clear", 0}, {"uwp_livetile_badge_notification", 1},
    {"uwp_livetile_badge_clear", 0}, {"uwp_livetile_queue_enable", 1},
    {"uwp_secondarytile_pin", 8}, {"uwp_secondarytile_delete", 1},
    {"uwp_secondarytile_badge_notification", 2}, {"uwp_secondarytile_tile_clear", 1},
    {"uwp_secondarytile_badge_clear", 1}, {"uwp_livetile_notification_begin", 1},
    {"uwp_livetile_notification_secondary_begin", 2}, {"uwp_livetile_notification_expiry", 1},
    {"uwp_livetile_notification_tag", 1}, {"uwp_livetile_notification_text_add", 1},
    {"uwp_livetile_notification_image_add", 1}, {"uwp_livetile_notification_end", 0},
    {"uwp_livetile_notification_template_add", 1}, {"uwp_appbar_enable", 1},
    {"uwp_appbar_add_element", 7}, {"uwp_appbar_remove_element", 1},
    {"uwp_device_touchscreen_available", 0},
};

// Called with a point's name; names other than these three are ignored.
void Register(const char* point) {
    if (strcmp(point, "shell.screen_capture") == 0) {
        Function_Register("screen_save", F_ScreenSave, 1);
        Function_Register("screen_save_part", F_ScreenSavePart, 5);
    } else if (strcmp(point, "shell.window_handles") == 0) {
        Function_Register("window_handle", F_WindowNothing, 0);
        Function_Register("window_device", F_WindowNothing, 0);
    } else if (strcmp(point, "shell.other_platforms") == 0) {
        // Every name in a table gets the same function, so the notice cannot tell which one the
        // script called.
        for (const NamedCount& n : kWindows8Names) Function_Register(n.name, F_Windows8Name, n.argCount);
        for (const NamedCount& n : kWindowsUwpNames) Function_Register(n.name, F_WindowsUwpName, n.argCount);
    }
}
}  // namespace

bool ScreenCapture_ClipToWindow(int32_t* x, int32_t* y, int32_t* w, int32_t* h, int32_t windowW, int32_t windowH) {
    // In 64 bits: a script may pass any int, and the sums must not wrap.
    auto clip = [](int32_t* at, int32_t* size, int32_t limit) {
        int64_t start = *at, length = *size;
        // A start left of the window uses up length: at -10 with size 50 the visible part is 0 to
        // 40, so the length becomes 40. This must come before start is raised to 0, or the amount
        // to take off would be lost.
        if (start < 0) length += start;
        start = std::max<int64_t>(start, 0);
        // With a limit of 640, start 600 and size 100 leave 40. Start 700 leaves -60, which is
        // stored as 0 and makes the function return false.
        length = std::min<int64_t>(length, int64_t(limit) - start);
        *at = int32_t(std::min<int64_t>(start, INT32_MAX));
        *size = int32_t(std::max<int64_t>(length, 0));
    };
    // The axes are independent, so their order does not matter; all four values are written back
    // even when the result is false.
    clip(y, h, windowH);
    clip(x, w, windowW);
    return *w >= 1 && *h >= 1;
}

RunnerPlugin ScreenCapture_RunnerPlugin() {
    // Only the registration hook is set: captures happen when a script calls them, so no frame or
    // end-of-game step is needed.
    RunnerPlugin p{};
    p.name = "screen_capture";
    p.registerBuiltins = Register;
    return p;
}
