// The sprite resource built-ins: facts of a sprite (sprite_exists to
// sprite_get_bbox_bottom, sprite_collision_mask), and the run-time sprite
// rows (sprite_set_offset to sprite_save: offsets and boxes, alpha from
// another sprite, sprites from surfaces, sprite_add, sprite_add_ext,
// sprite_replace, sprite_save_strip, sprite_delete, sprite_duplicate,
// sprite_assign, sprite_merge, sprite_save), plus the tile-set facts
// (tileset_get_name, tileset_get_info) that the layer table registers.
//
// A sprite argument is a sprite reference (a plain number is its index): the
// facts sprite_exists, sprite_get_name, sprite_get_number and
// sprite_get_width read it without a range check (sprite_exists without any
// report), the rest report a reference to no sprite as a runtime error.
// sprite_add and sprite_add_ext give references, the others numbers.
// sprite_save and sprite_save_strip write PNG files into the save area only.
#pragma once

#include <vector>

#include "value/builtin_registry.h"

// Rows before "sprite_set_cache_size" and after "sprite_get_tpe" in the
// resource group.
const std::vector<BuiltinFunction>& SpriteResource_RowsBefore();
const std::vector<BuiltinFunction>& SpriteResource_RowsAfter();
// tileset_get_texture, tileset_get_uvs, tileset_get_name, tileset_get_info.
const std::vector<BuiltinFunction>& Tileset_Rows();
