// The room draw pass of every frame (Room_DrawViews, handed to the frame's
// Draw phase): Pre-Draw on the window (clearing it once to the window
// colour before the first instance when the room clears the display, or
// after Pre-Draw when no instance did); then each visible view, or the whole
// room when views are off, through its camera: the room colour clear when
// the room shows it, Draw Begin, the layers (Layer_DrawAll), Draw End; then
// Post-Draw and the GUI events (Draw GUI Begin, Draw GUI, Draw GUI End).
// The deferred work is flushed after each event but Pre-Draw.
#pragma once

#include <cstdint>

void Room_DrawViews();
// Hands Room_DrawViews to the frame's Draw phase and the sprite and tile-set
// readers to the layers' animation.
void RoomDraw_Install();
// What the pass reads of the shell; a null member gives black and the
// target's size.
struct RoomDrawShellServices {
    uint32_t (*windowColour)();  // 0xBBGGRR
    int32_t (*guiWidth)();
    int32_t (*guiHeight)();
};
void RoomDraw_SetShellServices(const RoomDrawShellServices& services);
