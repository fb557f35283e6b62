// Event dispatch over the instances of the running room.
#pragma once

#include <cstdint>

// Performs the event (type, subtype) on every active instance.
void Event_PerformAll(int32_t type, int32_t subtype);
