// A room's layers in a saved game: one record per layer in list order, with
// the layer's background, tile-map, sprite and legacy tile elements (each
// kind as a counted group in list order). Instance elements are not saved:
// restored instances go back onto their layers by id. Particle systems,
// sequences and old tile maps are not saved, nor the layer's effect
// description; the effect value is saved as -1. A begin or end script is
// saved as its number (-1 for a method, which is not saved). A layer or tile
// map without a name has the one-character text of code 4 in its place,
// read back as no name.
//
// Reading fills a detached layer (Layers_ReadSaved) so that a damaged save
// is refused before any room changes; Layers_AddRestored puts it in a room
// (last, keeping the saved order) with new element ids in the room's
// lookups. Restored layers keep their saved ids.
#pragma once

#include "world/room_layers.h"

class SaveWriter;
class SaveReader;

void Layers_WriteSaved(SaveWriter& out, const RoomLayer& layer);
// False (with the reader's reason) when the record is truncated or its
// counts do not fit the bytes left.
bool Layers_ReadSaved(SaveReader& in, RoomLayer* layer);
// Appends a layer read in list order; its elements take new ids.
void Layers_AddRestored(RoomLayers* layers, RoomLayer&& layer);
