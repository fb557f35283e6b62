// What every layer built-in shares (the layer, background, sprite and
// tile-map rows of Layer_RegisterFunctions).
//
// A built-in presets its result, checks its argument count, then acts on
// the target room (Layers_GetTargetRoom): the layer named by a string
// argument (the first in ascending depth order, older first among equals,
// whose name matches ignoring ASCII case; layers without a name are passed
// over) or numbered by any other (read as an int32 layer id); an element by
// the int32 id of its argument, through the room's one-entry cache. A
// missing room, layer or element leaves the preset result. Ids from scripts
// are only ever keys of these lookups.
#pragma once

#include <cstdint>

#include "world/room_layers.h"

struct RValue;

// The room the layer built-ins act on, with its layers; all null when none.
struct LayerTarget {
    CRoom* room = nullptr;
    RoomLayers* layers = nullptr;
    bool current = false;  // the running room: instances and built elements live only there
};
LayerTarget Layer_Target();

// Writes the number `preset` as the result and checks the count: false after
// the runtime error "<name>() - wrong number of arguments".
bool Layer_Begin(RValue* result, int32_t argc, int32_t want, const char* name, double preset = -1);

// The layer that a layer argument names or numbers; null for none.
RoomLayer* Layer_FindArg(RoomLayers* layers, const RValue* arg);

// The element record of that type whose id argument 0 gives, through the
// cache; null for none, another type or no room.
LayerElement* Layer_ElementArg(const RValue* args, int32_t type);
