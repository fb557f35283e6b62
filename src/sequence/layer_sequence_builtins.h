// The layer_sequence_* built-ins and sequence_instance_exists: sequences put
// on layers as sequence elements (layer element type 8), their placement and
// their sequence instance's playback. Registered by sequence_plugin.cpp at
// the layer table's "layers.sequence_functions" point, in table order.
//
// Each presets its result (-1; 0 for layer_sequence_exists, 1 for
// layer_sequence_get_headdir, false for sequence_instance_exists), checks its
// argument count ("<name>() - wrong number of arguments") and acts on the
// target room of the layer built-ins (layers/layer_builtin_support.h), so a
// script may prepare a room that is not running. Playback needs the
// element's sequence instance, which exists only while the element is built
// (its room is the current room): until then those rows keep their default.
//
// The placement setters and layer_sequence_headpos set the element's change
// mask (bit 8 angle, 14 x and y, 15 scales, 48 head), so the next draw
// evaluates the tracks again. A placement setter given no sequence element
// says "<name>() - invalid sequence element specified" on the debug console.
// layer_sequence_create builds its element at once in the current room
// (making the instance and running its Create method); layer_sequence_destroy
// runs the instance's Destroy method, then removes the element of that id,
// whatever its type.
#pragma once

#include <span>

#include "value/builtin_registry.h"

std::span<const BuiltinFunction> LayerSequence_Rows();
