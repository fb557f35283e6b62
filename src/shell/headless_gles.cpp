#include "shell/headless_gles.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#include <GLES3/gl3.h>

#include "core/console.h"
#include "graphics/graphics_device.h"

namespace {
struct Device {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    GLuint framebuffer = 0, colour = 0, depthStencil = 0;
    int32_t width = 0, height = 0;
};
Device s_device;

void DeleteScreen() {
    if (s_device.framebuffer) glDeleteFramebuffers(1, &s_device.framebuffer);
    if (s_device.colour) glDeleteRenderbuffers(1, &s_device.colour);
    if (s_device.depthStencil) glDeleteRenderbuffers(1, &s_device.depthStencil);
    s_device.framebuffer = s_device.colour = s_device.depthStencil = 0;
    s_device.width = s_device.height = 0;
}

bool MakeScreen(int32_t width, int32_t height) {
    glGenFramebuffers(1, &s_device.framebuffer);
    glGenRenderbuffers(1, &s_device.colour);
    glGenRenderbuffers(1, &s_device.depthStencil);
    glBindFramebuffer(GL_FRAMEBUFFER, s_device.framebuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, s_device.colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8_OES, width, height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, s_device.colour);
    glBindRenderbuffer(GL_RENDERBUFFER, s_device.depthStencil);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8_OES, width, height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, s_device.depthStencil);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, s_device.depthStencil);
    GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        g_DebugConsole->Output("Headless screen framebuffer incomplete: 0x%04x\n", status);
        DeleteScreen();
        return false;
    }
    s_device.width = width;
    s_device.height = height;
    return true;
}

bool MakeContext() {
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
    if (width < 1 || height < 1) return false;
    if (s_device.context == EGL_NO_CONTEXT && !MakeContext()) {
        g_DebugConsole->Output("Unable to make the OpenGL ES context (EGL error 0x%04x)\n", eglGetError());
        return false;
    }
    if (s_device.width != width || s_device.height != height) {
        DeleteScreen();
        if (!MakeScreen(width, height)) return false;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, s_device.framebuffer);
    if (info) {
        info->screenFramebuffer = s_device.framebuffer;
        info->displayWidth = width;
        info->displayHeight = height;
    }
    return true;
}

void HeadlessGLES_Destroy() {
    if (s_device.context == EGL_NO_CONTEXT) return;
    DeleteScreen();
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
