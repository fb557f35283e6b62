/*
 * Implements the script built-ins that find, create, change and destroy room layers, and gathers
 * these rows with those of the related layer, tile and tile-map sources into one table. A typical
 * call presets its result and checks its count, resolves the target room and then the layer, and
 * reads or writes the layer's fields or hands the work to the Layers_ functions. Getters and
 * setters of the same kind share a helper that takes a pointer to the field. No layer pointer is
 * kept between calls. Registration runs from the plugin through RegisterAt, which adds the whole
 * table at one named point.
 */
#include "layers/layer_builtins.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "core/console.h"
#include "draw/camera.h"
#include "draw/draw_builtins.h"
#include "draw/sprite_resource_builtins.h"
#include "layers/layer_builtin_support.h"
#include "layers/layer_element_builtins.h"
#include "layers/layer_query_builtins.h"
#include "layers/legacy_tile_builtins.h"
#include "layers/tilemap_builtins.h"
#include "layers/tilemap_collision.h"
#include "value/arg_readers.h"
#include "value/builtin_registry.h"
#include "value/instance.h"
#include "value/instance_map.h"
#include "value/rvalue.h"
#include "value/runtime_error.h"
#include "world/object_table.h"
#include "world/room.h"
#include "world/room_layers.h"

// ---- shared steps ------------------------------------------------------------------------------

LayerTarget Layer_Target() {
    // Without a target room the members keep their null and false defaults, so callers can pass
    // layers straight to Layer_FindArg, which accepts null.
    LayerTarget target;
    target.room = Layers_GetTargetRoom();
    if (!target.room) return target;
    target.layers = &target.room->layers;
    target.current = target.room == g_RunRoom;
    return target;
}

// Callers must stop on false: the arguments they would read next may not be there. The preset is
// already in the result by then.
bool Layer_Begin(RValue* result, int32_t argc, int32_t want, const char* name, double preset) {
    *result = RValue_MakeReal(preset);
    if (argc == want) return true;
    VM_Error("%s() - wrong number of arguments", name);
    return false;
}

// The argument's kind decides the lookup: the string "3" looks for a layer of that name, the
// number 3 for the layer with id 3. A null list, from a missing room, is treated like a missing
// layer.
RoomLayer* Layer_FindArg(RoomLayers* layers, const RValue* arg) {
    if (!layers) return nullptr;
    if (RValue_Kind(arg) == RVK_STRING) return Layers_FindByName(layers, Arg_ReadString(arg, 0));
    return Layers_FindById(layers, Arg_ReadInt32(arg, 0));
}

LayerElement* Layer_ElementArg(const RValue* args, int32_t type) {
    const LayerElementRef ref = Layers_FindElement(Layer_Target().layers, Arg_ReadInt32(args, 0));
    // An id that belongs to an element of another type gives null, so a caller can treat the
    // record it gets as the type it asked for.
    return ref && ref.type == type ? ref.element : nullptr;
}

