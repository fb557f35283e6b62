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
// Still to come in these runs: layer_depth, layer_element_move and the two
// layer activation rows; their places are kept in Layer_BuiltinTable.
#pragma once

#include <span>

#include "value/builtin_registry.h"

std::span<const BuiltinFunction> LayerQuery_Rows();
std::span<const BuiltinFunction> LayerInstance_Rows();
