// The room built-ins (the room table's queries and setters, room creation,
// room_get_info) and room_previous / room_next of the room order.
#pragma once

#include <cstdint>

#include "value/builtin_registry.h"

const BuiltinFunction* RoomBuiltins_Table(int32_t* count);
