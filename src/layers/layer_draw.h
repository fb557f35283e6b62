// Drawing the current room's layers, for the room draw pass.
//
// Layer_DrawAll draws the Draw event proper within a culling rectangle
// (room coordinates x1, y1, x2, y2): every visible layer from the greatest
// depth to the smallest, each element by its type: instances by their Draw
// event or, without one, their sprite; backgrounds (tiled, stretched, or a
// solid fill without a sprite); sprite elements; tile maps; legacy tiles.
// A deactivated instance element ends its layer's instance walk
// (deactivated instances sit last, after the other elements). Sequence and
// particle-system elements draw through the draw hooks (nothing while they
// are null). A Draw event may remove or move instances, elements and whole
// layers: the walk draws only what is still on the layer when its turn
// comes, looking each element up again by id.
//
// Around each layer a pass calls the effect hook's "layer_begin", sets the
// layer's shader (as shader_set does: an id naming no shader raises
// "Illegal shader handle"), runs the begin script, draws or performs the
// layer, runs the end script, resets the shader and calls "layer_end".
// While a layer script or effect method runs, the event context (object,
// type, number) is (layer id, 8, subtype); a method is called with the
// camera scripts' instance, a script index with the layer script instance as
// self and other, standing on the layer for the call. A runtime error raised
// there propagates like one raised in a Draw event.
//
// Layer_PerformDrawEvent performs any other Draw subtype on the drawable
// instances of each visible layer, with the layer scripts only while the
// layer script instance exists. While it does not, a subtype that no object
// has does nothing at all (no hooks, no shaders), and one object with a
// single instance visits only that instance's layer.
// Layer_PerformPreDrawEvent does the same for Pre-Draw, runs the layer
// scripts on every layer it visits, never sets the depth and, asked to,
// clears the target to the given colour once, right before the first
// instance is performed.
//
// Tilemap_Draw draws a tile-map element's cells in the visible range: the
// cell word's index (bits 0-18 after the element's mask and the global tile
// mask) picks the tile
// set's frame-table entry for the current animation frame; mirror (bit 28),
// flip (29) and rotate (30) turn the tile. Indices at or above the tile
// count, frames outside the table and zero tile sizes draw nothing.
//
// An instance is drawable when visible and neither destroyed, deactivated
// nor awaiting destruction. Main thread only.
#pragma once

#include <cstdint>

#include "world/room_layers.h"

class Instance;

struct CullRect {
    float x1, y1, x2, y2;
};

// What layer drawing calls in the subsystems above it; null members do
// nothing.
struct LayerDrawHooks {
    // The layer's effect method ("layer_begin" or "layer_end") with the layer
    // id, when its FX value is an effect that has it; called only for a
    // layer whose effect is enabled, with the event context set.
    void (*callEffect)(const RoomLayer& layer, const char* method);
    // The element is the room's own record: a sequence refresh clears its change mask.
    void (*drawSequence)(const CullRect& rect, const RoomLayer& layer, LayerElement& element);
    void (*drawParticleSystem)(const CullRect& rect, const RoomLayer& layer, const LayerElement& element);
};
// Replaces the whole record: read it, set your own members, write it back.
void Layer_SetDrawHooks(const LayerDrawHooks& hooks);
const LayerDrawHooks& Layer_GetDrawHooks();

void Layer_DrawAll(const CullRect& rect);
// What a drawable instance draws: its Draw event with it as the drawing
// instance, or without one its sprite (for sequences drawing the instances
// they drive).
void Layer_DrawInstanceImage(Instance* inst);
void Layer_PerformDrawEvent(const CullRect& rect, int32_t type, int32_t subtype);
// True when it cleared the target.
bool Layer_PerformPreDrawEvent(const CullRect& rect, int32_t type, int32_t subtype, bool clearFirst,
                               uint32_t clearColour);

// With a layer the position is the layer's offset plus the element's;
// without, (x, y).
void Tilemap_Draw(const CullRect& rect, const RoomLayer* layer, const LayerElement& element, float x, float y);
// One tile of a tile set with Tilemap_Draw's rules, its top-left corner at
// (x, y), in the draw colour and alpha: the word is masked by the global tile
// mask only, and the frame reduced by the tile set's frames per tile.
// Nothing when it lies outside rect.
void Tilemap_DrawTile(const CullRect& rect, int32_t tileset, uint32_t word, int32_t frame, float x, float y);

// The forced draw depth (layer_force_draw_depth): while the switch is on,
// every layer pass and draw_tilemap / draw_tile draw at the forced depth
// (clamped to -16000..16000 when stored) in place of their own.
extern bool g_LayerForceDrawDepth;
extern float g_LayerForcedDepth;
// The depth a layer draws at: the forced depth while forced, else its own.
float Layer_DrawDepth(const RoomLayer& layer);
