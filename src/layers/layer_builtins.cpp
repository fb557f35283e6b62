#include "layers/layer_builtins.h"

#include <cstring>
#include <iterator>
#include <strings.h>

#include "draw/camera.h"
#include "value/arg_readers.h"
#include "value/rvalue.h"
#include "value/runtime_error.h"
#include "value/builtin_registry.h"
#include "world/room.h"
#include "world/room_layers.h"

namespace {

// Presets -1 and checks the count; false after the error.
bool Begin(RValue* result, int32_t argc, int32_t want, const char* name) {
    *result = RValue_MakeReal(-1);
    if (argc == want) return true;
    VM_Error("%s() - wrong number of arguments", name);
    return false;
}

// The layer named or numbered by argument 0 in the current room, or null.
RoomLayer* LayerArg(const RValue* args) {
    if (!g_RunRoom) return nullptr;
    RoomLayers* layers = &g_RunRoom->layers;
    if (RValue_Kind(&args[0]) == RVK_STRING) {
        const char* name = Arg_ReadString(args, 0);
        if (!name) return nullptr;
        // The vector runs from the greatest depth, newest first among equals.
        for (auto it = layers->layers.rbegin(); it != layers->layers.rend(); ++it)
            if (!it->name.empty() && strcasecmp(it->name.c_str(), name) == 0) return &*it;
        return nullptr;
    }
    return Layers_FindById(layers, Arg_ReadInt32(args, 0));
}

RoomLayer* Found(RValue* result, int32_t argc, int32_t want, const char* name, const RValue* args) {
    return Begin(result, argc, want, name) ? LayerArg(args) : nullptr;
}

void SetScript(RValue* result, int32_t argc, RValue* args, const char* name, LayerScript RoomLayer::*slot) {
    RoomLayer* layer = Found(result, argc, 2, name, args);
    if (!layer || !Script_ValidateReference(args[1], name)) return;
    LayerScript& script = layer->*slot;
    script.Set(args[1]);
    if (script.Runs()) Layers_MakeScriptInstance();
}

void GetScript(RValue* result, int32_t argc, RValue* args, const char* name, LayerScript RoomLayer::*slot) {
    if (RoomLayer* layer = Found(result, argc, 1, name, args)) {
        const RValue& stored = (layer->*slot).Get();
        *result = stored;
        RValue_CopyRef(result, &stored);
    }
}

const BuiltinFunction kBuiltins[] = {
    {"layer_script_begin", F_LayerScriptBegin, 2},
    {"layer_script_end", F_LayerScriptEnd, 2},
    {"layer_shader", F_LayerShader, 2},
    {"layer_get_script_begin", F_LayerGetScriptBegin, 1},
    {"layer_get_script_end", F_LayerGetScriptEnd, 1},
    {"layer_get_shader", F_LayerGetShader, 1},
    {"tilemap_set_global_mask", F_TilemapSetGlobalMask, 1},
    {"tilemap_get_global_mask", F_TilemapGetGlobalMask, 0},
};

void RegisterAt(const char* point) {
    if (std::strcmp(point, "layers.functions") == 0) Layer_RegisterFunctions();
}

}  // namespace

void F_LayerScriptBegin(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    SetScript(result, argc, args, "layer_script_begin", &RoomLayer::beginScript);
}

void F_LayerScriptEnd(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    SetScript(result, argc, args, "layer_script_end", &RoomLayer::endScript);
}

void F_LayerGetScriptBegin(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    GetScript(result, argc, args, "layer_get_script_begin", &RoomLayer::beginScript);
}

void F_LayerGetScriptEnd(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    GetScript(result, argc, args, "layer_get_script_end", &RoomLayer::endScript);
}

void F_LayerShader(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    if (RoomLayer* layer = Found(result, argc, 2, "layer_shader", args)) layer->shader = Arg_ReadInt32(args, 1);
}

void F_LayerGetShader(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    if (RoomLayer* layer = Found(result, argc, 1, "layer_get_shader", args)) *result = RValue_MakeReal(layer->shader);
}

void F_TilemapSetGlobalMask(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    if (Begin(result, argc, 1, "tilemap_set_global_mask")) g_TileGlobalMask = Arg_ReadUInt32(args, 0);
}

void F_TilemapGetGlobalMask(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue*) {
    *result = RValue_MakeReal(static_cast<double>(g_TileGlobalMask));
}

void Layer_RegisterFunctions() {
    for (const BuiltinFunction& f : kBuiltins) Function_Register(f.name, f.function, f.argCount);
}

RunnerPlugin Layers_RunnerPlugin() {
    RunnerPlugin plugin{};
    plugin.name = "layers";
    plugin.registerBuiltins = RegisterAt;
    return plugin;
}
