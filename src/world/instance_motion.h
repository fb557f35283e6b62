// Instance motion: friction and gravity once per step, following a path, and
// the built-ins that move instances directly (motion, contact, outside,
// bounce, random, snap, wrap, move_and_collide, distances, path_start and
// path_end). Velocities are 32-bit floats; derived values within 1e-4 of an
// integer snap to it (the instance's setters do that).
//
// Main thread only.
#pragma once

#include <cstdint>

#include "value/builtin_registry.h"

class Instance;

// hspeed += s cos d, vspeed -= s sin d (fused), then direction and speed.
void Instance_AddMotion(Instance* inst, float direction, float speed);
// Friction, then gravity.
void Instance_ApplyFriction(Instance* inst);
// Starts following path p (p < 0 stops); a missing or empty path, or a
// negative scale, stops as well.
void Instance_StartPath(Instance* inst, int32_t path, bool relative, int32_t endAction, float speed, float scale,
                        float orientation);
// One step along the path; true when an end was reached with a non-zero speed.
bool Instance_AdvancePath(Instance* inst);

// Unit steps in a direction until the place test fails (contact) or passes
// (outside); max distance <= 0 means 1000 steps.
void Instance_MoveContact(Instance* inst, bool all, float direction, float maxDistance);
void Instance_MoveOutside(Instance* inst, bool all, float direction, float maxDistance);
void Instance_MoveBounce(Instance* inst, bool advanced, bool all);

// The motion and move built-ins of the game module.
const BuiltinFunction* MotionBuiltins_Table(int32_t* count);
