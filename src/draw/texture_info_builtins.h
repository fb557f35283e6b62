// The texture, UV and info built-ins that close the drawing table: where
// sprite frames, tile sets and fonts lie on texture pages (sprite_get_uvs,
// font_get_uvs, tileset_get_uvs, texture_get_uvs: eight numbers, or four for
// fonts), their texture values, sprite_get_info and font_get_info structs,
// font_cache_glyph, the SDF and effect settings of font-file fonts, texture
// sizes, preload and priority, and the global texture scale.
//
// Texture values handed to scripts are the texture table's checked handles
// (kind "ptr"); takers resolve them and treat anything unknown as no
// texture. The tile-set pair is registered in the layer table
// (sprite_resource_builtins.h, Tileset_Rows).
#pragma once

#include <vector>

#include "value/builtin_registry.h"

const std::vector<BuiltinFunction>& TextureInfo_Rows();

void F_TilesetGetTexture(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
void F_TilesetGetUvs(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