namespace {

// The layer of argument 0 in the target room, after the preset and count check.
RoomLayer* Found(RValue* result, int32_t argc, int32_t want, const char* name, const RValue* args,
                 double preset = -1) {
    // The count is checked first because the lookup reads argument 0. Null can mean a wrong count
    // or a missing layer; callers needn't tell them apart, since the preset is the answer to both.
    return Layer_Begin(result, argc, want, name, preset) ? Layer_FindArg(Layer_Target().layers, args) : nullptr;
}

// As Found, with the debug line "<name>() - <missing>" when there is no layer.
RoomLayer* FoundOrSay(RValue* result, int32_t argc, int32_t want, const char* name, const RValue* args,
                      const char* missing, double preset = -1) {
    // Unlike Found, the two failures are kept apart, so the debug line is printed only for a
    // missing layer and not on top of a count error.
    if (!Layer_Begin(result, argc, want, name, preset)) return nullptr;
    RoomLayer* layer = Layer_FindArg(Layer_Target().layers, args);
    if (!layer) g_DebugConsole->Output("%s() - %s\n", name, missing);
    return layer;
}

constexpr char kNotInRoom[] = "could not find specified layer in current room";

void SetScript(RValue* result, int32_t argc, RValue* args, const char* name, LayerScript RoomLayer::*slot) {
    RoomLayer* layer = Found(result, argc, 2, name, args);
    // The reference is checked before anything is stored, so a refused script leaves the layer's
    // old one in place.
    if (!layer || !Script_ValidateReference(args[1], name)) return;
    LayerScript& script = layer->*slot;
    script.Set(args[1]);
    // Asked after Set, because Runs must judge the new value. The script instance is requested
    // only if that value runs.
    if (script.Runs()) Layers_MakeScriptInstance();
}

void GetScript(RValue* result, int32_t argc, RValue* args, const char* name, LayerScript RoomLayer::*slot) {
    if (RoomLayer* layer = Found(result, argc, 1, name, args)) {
        const RValue& stored = (layer->*slot).Get();
        *result = stored;
        // The assignment copies only the fields. RValue_CopyRef must follow it for values that
        // refer to something, because the layer keeps its own copy.
        RValue_CopyRef(result, &stored);
    }
}

void SetFloat(RValue* result, int32_t argc, RValue* args, const char* name, float RoomLayer::*field) {
    // A successful write also answers -1, so the result doesn't tell a script whether the layer
    // was found.
    if (RoomLayer* layer = Found(result, argc, 2, name, args)) layer->*field = Arg_ReadFloat(args, 1);
}

void GetFloat(RValue* result, int32_t argc, RValue* args, const char* name, float RoomLayer::*field) {
    // The preset is 0 here, so a missing layer reads the same as a layer whose field is 0;
    // layer_exists tells them apart.
    if (RoomLayer* layer = Found(result, argc, 1, name, args, 0)) *result = RValue_MakeReal(layer->*field);
}

void F_LayerGetId(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    if (!Layer_Begin(result, argc, 1, "layer_get_id")) return;
    // Always a name: layer_get_id(3) looks for the layer named "3".
    if (RoomLayer* layer = Layers_FindByName(Layer_Target().layers, Arg_ReadString(args, 0)))
        *result = RValue_MakeReal(layer->id);
}

// Every path answers an array, with the single entry -1 for no room, a wrong count or no match, so
// a script can read entry 0 without a test. The room is looked at first: without one, a wrong
// count raises no error.
void F_LayerGetIdAtDepth(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    const double none = -1;
    RoomLayers* layers = Layer_Target().layers;
    if (!layers) return Array_CreateReals(result, 1, &none);
    if (argc != 1) {
        VM_Error("layer_get_id_at_depth() - takes a single argument");
        return Array_CreateReals(result, 1, &none);
    }
    const int32_t depth = Arg_ReadInt32(args, 0);
    std::vector<double> ids;
    // Walks the list from its end and passes over managed layers. If the layers at this depth are
    // stored as 4, 7 (managed) and 9, the result is 9, 4.
    for (auto it = layers->layers.rbegin(); it != layers->layers.rend(); ++it)
        if (it->depth == depth && !it->managed) ids.push_back(it->id);
    if (ids.empty()) return Array_CreateReals(result, 1, &none);
    Array_CreateReals(result, int32_t(ids.size()), ids.data());
}

void F_LayerGetDepth(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    if (RoomLayer* layer = FoundOrSay(result, argc, 1, "layer_get_depth", args, "layer not found in current room"))
        *result = RValue_MakeReal(layer->depth);
}

void F_LayerCreate(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    *result = RValue_MakeReal(-1);
    // The name is optional, so one argument is enough, and arguments after the second are ignored.
    if (argc < 1) return VM_Error("layer_create() - must have at least 1 argument");
    const int32_t depth = Arg_ReadInt32(args, 0);
    const char* name = argc >= 2 ? Arg_ReadString(args, 1) : nullptr;
    RoomLayers* layers = Layer_Target().layers;
    if (!layers) {
        // Before any room: the id is taken, the layer belongs nowhere.
        *result = RValue_MakeReal(Layers_TakeLayerId(nullptr));
        return;
    }
    RoomLayer* layer = Layers_Create(layers, depth, name, false);
    // The default name contains the layer's id, so it can only be made after the layer exists. The
    // id is written in hexadecimal: 26 gives "_layer_1a". The longest such name, with eight
    // digits, fits the buffer easily.
    if (!name) {
        char made[32];
        std::snprintf(made, sizeof made, "%s_%x", "_layer", static_cast<unsigned>(layer->id));
        layer->name = made;
    }
    *result = RValue_MakeReal(layer->id);
}

void F_LayerDestroy(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    // The room's layers can't be null in the removal, since a layer was just found in them. The
    // result stays -1 whether or not a layer was removed.
    if (RoomLayer* layer = FoundOrSay(result, argc, 1, "layer_destroy", args, "layer not found in current room"))
        Layers_RemoveLayer(Layer_Target().layers, layer->id);
}

void F_LayerDestroyInstances(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    *result = RValue_MakeReal(-1);
    // Checks its count by hand so that a missing room can return silently, while a missing layer
    // in an existing room prints a debug line.
    if (argc != 1) return VM_Error("layer_destroy_instances() - takes one argument");
    RoomLayers* layers = Layer_Target().layers;
    if (!layers) return;
    RoomLayer* layer = Layer_FindArg(layers, args);
    if (!layer) return (void)g_DebugConsole->Output("layer_destroy_instances() - can't find specified layer\n");
    // Destroy events may put instances on the layer, or take some off: the
    // walk starts again from the first instance element after each one,
    // passing over those it has handled. The layer stays, managed or not.
    const int32_t layerId = layer->id;
    // Holds instance ids, not pointers, so entries stay usable after their instances are gone.
    // With 5 and 8 on the layer, and 5's Destroy event adding 12 at the end, the order is 5, 8,
    // 12.
    std::vector<int32_t> handled;
    for (;;) {
        // Found again by id on each turn, because a Destroy event may have removed the layer; the
        // walk then ends.
        RoomLayer* current = Layers_FindById(layers, layerId);
        if (!current) return;
        int32_t next = -1;
        for (int32_t id : current->instanceIds) {
            if (std::find(handled.begin(), handled.end(), id) == handled.end()) {
                next = id;
                break;
            }
        }
        if (next == -1) return;
        // Recorded before the removal, so an instance that is still listed on the layer afterwards
        // is not picked again. Without this the loop could handle the same one forever.
        handled.push_back(next);
        Layers_RemoveElement(layers, Layers_InstanceElementId(*layers, next), false, true);
    }
}

void F_LayerAddInstance(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    if (!Layer_Begin(result, argc, 2, "layer_add_instance")) return;
    const LayerTarget target = Layer_Target();
    RoomLayer* layer = Layer_FindArg(target.layers, args);
    // A missing layer is a runtime error here, not the debug line that layer_has_instance prints
    // with the same words.
    if (!layer) return VM_Error("layer_add_instance() - %s", kNotInRoom);
    const int32_t id = Arg_ReadInt32(args, 1);
    if (!target.current) {
        // Another room: the id is recorded on the layer; no instance is touched.
        Layers_AddInstanceIdToLayer(target.layers, layer, id);
        return;
    }
    // A negative id is never looked up; it takes the same error as an id with no instance.
    Instance* inst = id >= 0 ? InstanceMap_Find(id) : nullptr;
    if (!inst) return VM_Error("layer_add_instance() - could not find specified instance");
    // Saved before the removal, because the layer pointer must not be used once
    // Layers_RemoveInstance has run; the lookup below gets a fresh one.
    const int32_t layerId = layer->id;
    Layers_RemoveInstance(target.layers, inst);
    // Taking it off may have removed the layer itself (a managed layer that
    // only it kept): it then goes onto a layer of its depth.
    if (RoomLayer* still = Layers_FindById(target.layers, layerId)) Layers_AddInstanceToLayer(target.layers, still, inst);
    else Layers_AddInstance(target.layers, inst);
}

void F_LayerHasInstance(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    // The -1 that FoundOrSay presets is replaced by false on the next line, so a wrong count and a
    // missing layer both answer false.
    RoomLayer* layer = FoundOrSay(result, argc, 2, "layer_has_instance", args, kNotInRoom);
    *result = RValue_MakeBool(false);
    if (!layer) return;
    const int32_t n = Arg_ReadInt32(args, 1);
    // One argument serves for two kinds of number, split by size: 100001 is looked up as an
    // instance, while 12 is taken as an object index.
    if (n > 99999) {
        // This path asks the instance and doesn't search the layer's list. The instance must carry
        // the on-layer flag and name this layer's id; the id alone is not enough.
        const Instance* inst = InstanceMap_Find(n);
        if (!inst) return (void)g_DebugConsole->Output("layer_has_instance() - could not find specified instance\n");
        *result = RValue_MakeBool((inst->m_Instflags & INSTFLAG_ON_LAYER) && inst->m_LayerID == layer->id);
        return;
    }
    // An object index: an instance of it or of a child; only the running
    // room's instance elements carry instances.
    if (!Layer_Target().current) return;
    for (int32_t id : layer->instanceIds) {
        // A listed id without an instance is skipped and the search goes on.
        const Instance* inst = InstanceMap_Find(id);
        if (!inst) continue;
        // The object's own index is compared first, and only then its ancestry. The first match
        // ends the search.
        if (inst->i_objectindex == n || Object_InheritsFrom(Object_Get(inst->i_objectindex), n)) {
            *result = RValue_MakeBool(true);
            return;
        }
    }
}

void F_LayerSetVisible(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    if (RoomLayer* layer = FoundOrSay(result, argc, 2, "layer_set_visible", args, kNotInRoom))
        layer->visible = Arg_ReadBool(args, 1);
}

void F_LayerGetVisible(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    // The preset is 0, so a missing layer reads as hidden, with the debug line as the only
    // difference.
    if (RoomLayer* layer = FoundOrSay(result, argc, 1, "layer_get_visible", args, kNotInRoom, 0))
        *result = RValue_MakeReal(layer->visible ? 1 : 0);
}

void F_LayerExists(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    // Uses Found, not FoundOrSay: a missing layer is an ordinary answer to this question and
    // prints nothing.
    if (Found(result, argc, 1, "layer_exists", args, 0)) *result = RValue_MakeReal(1);
}

// This and the seven functions below only choose a field and pass the built-in's name for the
// error text; the helpers do the rest.
void F_LayerX(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    SetFloat(result, argc, args, "layer_x", &RoomLayer::x);
}
void F_LayerY(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    SetFloat(result, argc, args, "layer_y", &RoomLayer::y);
}
void F_LayerGetX(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    GetFloat(result, argc, args, "layer_get_x", &RoomLayer::x);
}
void F_LayerGetY(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    GetFloat(result, argc, args, "layer_get_y", &RoomLayer::y);
}
// The speed is only stored here; setting it doesn't move the layer during the call.
void F_LayerHspeed(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    SetFloat(result, argc, args, "layer_hspeed", &RoomLayer::hspeed);
}
void F_LayerVspeed(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    SetFloat(result, argc, args, "layer_vspeed", &RoomLayer::vspeed);
}
void F_LayerGetHspeed(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    GetFloat(result, argc, args, "layer_get_hspeed", &RoomLayer::hspeed);
}
void F_LayerGetVspeed(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    GetFloat(result, argc, args, "layer_get_vspeed", &RoomLayer::vspeed);
}

// The layer rows, in the order of the layer built-in table.
const BuiltinFunction kLayerRows[] = {
    {"layer_get_id", F_LayerGetId, 1},
    {"layer_get_id_at_depth", F_LayerGetIdAtDepth, 1},
    {"layer_get_depth", F_LayerGetDepth, 1},
    {"layer_create", F_LayerCreate, 2},
    {"layer_destroy", F_LayerDestroy, 1},
    {"layer_destroy_instances", F_LayerDestroyInstances, 1},
    {"layer_add_instance", F_LayerAddInstance, 2},
    {"layer_has_instance", F_LayerHasInstance, 2},
    {"layer_set_visible", F_LayerSetVisible, 2},
    {"layer_get_visible", F_LayerGetVisible, 1},
    {"layer_exists", F_LayerExists, 1},
    {"layer_x", F_LayerX, 2},
    {"layer_y", F_LayerY, 2},
    {"layer_get_x", F_LayerGetX, 1},
    {"layer_get_y", F_LayerGetY, 1},
    {"layer_hspeed", F_LayerHspeed, 2},
    {"layer_vspeed", F_LayerVspeed, 2},
    {"layer_get_hspeed", F_LayerGetHspeed, 1},
    {"layer_get_vspeed", F_LayerGetVspeed, 1},
    {"layer_script_begin", F_LayerScriptBegin, 2},
    {"layer_script_end", F_LayerScriptEnd, 2},
    {"layer_shader", F_LayerShader, 2},
    {"layer_get_script_begin", F_LayerGetScriptBegin, 1},
    {"layer_get_script_end", F_LayerGetScriptEnd, 1},
    {"layer_get_shader", F_LayerGetShader, 1},
};

void RegisterAt(const char* point) {
    // Does nothing at other points, so the whole table, including the rows from other sources, is
    // registered at "layers.functions".
    if (std::strcmp(point, "layers.functions") == 0) Layer_RegisterFunctions();
}

}  // namespace

