// The headless OpenGL ES device of the Linux host: a surfaceless EGL display
// on Mesa, an ES context (ES 2 is asked; Mesa gives its newest, and
// MESA_GLES_VERSION_OVERRIDE=2.0 holds it to 2.0) and a screen of the window
// size (screen_presenter.h) that the frames render into. One device per
// process at a time; asking again for the same size keeps it, another size
// makes or takes back that size's screen on the same context.
#pragma once

#include <cstdint>

struct GraphicsDeviceInfo;

bool HeadlessGLES_Create(int32_t width, int32_t height, GraphicsDeviceInfo* info);
void HeadlessGLES_Destroy();

// Installs the device as graphics' platform services.
void HeadlessGLES_Install();
