#include "shell/headless_gles.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#include <GLES3/gl3.h>

#include "core/console.h"
#include "core/allocation_failure.h"
#include "graphics/graphics_device.h"
#include "shell/display_window.h"
#include "shell/screen_presenter.h"

namespace {
struct Device {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
};
Device s_device;

// Loads and starts the driver, which compiles its first shaders: a foreign call.
bool MakeContext() {
    ForeignCallScope foreign;
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) return false;
    EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY) return false;
    // The display stays initialised for the life of the process (initialising
    // it again is a no-op): terminating it unloads the driver, and the driver
    // keeps blocks of its own that the leak checker would then report as ours.
    EGLint major = 0, minor = 0;
    if (!eglInitialize(display, &major, &minor)) return false;
    const EGLint configAttributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                                       EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    // Surfaceless: a context without a config is allowed, but ask for one
    // when there is one so that the context matches the usual ES 2 set-up.
    if (!eglChooseConfig(display, configAttributes, &config, 1, &count) || count < 1) config = EGL_NO_CONFIG_KHR;
    if (!eglBindAPI(EGL_OPENGL_ES_API)) return false;
    const EGLint contextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
    if (context == EGL_NO_CONTEXT || !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
        return false;
    }
    s_device.display = display;
    s_device.context = context;
    return true;
}
}  // namespace

bool HeadlessGLES_Create(int32_t width, int32_t height, GraphicsDeviceInfo* info) {
    if (s_device.context == EGL_NO_CONTEXT && !MakeContext()) {
        g_DebugConsole->Output("Unable to make the OpenGL ES context (EGL error 0x%04x)\n", eglGetError());
        return false;
    }
    if (!Screen_Use(width, height)) return false;
    Window_SetSize(width, height);
    if (info) {
        info->screenFramebuffer = Screen_Framebuffer();
        info->displayWidth = width;
        info->displayHeight = height;
    }
    return true;
}

void HeadlessGLES_Destroy() {
    if (s_device.context == EGL_NO_CONTEXT) return;
    Screen_DeleteAll();
    ForeignCallScope foreign;
    eglMakeCurrent(s_device.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(s_device.display, s_device.context);
    s_device = Device{};
}

void HeadlessGLES_Install() {
    GraphicsDeviceServices services{};
    services.createDevice = HeadlessGLES_Create;
    services.destroyDevice = HeadlessGLES_Destroy;
    GraphicsDevice_SetServices(services);
}
