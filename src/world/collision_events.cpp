#include "world/collision_events.h"

// No collision tests yet: no Collision event is raised.
void Collision_EventPass() {}
