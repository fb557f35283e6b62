// Bodies of instances: the body an instance's object settings give it, the
// script-side bind of a fixture to the instances a target designates, and
// the body's end.
//
// Object settings (read from the OBJT physics block): shape kind 0 circle
// (point 0 the centre, the x of point 1 the radius), 1 box or 2 polygon (the
// points, in pixels from the instance's origin, clockwise on screen), group,
// density, restitution, damping, friction, sensor, awake and kinematic. The
// points are scaled by the room's scale and the instance's image scale; a
// mirrored instance takes them in reverse order so that they stay clockwise.
// A circle's body sits at the circle's centre, the instance keeping its
// place through the body's offset.
//
// Points come from the file, so a shape the validation layer refuses gives
// no body and one console line ("Physics shape of %s refused: %ls\n"),
// never an abort; the runtime errors of the settings themselves ("Corrupt
// shape data for %s\n", a circle at unequal image scales) are raised as
// they are.
//
// Main thread only.
#pragma once

#include <cstdint>

class CRoom;
class Instance;

// Builds the instance's body from its object's settings in the room's
// world (its first fixture when it has no body; another fixture when it
// has). Nothing unless the object uses physics, the instance's sprite
// exists and the room has a world; "Physics data with no vertices found,
// ignoring\n" for settings without points.
void Physics_BuildInstanceFixture(Instance* inst, CRoom* room);
// Replaces the instance's body by one built from its object's settings.
void Physics_CreateInstanceBody(Instance* inst, CRoom* room);
// Deletes the instance's physics object (through the world that made it)
// and clears the link.
void Physics_DestroyInstanceBody(Instance* inst);

// Binds a fixture to every instance in play that the target designates
// (self and other both the calling instance), without keeping offsets;
// gives the last bind's fixture id, or -1. Unknown fixture: "The physics
// fixture does not exist"; no world in the current room: "Cannot bind a
// fixture if no physics world exists for the current room".
int32_t PhysicsFixture_Bind(Instance* self, int32_t fixtureId, int32_t target, float offsetX, float offsetY);