// This and the script and shader functions below stand outside the unnamed namespace, so other
// sources can refer to them; the row table above uses them too.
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
    // A missing layer answers -1, the same as a layer on which layer_shader stored -1.
    if (RoomLayer* layer = Found(result, argc, 1, "layer_get_shader", args)) *result = RValue_MakeReal(layer->shader);
}

void F_TilemapSetGlobalMask(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    // One mask is shared by the whole program, not kept per layer or room. A wrong count leaves it
    // unchanged.
    if (Layer_Begin(result, argc, 1, "tilemap_set_global_mask")) g_TileGlobalMask = Arg_ReadUInt32(args, 0);
}

// Doesn't check its argument count. A double holds every 32-bit value exactly, so a mask with all
// 32 bits set comes back as 4294967295.
void F_TilemapGetGlobalMask(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue*) {
    *result = RValue_MakeReal(static_cast<double>(g_TileGlobalMask));
}

// Builds a new table on each call, with this source's rows first and the other groups after them
// in a fixed order. The tile-map rows come in two parts, with the tileset rows between them.
std::vector<BuiltinFunction> Layer_BuiltinTable() {
    std::vector<BuiltinFunction> table(std::begin(kLayerRows), std::end(kLayerRows));
    for (const BuiltinFunction& row : LayerQuery_Rows()) table.push_back(row);
    for (const BuiltinFunction& row : LayerBackground_Rows()) table.push_back(row);
    for (const BuiltinFunction& row : LayerSprite_Rows()) table.push_back(row);
    for (const BuiltinFunction& row : LayerActivation_Rows()) table.push_back(row);
    for (const BuiltinFunction& row : Tilemap_FirstRows()) table.push_back(row);
    for (const BuiltinFunction& row : Tileset_Rows()) table.push_back(row);
    for (const BuiltinFunction& row : Tilemap_SecondRows()) table.push_back(row);
    for (const BuiltinFunction& row : LegacyTile_Rows()) table.push_back(row);
    for (const BuiltinFunction& row : LayerInstance_Rows()) table.push_back(row);
    return table;
}

// The table is a temporary that lasts until the loop ends, so no reference to one of its rows may
// be kept after that.
void Layer_RegisterFunctions() {
    for (const BuiltinFunction& f : Layer_BuiltinTable()) Function_Register(f.name, f.function, f.argCount);
}

RunnerPlugin Layers_RunnerPlugin() {
    RunnerPlugin plugin{};
    plugin.name = "layers";
    plugin.registerBuiltins = RegisterAt;
    // Runs as soon as the plugin description is made, not when a registration point is reached.
    TilemapCollision_Install();
    return plugin;
}
