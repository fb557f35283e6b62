// The platform's side of the graphics device. The platform (the host in
// src/shell, or a test) makes the OpenGL ES context and the framebuffer that
// stands for the screen; graphics asks for them through this service record
// when the runner reaches "Create Window", and gives them back at the
// process's end. The screen framebuffer is what entry 0 of the render-target
// stack binds: never assume it is GL name 0.
#pragma once

#include <cstdint>

struct GraphicsDeviceInfo {
    uint32_t screenFramebuffer = 0;  // GL name of the framebuffer that is the screen
    int32_t displayWidth = 0;        // its size in pixels (the display size)
    int32_t displayHeight = 0;
};

struct GraphicsDeviceServices {
    // Makes (or keeps, when one of this size exists) a current context and a
    // screen of width x height; false when none can be made.
    bool (*createDevice)(int32_t width, int32_t height, GraphicsDeviceInfo* info);
    // Ends the context and the screen; may be left null.
    void (*destroyDevice)();
};
void GraphicsDevice_SetServices(const GraphicsDeviceServices& services);
const GraphicsDeviceServices& GraphicsDevice_GetServices();

// "Create Window": asks the platform for the device at the game's window size
// and records the display size and screen framebuffer. False without a
// device (no services installed, or the platform could not make one).
bool GraphicsDevice_Create(int32_t width, int32_t height);
// The platform's screen changed size after "Create Window" (a window the
// player resized): the new screen framebuffer and display size are recorded
// and become render-target entry 0. Between frames only (the target stack at
// the screen). Nothing before the device exists.
void GraphicsDevice_ScreenChanged(const GraphicsDeviceInfo& info);
// Gives the device back to the platform (after GR_D3D_End).
void GraphicsDevice_Destroy();
// The screen of the current device (screenFramebuffer 0 and size 0 without one).
const GraphicsDeviceInfo& GraphicsDevice_Info();
