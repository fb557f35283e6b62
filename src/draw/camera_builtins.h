// The camera and view built-ins: scripts create, change, apply and destroy
// cameras, and read and write the eight views of the current room. Camera
// ids that name no camera are silent; wrong argument counts are runtime
// errors naming the built-in.
#pragma once

#include <cstdint>

#include "value/builtin_registry.h"

// The 48 built-ins, camera rows first, in registration order.
const BuiltinFunction* CameraBuiltins_Table(int32_t* count);
void Camera_RegisterFunctions();
