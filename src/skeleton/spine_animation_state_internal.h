// What the animation state's track code (spine_animation_state.cpp) and its
// apply code (spine_animation_mixing.cpp) share; not for other callers.
#pragma once

#include "skeleton/spine_animation_state.h"

// Queues the notices of entry's fired events (the state's event buffer) and
// its completion, from its animation time: the events of the old pass before
// a loop's complete notice, those of the new pass after it.
void SpineAnimationState_QueueEvents(SpineAnimationState* state, SpineTrackEntry* entry, float animationTime);
// Delivers every queued notice unless a drain is already running.
void SpineAnimationState_Drain(SpineAnimationState* state);
