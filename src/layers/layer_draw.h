// Drawing the current room's layers, for the room draw pass.
//
// Layer_DrawAll draws the Draw event proper within a culling rectangle
// (room coordinates x1, y1, x2, y2): every visible layer from the greatest
// depth to the smallest, each element by its type: instances by their Draw
// event or, without one, their sprite; backgrounds (tiled, stretched, or a
// solid fill without a sprite); sprite elements; tile maps; legacy tiles.
// A deactivated instance element ends its layer's walk (deactivated
// instances sit last). Sequence and particle-system elements draw nothing.
//
// Layer_PerformDrawEvent performs any other Draw subtype on the drawable
// instances of each visible layer; Layer_PerformPreDrawEvent does the same
// for Pre-Draw and, asked to, clears the target to the given colour once,
// right before the first instance is performed.
//
// Tilemap_Draw draws a tile-map element's cells in the visible range: the
// cell word's index (bits 0-18 after the element's mask) picks the tile
// set's frame-table entry for the current animation frame; mirror (bit 28),
// flip (29) and rotate (30) turn the tile. Indices at or above the tile
// count, frames outside the table and zero tile sizes draw nothing.
//
// An instance is drawable when visible and neither destroyed, deactivated
// nor awaiting destruction. Main thread only.
#pragma once

#include <cstdint>

#include "world/room_layers.h"

struct CullRect {
    float x1, y1, x2, y2;
};

void Layer_DrawAll(const CullRect& rect);
void Layer_PerformDrawEvent(const CullRect& rect, int32_t type, int32_t subtype);
// True when it cleared the target.
bool Layer_PerformPreDrawEvent(const CullRect& rect, int32_t type, int32_t subtype, bool clearFirst,
                               uint32_t clearColour);

// With a layer the position is the layer's offset plus the element's;
// without, (x, y).
void Tilemap_Draw(const CullRect& rect, const RoomLayer* layer, const LayerElement& element, float x, float y);
