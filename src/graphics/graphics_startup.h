// Graphics at the runner's start-up, frame and teardown points: what the
// host puts in the runner's services (RunnerServices::graphics, runner/runner_plugins.h).
#pragma once

#include <cstdint>

namespace Graphics {
// The window hooks: Init records the game's window size as the window and
// display size through the platform's device (graphics_device.h), which
// makes or resizes the window; this platform keeps no window object, so
// Shutdown has nothing to release.
bool Init(int32_t width, int32_t height);
void Shutdown();
}  // namespace Graphics

// "Create Window": Graphics::Init.
bool Graphics_CreateWindow(int32_t width, int32_t height);
// "Init Graphics": the clear choice of "-software" and "-intel" (a drawn
// quad), GR_D3D_InitScreen and its hook.
bool Graphics_InitGraphics(int32_t width, int32_t height, uint32_t flags);
void Graphics_StartFrame();
// The frame ends; it is shown only when `present`.
void Graphics_EndFrame(bool present);
// After display_reset: every surface freed, the screen cleared and every
// render state applied again (GR_D3D_ResetSurfacesAndState).
void Graphics_ResetSurfacesAndState();
void Graphics_StartGame();
// A restart: the render states saved at the game's start come back and are saved again.
void Graphics_RestartGame();
// The vertex formats go and the render states return to their defaults.
void Graphics_EndGame();
// A restart's end of the game: the render states return to their defaults.
void Graphics_ResetStates();
// "Create Error Form": the texture loading manager, fresh with its defaults.
void Graphics_CreateTextureLoader();
// Teardown: the screen texture (with the vertex buffers' GPU objects), the
// back end, the texture loader's requests, every texture object, the texture
// groups and embedded images, the window hook and the vertex buffers.
void Graphics_Release();
// Fills the runner's graphics services with the functions above, hooks the
// TGIN and EMBI chunks, the texture loader's page loader and its step at the
// start of Draw.
void Graphics_InstallRunnerHooks();
