/*
 * Owns the one SDL window and its GL context and ties them to the graphics device. SdlWindow_Open
 * makes both; after SdlWindow_Install, graphics reaches CreateDevice, which sizes the window and
 * makes a screen of its drawable's size. While running, SdlWindow_PollEvents hands events to input
 * and audio and gathers the window's changes, SdlWindow_FollowDrawable adopts a new drawable size,
 * and SdlWindow_Present draws the screen and swaps. A null s_window means closed, and the calls
 * that need a window then do nothing or return false.
 */
#include "shell/sdl_window.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>

#include "core/console.h"
#include "core/allocation_failure.h"
#include "graphics/graphics_device.h"
#include "shell/display_window.h"
#include "shell/screen_presenter.h"
#include "shell/sdl_audio_output.h"
#include "shell/sdl_input.h"

namespace {
SDL_Window* s_window = nullptr;
SDL_GLContext s_context = nullptr;

void SetTitle(const char* caption) {
    if (s_window) SDL_SetWindowTitle(s_window, caption ? caption : "");
}

bool CreateDevice(int32_t width, int32_t height, GraphicsDeviceInfo* info) {
    if (!s_window || width < 1 || height < 1) return false;
    SDL_SetWindowSize(s_window, width, height);
    // The screen takes the drawable's size, not the requested one: on a high-DPI display a request
    // for 800x600 can give 1600x1200, and info reports the latter.
    if (!SdlWindow_UseDrawable()) return false;
    if (info) {
        info->screenFramebuffer = Screen_Framebuffer();
        info->displayWidth = Screen_Width();
        info->displayHeight = Screen_Height();
    }
    return true;
}

// The window outlives the games of the process: the device stays.
void DestroyDevice() {}
}  // namespace

bool SdlWindow_Open(int32_t width, int32_t height) {
    // A second open succeeds and keeps the present window; the new size is ignored.
    if (s_window) return true;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        g_DebugConsole->Output("No window: %s\n", SDL_GetError());
        SDL_Quit();
        return false;
    }
    // A desktop's display only (x11 or wayland), unless SDL_VIDEODRIVER
    // names a driver on purpose (such as offscreen).
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* chosen = getenv("SDL_VIDEODRIVER");
    // An empty SDL_VIDEODRIVER counts as unset. The null test on driver comes before the strcmp
    // calls, which need a real string.
    if (!(chosen && *chosen) && (!driver || (strcmp(driver, "x11") != 0 && strcmp(driver, "wayland") != 0))) {
        g_DebugConsole->Output("No window: video driver %s\n", driver ? driver : "none");
        SDL_Quit();
        return false;
    }
    // SDL reads these attributes while it makes the window and the context, so they must be set
    // before both.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    bool current;
    {
        // The window loads the GL driver, and the context starts it.
        ForeignCallScope foreign;
        s_window = SDL_CreateWindow("", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                                    SDL_WINDOW_OPENGL | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_RESIZABLE);
        if (s_window) s_context = SDL_GL_CreateContext(s_window);
        // False when the window, the context or making it current failed, so one test below covers
        // all three.
        current = s_context && SDL_GL_MakeCurrent(s_window, s_context) == 0;
    }
    if (!current) {
        // The message is read before SdlWindow_Close, whose own SDL calls could replace it.
        g_DebugConsole->Output("No window: %s\n", SDL_GetError());
        SdlWindow_Close();
        return false;
    }
    Window_SetCaptionHook(SetTitle);
    // The hook hears only later changes, so the present caption is applied by hand.
    SetTitle(Window_GetCaption());
    SDL_DisplayMode mode;
    const int display = SDL_GetWindowDisplayIndex(s_window);
    // SDL gives a refresh rate of 0 when it is not known; g_Display then keeps the value it had.
    if (display >= 0 && SDL_GetCurrentDisplayMode(display, &mode) == 0 && mode.refresh_rate > 0)
        g_Display.refreshFrequency = float(mode.refresh_rate);
    return true;
}

