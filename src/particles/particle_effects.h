// The built-in effects: twelve ready-made kinds (explosion, ring, ellipse,
// firework, smoke, rising smoke, star, spark, flare, cloud, rain, snow) in
// three sizes, each made with one call. They run on the particle machinery:
// two shared persistent systems, one behind most things (depth 50) and one
// in front (depth -15000), or a layer's own effect system, and 35 particle
// types made together on first use. Each call sets a few properties of its
// kind's type and creates particles in the caller's colour.
//
// Speeds, growth, gravity and lives are tuned for 30 frames per second and
// scaled by a factor h so that an effect looks the same at higher rates:
// with F the game clock's rate (truncated) and M the frames counted over the
// last second, h = 30 / F when both are above 30 and F / M < 1.2, 30 / M
// when both are above 30 otherwise, else 1. Lives are divided by h and
// rounded half to even.
//
// Releasing the particle state (ParticleType_FreeAll) forgets the types and
// the shared systems; the next effect makes them again. Every room start
// clears the shared systems' particles. Main thread only.
#pragma once

#include <cstdint>

constexpr int32_t kEffectTypeCount = 35;
constexpr float kEffectBelowDepth = 50;
constexpr float kEffectAboveDepth = -15000;

// Makes the below and the above system when missing (below first; their
// depths apply at the next deferred flush), then the 35 types when not made.
void Effect_EnsureSystems();
int32_t Effect_BelowSystem();
int32_t Effect_AboveSystem();
// The first of the 35 types (-1 before they are made); they are consecutive
// when made into an empty table.
int32_t Effect_Type(int32_t which);
// The speed factor h of the current clock and frame count.
double Effect_SpeedFactor();
// One effect into a system: kinds 0..9 at (x, y), 10 (rain) and 11 (snow)
// across the current room (nothing without one); any other kind makes only
// the systems and types. Sizes other than 0..2 are medium.
void Effect_Create(int32_t system, int32_t kind, int32_t size, uint32_t colour, float x, float y);
// Clears the particles of both shared systems (effect_clear, room start).
void Effect_ClearSystems();
// Forgets the types and the shared systems (their tables were released).
void Effect_Forget();
