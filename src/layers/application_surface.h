// The application surface: the off-screen surface each frame's room is drawn
// into and then copied to the window. Its state follows its settings at the
// start of every draw pass (AppSurface_Upkeep): while enabled it is created
// when missing (at width x height, format "surface_rgba8unorm") and a resize
// that surface_resize requested is carried out; while disabled it is freed
// and its size is the display's. application_surface_enable takes effect at
// the next pass; turning it back on restores the size it had when it was
// last enabled.
//
// The copy to the window (AppSurface_DrawToWindow) stretches the surface
// over a window rectangle, letterboxed when the aspect ratio is kept: bands
// of the window are left above and below, or at the sides.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "draw/surfaces.h"

struct AppSurfaceState {
    bool enabled = true;  // application_surface_enable
    bool active = true;   // enabled as of the last draw pass
    int32_t id = kNoApplicationSurface;  // while there is none
    int32_t width = 0, height = 0;                    // the size it is drawn at
    int32_t requestedWidth = 0, requestedHeight = 0;  // taken again when it comes back on
    int32_t createdWidth = 0, createdHeight = 0;
    bool drawEnabled = true;  // application_surface_draw_enable: copied to the window
};
extern AppSurfaceState g_AppSurface;

// Start values for a game whose surface is width x height (no surface yet).
void AppSurface_Reset(int32_t width, int32_t height);
// The draw pass's upkeep: create, resize or free as the settings say.
void AppSurface_Upkeep();
// application_surface_enable: the current size is kept as the requested
// size when the surface is enabled now.
void AppSurface_Enable(bool on);
// The id while the surface is active and exists, else -1.
int32_t AppSurface_ActiveId();

// The rectangle (x1, y1, x2, y2) in window pixels where an application
// surface of aw x ah is shown in a w x h window: letterboxed when the aspect
// is kept and the surface is in use, else the whole window.
void AppSurface_ScreenRect(bool keepAspect, bool surfaceInUse, int32_t w, int32_t h, int32_t aw, int32_t ah,
                           int32_t out[4]);
// The same for the display, the game's keep-aspect option and the surface now.
void AppSurface_GetScreenRect(int32_t out[4]);

// Where a surface of sw x sh lands in the rectangle (x, y, width, height):
// the left and top bands and the drawn size.
struct AppSurfacePlacement {
    float left, top, width, height;
};
AppSurfacePlacement AppSurface_Place(float sw, float sh, float width, float height, bool keepAspect);
// Draws the surface into the window rectangle. With resetStates the render
// states that could change the copy are off for it and the default shader
// draws it; the covered window columns are recorded in
// g_AppSurfaceWindowRect (left, top, right, bottom).
void AppSurface_DrawToWindow(int32_t surface, float x, float y, float width, float height, bool keepAspect,
                             bool resetStates);
extern int32_t g_AppSurfaceWindowRect[4];
