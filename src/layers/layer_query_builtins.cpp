/*
 * Answers script questions about layers and their elements, moves elements, sets layer depths and
 * the forced draw depth, and activates or deactivates a layer's instances. Most functions preset
 * the result, check the count, take the layers from Layer_Target, find the layer or element and
 * then read or act. Where instances matter, they are looked up only while the target is the
 * current room. A wrong count raises an error where it is checked, while a missing layer or
 * element leaves the preset, often with a debug line.
 */
#include "layers/layer_query_builtins.h"

#include <algorithm>
#include <vector>

#include "core/console.h"
#include "draw/draw_builtins.h"
#include "graphics/matrix_set.h"
#include "layers/layer_builtin_support.h"
#include "layers/layer_draw.h"
#include "value/arg_readers.h"
#include "value/instance.h"
#include "value/instance_map.h"
#include "value/rvalue.h"
#include "value/runtime_error.h"
#include "value/shared_string.h"
#include "world/room.h"

namespace {

// Preset -1 and the count check with the row's own text.
bool Begin(RValue* r, int32_t argc, int32_t want, const char* text, double preset = -1) {
    *r = RValue_MakeReal(preset);
    if (argc == want) return true;
    // The result already holds the preset here, so it is defined even when the call fails.
    VM_Error("%s", text);
    return false;
}

// Setting -1 does the same as layer_reset_target_room. The index is passed on without a check
// here.
void F_LayerSetTargetRoom(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* a) {
    Layers_SetTargetRoom(Arg_ReadInt32(a, 0));
}
void F_LayerGetTargetRoom(RValue* r, ScriptObject*, ScriptObject*, int32_t, RValue*) {
    *r = RValue_MakeReal(Layers_TargetRoomIndex());
}
void F_LayerResetTargetRoom(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue*) { Layers_SetTargetRoom(-1); }

void F_LayerGetAll(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue*) {
    if (!Begin(r, argc, 0, "layer_get_all() - doesn't take any arguments")) return;
    RoomLayers* layers = Layer_Target().layers;
    if (!layers) return;
    // The list runs from the greatest depth: walk it backwards.
    std::vector<double> ids;
    // With layers stored at depths 300, 100 and 0, the array gives the ids for 0, 100, 300.
    // Managed layers are left out. A room without other layers gives an empty array, while no room
    // at all leaves -1.
    for (auto it = layers->layers.rbegin(); it != layers->layers.rend(); ++it)
        if (!it->managed) ids.push_back(it->id);
    Array_CreateReals(r, int32_t(ids.size()), ids.data());
}

void F_LayerGetAllElements(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    if (!Begin(r, argc, 1, "layer_get_all_elements() - takes one argument")) return;
    const LayerTarget target = Layer_Target();
    if (!target.layers) return;
    const RoomLayer* layer = Layer_FindArg(target.layers, a);
    if (!layer) return (void)g_DebugConsole->Output("layer_get_all_elements() - can't find specified layer\n");
    // Instance elements of active instances, the other elements, then those
    // of deactivated instances; destroyed instances are left out.
    std::vector<double> active, deactivated;
    for (int32_t instanceId : layer->instanceIds) {
        const double id = Layers_InstanceElementId(*target.layers, instanceId);
        // For a room that is not current there is no instance to ask, so inst stays null: no id is
        // filtered out and all of them count as active. An id that the map does not know is
        // treated the same way.
        const Instance* inst = target.current ? InstanceMap_Find(instanceId) : nullptr;
        if (inst && (inst->m_Instflags & (INSTFLAG_DESTROYED | INSTFLAG_AWAITING_DESTROY))) continue;
        (inst && (inst->m_Instflags & INSTFLAG_DEACTIVATED) ? deactivated : active).push_back(id);
    }
    for (const LayerElement& e : layer->elements) active.push_back(e.id);
    // With instances A (active) and B (deactivated) and one sprite S, the array comes out as A, S,
    // B.
    active.insert(active.end(), deactivated.begin(), deactivated.end());
    Array_CreateReals(r, int32_t(active.size()), active.data());
}

void F_LayerGetName(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    if (!Begin(r, argc, 1, "layer_get_name() - takes a layer name or ID")) return;
    RoomLayers* layers = Layer_Target().layers;
    if (!layers) return;
    const RoomLayer* layer = Layer_FindArg(layers, a);
    if (!layer) return (void)g_DebugConsole->Output("layer_get_name() - can't find specified layer\n");
    RValue_SetString(r, layer->name.c_str());
}

// The element argument 0 gives, with the row's debug lines for no room and no element.
LayerElementRef ElementArg(RValue* r, int32_t argc, const RValue* a, const char* name, const char* countText,
                           int32_t want = 1) {
    // A wrong count raises an error, whereas a missing room or element only writes a debug line.
    // In all three cases the ref is empty and the result stays -1, so callers test the ref alone.
    if (!Begin(r, argc, want, countText)) return {};
    RoomLayers* layers = Layer_Target().layers;
    if (!layers) return g_DebugConsole->Output("%s() - room is invalid\n", name), LayerElementRef{};
    const LayerElementRef ref = Layers_FindElement(layers, Arg_ReadInt32(a, 0));
    if (!ref) g_DebugConsole->Output("%s() - can't find specified element\n", name);
    return ref;
}

void F_LayerDepth(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    if (!Begin(r, argc, 2, "layer_depth() - wrong number of parameters")) return;
    const LayerTarget target = Layer_Target();
    if (!target.layers) return;
    RoomLayer* layer = Layer_FindArg(target.layers, a);
    if (!layer) return (void)g_DebugConsole->Output("layer_depth() - can't find specified layer\n");
    const int32_t depth = Arg_ReadInt32(a, 1);
    // An unchanged depth ends the call here, so the instances are neither rewritten nor recorded.
    if (depth == layer->depth) return;
    // The layer pointer is used again below, so this call has to leave the record where it is.
    Layers_SetLayerDepth(target.layers, layer, depth);
    // The instances report the new depth at once; their layer membership is
    // settled at the next flush.
    if (!target.current) return;
    for (int32_t id : layer->instanceIds) {
        if (Instance* inst = InstanceMap_Find(id)) {
            // The new depth is stored before the change is recorded. Ids without a live instance
            // are passed over.
            inst->i_depth = static_cast<float>(depth);
            Room_RecordDepthChange(inst);
        }
    }
}

void F_LayerGetElementLayer(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    const LayerElementRef ref = ElementArg(r, argc, a, "layer_get_element_layer",
                                           "layer_get_element_layer() - takes a single parameter");
    if (ref) *r = RValue_MakeReal(ref.layer->id);
}

void F_LayerGetElementType(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    const LayerElementRef ref = ElementArg(r, argc, a, "layer_get_element_type",
                                           "layer_get_element_type() - takes a single parameter");
    if (ref) *r = RValue_MakeReal(ref.type);
}

void F_LayerElementMove(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    const LayerElementRef ref =
        ElementArg(r, argc, a, "layer_element_move", "layer_element_move() - takes two parameters", 2);
    if (!ref) return;
    // A found element implies that the target has layers, so they are not tested again here.
    const LayerTarget target = Layer_Target();
    // The target is an id only: a name converts as a number.
    RoomLayer* to = Layers_FindById(target.layers, Arg_ReadInt32(a, 1));
    if (!to) return (void)g_DebugConsole->Output("layer_element_move() - can't find target layer\n");
    // The instance is passed along only for an instance element of the current room; in the other
    // cases the move gets null. The result stays -1 even when the move succeeds.
    Instance* inst = ref.type == kLayerElementInstance && target.current ? InstanceMap_Find(ref.instanceId) : nullptr;
    Layers_MoveElement(target.layers, ref.id, to, inst);
}

void F_LayerForceDrawDepth(RValue*, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    if (argc != 2) return VM_Error("layer_force_draw_depth() - takes two parameters");
    g_LayerForceDrawDepth = Arg_ReadBool(a, 0);
    // The depth is stored even when the switch is turned off, and layer_get_forced_depth then
    // reports it. A depth of 20000 is stored as 16000.
    g_LayerForcedDepth = GR_D3D_ClampDepth(static_cast<float>(Arg_ReadInt32(a, 1)));
}
void F_LayerIsDrawDepthForced(RValue* r, ScriptObject*, ScriptObject*, int32_t, RValue*) {
    *r = RValue_MakeReal(g_LayerForceDrawDepth ? 1 : 0);
}
void F_LayerGetForcedDepth(RValue* r, ScriptObject*, ScriptObject*, int32_t, RValue*) {
    *r = RValue_MakeReal(g_LayerForcedDepth);
}

void F_LayerInstanceGetInstance(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    // Failure gives -4 here, not -1, and that includes an id that belongs to another type of
    // element. No debug line is written.
    if (!Begin(r, argc, 1, "layer_instance_get_instance() - wrong number of arguments", -4)) return;
    const LayerElementRef ref = Layers_FindElement(Layer_Target().layers, Arg_ReadInt32(a, 0));
    if (ref && ref.type == kLayerElementInstance) *r = RValue_MakeRef(REFID_INSTANCE, ref.instanceId);
}

// Deactivates the layer's active instances from its first instance element,
// or activates its deactivated ones from its last, stopping at the first
// instance already so (deactivated instances stand last); the flush settles
// the room's lists and the elements' order.
void SetLayerActive(RValue* r, int32_t argc, RValue* a, const char* name, bool activate) {
    *r = RValue_MakeReal(0);
    if (argc != 1) return VM_Error("%s() - wrong number of arguments", name);
    const LayerTarget target = Layer_Target();
    const RoomLayer* layer = Layer_FindArg(target.layers, a);
    if (!layer || !target.current) return;
    // The walk uses its own copy, so a change to the layer's list during Activate or Deactivate
    // cannot upset the loop, and the reversal leaves the layer's own order alone.
    std::vector<int32_t> ids = layer->instanceIds;
    if (activate) std::reverse(ids.begin(), ids.end());
    for (int32_t id : ids) {
        Instance* inst = InstanceMap_Find(id);
        if (!inst) continue;
        // With A and B active and C deactivated, deactivating handles A and B and stops at C;
        // activating starts from the end, handles C and stops at B. This relies on deactivated
        // instances standing last: one placed earlier would cut the walk short.
        if (((inst->m_Instflags & INSTFLAG_DEACTIVATED) != 0) != activate) return;
        if (activate) inst->Activate();
        else inst->Deactivate();
    }
}
void F_InstanceActivateLayer(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    SetLayerActive(r, argc, a, "instance_activate_layer", true);
}
void F_InstanceDeactivateLayer(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    SetLayerActive(r, argc, a, "instance_deactivate_layer", false);
}

// The last column matches the count tested in those functions that test one; the target room rows
// and the two forced depth getters do not look at argc.
const BuiltinFunction kQueryRows[] = {
    {"layer_set_target_room", F_LayerSetTargetRoom, 1},
    {"layer_get_target_room", F_LayerGetTargetRoom, 0},
    {"layer_reset_target_room", F_LayerResetTargetRoom, 0},
    {"layer_get_all", F_LayerGetAll, 0},
    {"layer_get_all_elements", F_LayerGetAllElements, 1},
    {"layer_get_name", F_LayerGetName, 1},
    {"layer_depth", F_LayerDepth, 2},
    {"layer_get_element_layer", F_LayerGetElementLayer, 1},
    {"layer_get_element_type", F_LayerGetElementType, 1},
    {"layer_element_move", F_LayerElementMove, 2},
    {"layer_force_draw_depth", F_LayerForceDrawDepth, 2},
    {"layer_is_draw_depth_forced", F_LayerIsDrawDepthForced, 0},
    {"layer_get_forced_depth", F_LayerGetForcedDepth, 0},
};

const BuiltinFunction kActivationRows[] = {
    {"instance_activate_layer", F_InstanceActivateLayer, 1},
    {"instance_deactivate_layer", F_InstanceDeactivateLayer, 1},
};

const BuiltinFunction kInstanceRows[] = {
    {"layer_instance_get_instance", F_LayerInstanceGetInstance, 1},
};

}  // namespace

// Three separate spans let the caller place each group of rows on its own. They view static
// arrays, so they stay valid for the whole run.
std::span<const BuiltinFunction> LayerQuery_Rows() { return kQueryRows; }
std::span<const BuiltinFunction> LayerActivation_Rows() { return kActivationRows; }
std::span<const BuiltinFunction> LayerInstance_Rows() { return kInstanceRows; }
