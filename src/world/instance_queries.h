// Instance questions that need no collision test: how many instances a
// target has (pending object and activation changes included), the nearest
// and furthest in play, the n-th, and whether any exists; and the copying of
// a variables struct into a new instance.
//
// In play: none of destroyed, deactivated, awaiting the destruction pass.
#pragma once

#include <cstdint>

class Instance;
class ScriptObject;

// -3 all, an id, or an object with its descendants; anything else 0.
int32_t Instance_Count(int32_t target);
// Over the room's active list (-3) or the object's descendants-included
// list; the first of equal distances wins; an id answers none.
Instance* Instance_Nearest(int32_t target, float x, float y);
Instance* Instance_Furthest(int32_t target, float x, float y);
// The n-th in-play instance of the target in iteration order, or null.
Instance* Instance_Find(ScriptObject* self, ScriptObject* other, int32_t target, int32_t n);
bool Instance_Exists(ScriptObject* self, ScriptObject* other, int32_t target);

// Every member of the struct becomes a variable of the instance; a method
// bound to the struct is copied and bound to the instance (and the struct's
// own method is re-bound to it too). Nothing for a null struct.
void Instance_ApplyStructVars(Instance* inst, ScriptObject* vars);
