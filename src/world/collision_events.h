// The per-frame Collision event pass. It searches the collision tree from
// each instance on the event queue (those that moved or changed since the
// last pass, and animated precise masks), collects each touching pair once
// (from the side that searched first), then for each pair that touches
// precisely performs the Collision event of both sides. A pair with a solid
// member is moved back to its previous positions before the events, and
// after them (while still solid) moved on by its speed and back again when it
// still touches. Touching pairs are queued again, so a resting pair keeps
// firing every frame.
//
// Event code may create, move, destroy or deactivate instances: every pair is
// tested again just before its events, and destroyed instances never touch.
// The frame loop calls the pass once per frame in the update phase, when the
// room has no physics world.
#pragma once

#include <cstdint>

void Collision_EventPass();

// The pass number (stamps of the instances that searched in a pass).
extern int64_t g_CollisionPassNumber;
