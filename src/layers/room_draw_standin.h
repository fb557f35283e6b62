// STAND-IN until the layers draw: the room draw pass runs the Draw events in
// their order, with nothing drawn. Pre-Draw once; for every visible view (or
// once when views are off) Draw Begin, Draw and Draw End; Post-Draw; then
// Draw GUI Begin, Draw GUI and Draw GUI End. Each event runs layer by layer
// from the greatest depth, on the visible instances in play of each layer in
// the layer's order (an instance on no layer counts at its own depth); the
// deferred work is flushed after each event but Pre-Draw.
#pragma once

void Room_DrawViews();
// Hands Room_DrawViews to the frame's Draw phase.
void RoomDraw_Install();
