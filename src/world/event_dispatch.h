// Event dispatch over the instances of the running room.
#pragma once

#include <cstdint>

// Performs the event (type, subtype) on every active instance.
void Event_PerformAll(int32_t type, int32_t subtype);

// STAND-IN: how many times (type, subtype) was requested.
int32_t EventStandIn_Count(int32_t type, int32_t subtype);
