// The layer built-in table (Layer_RegisterFunctions, at the point
// "layers.functions"), in its order: the layer rows (find, create, destroy,
// show, offset, scroll, scripts, shader, instances on layers), the
// background element rows, the sprite element rows (layer_element_builtins.h)
// and the tile-map rows (tilemap_builtins.h; the global tile mask pair,
// tilemap_set_global_mask and tilemap_get_global_mask, is defined here).
// Rows still to come take their places between these groups in
// Layer_BuiltinTable.
//
// The shared steps (preset, count check, target room, layer and element
// arguments) are in layer_builtin_support.h; tilemap_get_global_mask does
// not check its count. Beyond them:
// - layer_get_id reads its argument as a name always; layer_get_id_at_depth
//   gives the ids of the unmanaged layers at a depth in ascending depth
//   order, or [-1]; layer_create takes an optional name (else "_layer_" and
//   the id in lower-case hexadecimal) and, with no room at all, still gives
//   the id it took;
// - layer_destroy removes the layer and destroys its instances;
//   layer_destroy_instances destroys the instances only (the layer stays);
// - layer_add_instance moves an instance of the running room onto the
//   layer with the layer's depth (onto a layer of its depth when taking it
//   off removed the named layer), or records the id on a layer of a room not
//   running; layer_has_instance takes an instance id (above 99999) or an
//   object index (its children count);
// - setters store in the field's width and give -1; layer_set_visible reads
//   a boolean (true above 0.5);
// - a script value must be a number, a method or a script reference
//   ("<name> :: invalid script reference" otherwise); storing one that runs
//   makes the layer script instance. Shader ids are stored as given.
// Debug lines name the built-in and what is missing; the missing layer and
// instance of layer_add_instance are runtime errors.
#pragma once

#include <cstdint>
#include <vector>

#include "runner/runner_plugins.h"
#include "value/builtin_registry.h"

struct RValue;
class ScriptObject;

RunnerPlugin Layers_RunnerPlugin();
void Layer_RegisterFunctions();
// Every row Layer_RegisterFunctions registers, in its order.
std::vector<BuiltinFunction> Layer_BuiltinTable();

void F_LayerScriptBegin(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
void F_LayerScriptEnd(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
void F_LayerGetScriptBegin(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
void F_LayerGetScriptEnd(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
void F_LayerShader(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
void F_LayerGetShader(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
void F_TilemapSetGlobalMask(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
void F_TilemapGetGlobalMask(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
