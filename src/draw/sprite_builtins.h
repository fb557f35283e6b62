// The sprite built-ins: the draw-sprite family (draw_self to
// draw_sprite_tiled_ext) and the sprite texture, speed and nine-slice
// built-ins (cache sizes, page entry, prefetch, flush, playback speed,
// sprite_get_nineslice, sprite_set_nineslice, sprite_nineslice_create,
// texture debug messages). They read their arguments with the argument readers, report
// missing sprites and refused kinds with runtime errors or console messages
// as each says, and draw through CSprite's operations (draw/sprite_table.h).
//
// Sprites_RunnerPlugin reads SPRT and BGND, fills the sprite services of the
// instance, the collision tests' per-pixel stage (draw/collision_masks.h) and
// the built-in variables, registers the built-ins at the points
// "draw.sprites" (drawing, group "Graphic..") and "draw.sprite_resources"
// (group "Resource.."), and frees both tables at the end of the game.
#pragma once

#include "runner/runner_plugins.h"
#include "value/builtin_registry.h"

const BuiltinFunction* SpriteDrawBuiltins_Table(int32_t* count);
const BuiltinFunction* SpriteResourceBuiltins_Table(int32_t* count);
RunnerPlugin Sprites_RunnerPlugin();
// The sprite entries of the instance and variable services (on) or none (off).
void Sprites_SetServices(bool on);
