// The layer rows that belong to no element type, in the layer built-in
// table's order: the target room (layer_set_target_room,
// layer_get_target_room, layer_reset_target_room; stored unchecked, no count
// check), the lists (layer_get_all: the unmanaged layers' ids, smallest depth
// first; layer_get_all_elements: the layer's element ids, active instances'
// elements first, then the other elements, then deactivated instances',
// leaving out instances destroyed or awaiting destruction), layer_get_name,
// an element's layer and type, and the forced draw depth
// (layer_force_draw_depth stores the depth clamped to -16000..16000 whether
// or not it switches forcing on; layer_is_draw_depth_forced,
// layer_get_forced_depth); then layer_instance_get_instance (an instance
// reference for an instance element, whether or not its instance still
// exists; -4 otherwise).
//
// layer_depth moves the layer in the depth order and gives its instances
// the new depth at once (their layers follow at the next flush);
// layer_element_move moves an element onto the layer of an id (never a
// name), keeping an emptied managed layer. instance_activate_layer and
// instance_deactivate_layer (their own run) change the layer's instances
// that are not so yet, stopping at the first that is.
#pragma once

#include <span>

#include "value/builtin_registry.h"

std::span<const BuiltinFunction> LayerQuery_Rows();
std::span<const BuiltinFunction> LayerActivation_Rows();
std::span<const BuiltinFunction> LayerInstance_Rows();
