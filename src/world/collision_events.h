// The Collision event pass of the frame's Update phase: the frame loop calls
// it once per frame (rooms without a physics world), after the asynchronous
// results and before End Step.
#pragma once

void Collision_EventPass();
