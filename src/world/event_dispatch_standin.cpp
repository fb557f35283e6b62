// STAND-IN until rooms and instances run: no room exists, so no instance can
// receive an event.
#include "world/event_dispatch.h"

void Event_PerformAll(int32_t, int32_t) {}