void SdlWindow_Close() {
    if (s_context) {
        // Screens go first, while the context that owns their GL objects still exists; then the
        // context, then the window. Either may be null, since a failed open also ends here.
        Screen_DeleteAll();
        ForeignCallScope foreign;
        SDL_GL_DeleteContext(s_context);
    }
    if (s_window) SDL_DestroyWindow(s_window);
    s_context = nullptr;
    s_window = nullptr;
    Window_SetCaptionHook(nullptr);
    // Shuts down all of SDL, not only its video, so anything else using SDL must be finished by
    // now.
    SDL_Quit();
}

bool SdlWindow_IsOpen() { return s_window != nullptr; }

void SdlWindow_Install() {
    GraphicsDeviceServices services{};
    services.createDevice = CreateDevice;
    services.destroyDevice = DestroyDevice;
    GraphicsDevice_SetServices(services);
}

bool SdlWindow_UseDrawable() {
    if (!s_window) return false;
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(s_window, &w, &h);
    // When the screen is refused, the window size is left as it was, so the two do not drift
    // apart.
    if (!Screen_Use(w, h)) return false;
    Window_SetSize(w, h);
    return true;
}

bool SdlWindow_FollowDrawable() {
    if (!s_window) return false;
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(s_window, &w, &h);
    if (w < 1 || h < 1 || (w == Screen_Width() && h == Screen_Height())) return false;
    if (!SdlWindow_UseDrawable()) return false;
    GraphicsDeviceInfo info;
    info.screenFramebuffer = Screen_Framebuffer();
    info.displayWidth = Screen_Width();
    info.displayHeight = Screen_Height();
    // Told last, after the screen and the window sizes already agree on the new size.
    GraphicsDevice_ScreenChanged(info);
    g_DebugConsole->Output("Window drawable %dx%d (%d screen sizes kept)\n", w, h, Screen_RecordCount());
    return true;
}

void SdlWindow_RequestSize(int32_t width, int32_t height) {
    if (s_window && width > 0 && height > 0) SDL_SetWindowSize(s_window, width, height);
}

void SdlWindow_Present() {
    if (!s_window) return;
    int w = 0, h = 0;
    // Read afresh, since the drawable may have changed size before SdlWindow_FollowDrawable has
    // adopted it.
    SDL_GL_GetDrawableSize(s_window, &w, &h);
    Screen_DrawToWindow(w, h);
    ForeignCallScope foreign;
    SDL_GL_SwapWindow(s_window);
}

bool SdlWindow_SetSwapInterval(int32_t interval) {
    if (!s_window) return false;
    // Success alone is not enough: the interval is read back and must match. A refused 2 ends as a
    // request for 1 and returns false; a refused 0 or 1 is left alone.
    if (SDL_GL_SetSwapInterval(interval) == 0 && SDL_GL_GetSwapInterval() == interval) return true;
    // An interval the driver refuses: one refresh a swap keeps the picture
    // whole, and the frame loop's own wait paces the game.
    if (interval > 1) SDL_GL_SetSwapInterval(1);
    return false;
}

WindowEvents SdlWindow_PollEvents() {
    // Flags only gather, so focusLost and focusGained can both be true after one call, and their
    // order is not kept.
    WindowEvents events;
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        SdlInput_HandleEvent(event);
        SdlAudioOutput_HandleEvent(event);
        if (event.type == SDL_QUIT) events.quit = true;
        if (event.type != SDL_WINDOWEVENT) continue;
        switch (event.window.event) {
        case SDL_WINDOWEVENT_CLOSE: events.quit = true; break;
        case SDL_WINDOWEVENT_FOCUS_LOST: events.focusLost = true; break;
        case SDL_WINDOWEVENT_FOCUS_GAINED: events.focusGained = true; break;
        case SDL_WINDOWEVENT_HIDDEN:
        case SDL_WINDOWEVENT_MINIMIZED: events.hidden = true; break;
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_RESTORED: events.shown = true; break;
        case SDL_WINDOWEVENT_SIZE_CHANGED: events.resized = true; break;
        default: break;
        }
    }
    // Must follow the loop: flushing between events would part a press from its text, which would
    // then be queued with usage 0.
    SdlInput_EndOfEvents();
    return events;
}
