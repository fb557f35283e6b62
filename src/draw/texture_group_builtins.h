// The texture and texture-group built-ins of the "Resource.." group:
// texture_is_ready, texture_prefetch, texture_flush, the texturegroup_get_*
// lists, texturegroup_load, texturegroup_unload, texturegroup_get_status and
// texturegroup_set_mode. They take a texture (a slot number or a texture
// value a built-in handed out) or a group name (case-insensitive), answer
// as the texture loading manager reports (graphics/texture_load_manager.h),
// and print their own "not found" lines for a group that does not exist.
// Their rows sit in the sprite resource table (draw/sprite_builtins.cpp).
#pragma once

#include <cstdint>

#include "value/builtin_registry.h"

void F_TextureIsReady(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
void F_TexturePrefetch(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
void F_TextureFlush(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
void F_TextureGroupGetTextures(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
void F_TextureGroupGetSprites(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
void F_TextureGroupGetFonts(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
void F_TextureGroupGetTilesets(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
void F_TextureGroupGetNames(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
void F_TextureGroupLoad(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
void F_TextureGroupUnload(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
void F_TextureGroupGetStatus(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
void F_TextureGroupSetMode(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
