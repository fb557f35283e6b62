// The room draw pass of every frame (Room_DrawViews, handed to the frame's
// Draw phase):
//  1. the application surface's upkeep (layers/application_surface.h);
//  2. Pre-Draw on the window, which clears it to the window colour right
//     before the first instance when the room clears the display;
//  3. the room into the application surface (or straight onto the window
//     while it is off): each visible view through its camera, in its port
//     scaled by the port scale or into its own surface, or the whole room
//     once when views are off; each view clears to the room colour when the
//     room shows it, then Draw Begin, the layers (Layer_DrawAll), Draw End;
//  4. the window clear the room asked for and Pre-Draw did not make, now
//     that the views are drawn; Post-Draw on the window;
//  5. a surface stack left unbalanced ends the pass with an error;
//  6. the application surface copied to the window, letterboxed when the
//     game keeps its aspect ratio; the GUI pass (Draw GUI Begin, Draw GUI,
//     Draw GUI End) in GUI space (layers/gui_space.h); the cursor sprite at
//     the mouse's window position.
// The deferred work is flushed after each event but Pre-Draw.
//
// The port scale is the factor from view-port pixels to application-surface
// pixels: the union of the visible ports stretched over the surface (the
// ports keep their own origin). It is (1, 1) during Pre-Draw, Post-Draw and
// the GUI pass and keeps the views' value after the pass, for the mapping of
// window positions through the view ports.
//
// Main thread only.
#pragma once

#include <cstdint>

void Room_DrawViews();
// Once per frame before the views: view cameras updated, the shell's view
// ports recorded, the port scale set.
void Room_UpdateViewPorts();
// At room start and after a saved game loads: the application surface takes
// the size of the union of the visible ports (at least 8 x 8), or the room's
// size when views are off, within the display.
void Room_SizeApplicationSurface();
void Room_PortScale(float* x, float* y);

// Hands Room_DrawViews to the frame's Draw phase, the sprite and tile-set
// readers to the layers' animation, and the GUI set-up to the surface stack.
void RoomDraw_Install();
// The frames background and sprite elements cycle through: 0 for no sprite;
// for a skeleton sprite its first animation's length in frames (truncated),
// 1 without skeleton data; else its frame count.
int32_t Layer_GetSpriteFrameCount(int32_t sprite);
// Starts the application surface with each game at the render size; the
// game's end puts GUI space and the port scale back to their start.
struct RunnerPlugin;
RunnerPlugin RoomDraw_RunnerPlugin();
// What the pass reaches of the shell; a null member gives black or does
// nothing.
struct RoomDrawShellServices {
    uint32_t (*windowColour)();  // 0xBBGGRR
    void (*clearViewPort)(int32_t slot);
    void (*recordViewPort)(int32_t slot, int32_t targetSurface, int32_t cameraId, float portX, float portY,
                           float portWidth, float portHeight, float viewX, float viewY, float viewWidth,
                           float viewHeight, float angle);
    void (*setPortScale)(float x, float y);
};
void RoomDraw_SetShellServices(const RoomDrawShellServices& services);
