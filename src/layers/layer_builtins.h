// The layer built-ins that feed layer drawing: a layer's begin and end
// scripts and its shader (layer_script_begin, layer_script_end,
// layer_get_script_begin, layer_get_script_end, layer_shader,
// layer_get_shader), and the global tile mask (tilemap_set_global_mask,
// tilemap_get_global_mask), registered at the point "layers.functions".
//
// Each presets its result (-1), checks its argument count ("<name>() - wrong
// number of arguments"; tilemap_get_global_mask does not check), then finds
// the layer in the current room: a string argument names it (the first in
// ascending depth order whose name matches ignoring ASCII case), anything
// else is read as a layer id. A missing layer or room is silent and keeps
// the default. A script value must be a number, a method or a script
// reference ("<name> :: invalid script reference" otherwise); storing one
// that runs makes the layer script instance. Shader ids are stored as given.
#pragma once

#include <cstdint>

#include "runner/runner_plugins.h"

struct RValue;
class ScriptObject;

RunnerPlugin Layers_RunnerPlugin();
void Layer_RegisterFunctions();

void F_LayerScriptBegin(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
void F_LayerScriptEnd(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
void F_LayerGetScriptBegin(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
void F_LayerGetScriptEnd(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
void F_LayerShader(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
void F_LayerGetShader(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
void F_TilemapSetGlobalMask(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
void F_TilemapGetGlobalMask(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
