// A room's layers in a saved game: one record per layer in list order, with
// the layer's background, tile-map, sprite and legacy tile elements (each
// kind as a counted group in list order). Instance elements are not saved:
// restored instances go back onto their layers by id. Particle systems,
// sequences and old tile maps are not saved, nor the layer's effect
// description; the begin and end scripts, the effect value and the shader
// are saved as -1 while layers hold none of them.
//
// Reading fills a detached layer (Layers_ReadSaved) so that a damaged save
// is refused before any room changes; Layers_AddRestored puts it in a room
// with new element ids. Restored layers keep their saved ids.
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
